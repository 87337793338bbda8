// lock_test.cpp - the POSIX lock against what only POSIX processes do to it: a process that
// writes the shared lock file at will, fork and exec while the lock is held.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/store_probe.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/store_children.h"
#include "support/test_dirs.h"

namespace {

using tuc_test::Gate;
using tuc_test::Signal;
using tuc_test::SpawnChild;

constexpr int kBoundMs = 10000;

// Writes random bytes over the whole of the mutex file args[0], through a mapping as a member
// of the share group could, until it is killed; signals args[1] once it has begun. What a
// member may write there, any process that may write the file can: this one writes as itself.
TUC_CHILD(scribble_on_lock) {
    const int fd = open(args.at(0).c_str(), O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return 2;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return 3;
    auto* words = static_cast<std::uint32_t*>(base);
    std::mt19937 random(12345);
    Signal::Notify(args.at(1));
    for (;;) {
        // Whole sweeps of chosen values (the robust list's kind of trap: an address), then
        // noise, then the lock word alone.
        for (std::size_t i = 0; i < size / 4; ++i) words[i] = 0x41414141u;
        for (std::size_t i = 0; i < size / 4; ++i) words[i] = random();
        for (int i = 0; i < 1000; ++i) words[4] = random();
    }
}

// Opens the store, signals args[0], waits at the gate args[1], then draws args[2] times, by
// Lock and by TryLock in turn, and ends normally whatever the lock word held.
TUC_CHILD(draw_among_scribbles) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    Signal::Notify(args.at(0));
    Gate::Wait(args.at(1));
    const int count = std::stoi(args.at(2));
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            store.Lock();
        } else if (!store.TryLock(20)) {
            continue;
        }
        store.DecreaseValue(1);
        store.Unlock();
    }
    store.fini();
    return 0;
}

// Takes the lock, forks a child that lives on until the gate args[1] opens, signals args[0],
// and waits to be killed holding the lock.
TUC_CHILD(hold_lock_and_fork) {
    StoreProbe store;
    store.Lock();
    const pid_t child = fork();
    if (child == 0) {
        Gate::Wait(args.at(1));
        _exit(0);
    }
    Signal::Notify(args.at(0));
    tuc_test::WaitForever();
}

// Takes the lock, signals args[0], and replaces itself with a program that keeps running.
TUC_CHILD(hold_lock_and_exec) {
    StoreProbe store;
    store.Lock();
    Signal::Notify(args.at(0));
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    return 2;
}

// Takes the lock, forks, and lets the child try it and unlock it before the parent does: the
// child must not get it while the parent holds, and must get it after.
TUC_CHILD(fork_under_the_lock) {
    (void)args;
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    int toChild[2];
    if (pipe(toChild) != 0) return 3;
    const pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);
        int code = 0;
        if (store.TryLock(0) != 0) code = 10;  // the parent holds it
        store.Unlock();                        // the parent's levels are not the child's
        char byte = 0;
        if (read(toChild[0], &byte, 1) != 1) code = 11;  // the parent has unlocked
        if (code == 0 && store.TryLock(kBoundMs) != 1) code = 12;
        store.Unlock();
        _exit(code);
    }
    close(toChild[0]);
    tuc_test::SleepMs(50);
    // Still held: the child's Unlock took nothing off the parent's level.
    int code = 0;
    std::atomic<int> other{-1};
    std::thread([&other] {
        StoreProbe mine;
        other = mine.TryLock(0);
        if (other == 1) mine.Unlock();
        mine.fini();
    }).join();
    if (other != 0) code = 20;
    store.Unlock();
    if (write(toChild[1], "x", 1) != 1) code = 21;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 22;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return code ? code : 30 + (WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    store.fini();
    return code;
}

class PosixLock : public tuc_test::IsolatedDirs {
protected:
    std::string MutexPath() const { return objectDir_ + "/" + tuc::kMutexName; }

    // Runs `child` to its end within the bound: its exit code, or -1 (killed) past it.
    static int RunChild(const std::string& child, const std::vector<std::string>& args = {}) {
        const pid_t pid = SpawnChild(child, args);
        if (pid <= 0) return -1;
        const int code = tuc_test::WaitChildFor(pid, 3 * kBoundMs);
        if (code < 0) tuc_test::KillChild(pid);
        return code;
    }

    // Another process's TryLock within `ms`: 1 when it got the lock.
    static int OtherProcessTryLock(int ms) {
        return RunChild("try_lock_for", {std::to_string(ms)});
    }
};

// Tries the lock for args[0] ms: exits 1 when it got it, 0 when not.
TUC_CHILD(try_lock_for) {
    StoreProbe store;
    const int got = store.TryLock(std::stoi(args.at(0)));
    if (got) store.Unlock();
    store.fini();
    return got;
}

// No value written into the shared lock file reaches into a drawing process: whatever a
// member writes there (a new process then refuses the file), drawers that had it open end by
// themselves, never by a signal.
TEST_F(PosixLock, WhatAnotherProcessWritesIntoTheLockFileNeverReachesIntoADrawer) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    store.Lock();
    store.SetCenterValue(100000000, 1);
    store.Unlock();
    Gate draw;
    std::vector<pid_t> drawers;
    for (int k = 0; k < 4; ++k) {
        Signal ready;
        drawers.push_back(
            SpawnChild("draw_among_scribbles", {ready.WriteEnd(), draw.ReadEnd(), "20000"}));
        ASSERT_GT(drawers.back(), 0);
        ASSERT_TRUE(ready.Wait(kBoundMs));
    }
    Signal scribbling;
    const pid_t scribbler = SpawnChild("scribble_on_lock", {MutexPath(), scribbling.WriteEnd()});
    ASSERT_GT(scribbler, 0);
    ASSERT_TRUE(scribbling.Wait(kBoundMs));
    draw.Open();
    for (pid_t drawer : drawers) {
        const int code = tuc_test::WaitChildFor(drawer, 6 * kBoundMs);
        if (code < 0) tuc_test::KillChild(drawer);
        EXPECT_EQ(0, code) << (code > 128 ? "a drawer died by signal " + std::to_string(code - 128)
                                          : std::string("a drawer did not end by itself"));
    }
    tuc_test::KillChild(scribbler);
    store.fini();
}

// A holder that forks: the child holds none of its parent's levels, and once the parent is
// killed holding the lock, the next process gets it although the child lives on.
TEST_F(PosixLock, AForkedChildNeitherHoldsNorKeepsItsParentsLock) {
    EXPECT_EQ(0, RunChild("fork_under_the_lock"));
    Signal forked;
    Gate childMayEnd;
    const pid_t holder =
        SpawnChild("hold_lock_and_fork", {forked.WriteEnd(), childMayEnd.ReadEnd()});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(forked.Wait(kBoundMs));
    EXPECT_EQ(0, OtherProcessTryLock(0)) << "the lock was free while the parent held it";
    tuc_test::KillChild(holder);
    EXPECT_EQ(1, OtherProcessTryLock(kBoundMs)) << "the forked child kept its parent's lock";
    childMayEnd.Open();
}

// A holder that execs another program has let the lock go: the program holds nothing.
TEST_F(PosixLock, AHolderThatExecsAnotherProgramLetsTheLockGo) {
    Signal locked;
    const pid_t holder = SpawnChild("hold_lock_and_exec", {locked.WriteEnd()});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(locked.Wait(kBoundMs));
    EXPECT_EQ(1, OtherProcessTryLock(kBoundMs)) << "the program that replaced the holder holds it";
    tuc_test::KillChild(holder);
}

}  // namespace
