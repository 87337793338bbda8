// store_lock_test.cpp - the store's lock across sessions on Win32, and the named mutexes under it.
//
// A named mutex that outlives a killed holder (lock_handles.cpp), and the store's lock as
// another process and another session see it, through the range of the lock file
// (store_lock.cpp), whatever the holding thread or library copy does.
//
// The child roles here serve the other files of win32_platform_test too: hold_named_mutex
// (mapping_test.cpp), try_lock_for, try_store_range and the session_* ones
// (lock_handles_test.cpp, two_sessions.sh, two_sessions_lock_before_init.sh).
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/win32_util.h"
#include "platform_fixture.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/last_error.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

namespace platform = tuc::platform;
using tuc_test::Win32Platform;

using tuc_test::LastError;

// Takes the named mutex args[0] as the setup guard and the settings write lock take theirs,
// tells the parent through args[1], and holds it until killed.
TUC_CHILD(hold_named_mutex) {
    if (!platform::win32::NamedMutexAcquire(args.at(0).c_str())) return 2;
    tuc_test::Signal::Notify(args.at(1));
    for (;;) Sleep(INFINITE);
}

// Locks the byte at 4 GiB of the file args[0] (the store's lock file, as a process of another
// session would), signals args[1], and lets it go when the gate args[2] opens. With args[3]
// "read", through a handle that may only read, as a reader of the store has.
TUC_CHILD(hold_store_range) {
    const bool readOnly = args.size() > 3 && args[3] == "read";
    HANDLE file =
        CreateFileA(args.at(0).c_str(), GENERIC_READ | (readOnly ? 0 : GENERIC_WRITE),
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    OVERLAPPED range = {};
    range.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return 3;
    tuc_test::Signal::Notify(args.at(1));
    tuc_test::Gate::Wait(args.at(2));
    CloseHandle(file);
    return 0;
}

// Exits 0 when it obtains the store's lock within args[0] milliseconds.
TUC_CHILD(try_lock_for) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    const int got = store.TryLock(std::stoi(args.at(0)));
    if (got) store.Unlock();
    store.fini();
    return got ? 0 : 1;
}

// Exits 0 when it obtains the session's named mutex of the store within args[0] milliseconds.
TUC_CHILD(wait_session_mutex) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, tuc::kMutexName);
    if (!mutex) return 2;
    const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(std::stoi(args.at(0))));
    const bool got = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (got) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return got ? 0 : 1;
}

// Loads the library's DLL, locks a counter through it, unloads it while locked, loads it again
// and locks once more in the same thread. Exits 0 when both the try and the wait of the new
// copy return: the range that the unloaded copy held must not be waited for ever.
TUC_CHILD(reload_while_locked) {
    (void)args;
    std::string dll = std::string("Z:") + TUC_DLL_PATH;
    for (char& c : dll) {
        if (c == '/') c = '\\';
    }
    using Open = int (*)(void**);
    using Call = void (*)(void*);
    using Try = int (*)(void*, int);
    // Through void (*)(), the one function type any other may be cast from without a warning.
    const auto proc = [](HMODULE module, const char* name) {
        return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    };
    HMODULE first = LoadLibraryA(dll.c_str());
    if (!first) return 2;
    void* counter = nullptr;
    if (reinterpret_cast<Open>(proc(first, "tuc_counter_open"))(&counter) != 0) return 3;
    reinterpret_cast<Call>(proc(first, "tuc_counter_lock"))(counter);
    FreeLibrary(first);
    HMODULE second = LoadLibraryA(dll.c_str());
    if (!second) return 4;
    void* again = nullptr;
    if (reinterpret_cast<Open>(proc(second, "tuc_counter_open"))(&again) != 0) return 5;
    if (!reinterpret_cast<Try>(proc(second, "tuc_counter_try_lock"))(again, 3000)) return 6;
    reinterpret_cast<Call>(proc(second, "tuc_counter_lock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_unlock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_unlock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_close"))(again);
    FreeLibrary(second);
    return 0;
}

// ---- Two sessions over one store (two_sessions.sh) -----------------------------------------

// Makes the store of this session and records a grant.
TUC_CHILD(session_grant) {
    (void)args;
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    const int granted = store.SetCenterValue(1000000, 1);
    store.Unlock();
    store.fini();
    return granted == TUCRET_OK ? 0 : 3;
}

// Waits until the file args[0] exists, then draws 1 args[1] times, each under the lock.
TUC_CHILD(session_draw) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    while (GetFileAttributesA(args.at(0).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
    const int count = std::stoi(args.at(1));
    int failure = 0;
    for (int i = 0; i < count && failure == 0; ++i) {
        store.Lock();
        if (store.DecreaseValue(1) != TUCRET_OK) failure = 3;
        store.Unlock();
    }
    store.fini();
    return failure;
}

// Exits 0 when the cost counted is args[0]; says what was counted.
TUC_CHILD(session_check) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    int cost = 0, start = 0, last = 0;
    store.Lock();
    const int read = store.GetCostValue(cost, start, last);
    store.Unlock();
    store.fini();
    std::printf("counted %d of %s draws\n", cost, args.at(0).c_str());
    return read == TUCRET_OK && std::to_string(cost) == args.at(0) ? 0 : 1;
}

// Exits 0 when it can lock the range of the store's lock in its lock file (args[0]), at once.
TUC_CHILD(try_store_range) {
    HANDLE file =
        CreateFileA(args.at(0).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    OVERLAPPED range = {};
    range.OffsetHigh = 1;
    const BOOL locked =
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range);
    CloseHandle(file);
    return locked ? 0 : 1;
}

// ---- Named mutex around a short piece ------------------------------------------------------

// A holder that is killed inside the piece hands the mutex on, and the mutex still excludes
// afterwards. Every wait is in a child, so a fault fails within the test's own bounds.
TEST_F(Win32Platform, NamedMutexExcludesAndOutlivesAKilledHolder) {
    const std::string name = "TucTestPiece";
    tuc_test::Signal firstHolds;
    const pid_t first = tuc_test::SpawnChild("hold_named_mutex", {name, firstHolds.WriteEnd()});
    ASSERT_TRUE(firstHolds.Wait(10000));

    tuc_test::Signal secondHolds;
    const pid_t second = tuc_test::SpawnChild("hold_named_mutex", {name, secondHolds.WriteEnd()});
    EXPECT_FALSE(secondHolds.Wait(500)) << "taken while the first holds it";
    tuc_test::KillChild(first);
    EXPECT_TRUE(secondHolds.Wait(10000)) << "abandoned by the killed holder, so taken";

    tuc_test::Signal thirdHolds;
    const pid_t third = tuc_test::SpawnChild("hold_named_mutex", {name, thirdHolds.WriteEnd()});
    EXPECT_FALSE(thirdHolds.Wait(500)) << "taken while the second holds it";
    tuc_test::KillChild(second);
    EXPECT_TRUE(thirdHolds.Wait(10000));
    tuc_test::KillChild(third);
}

// ---- The store's lock -------------------------------------------------------------------

// The store's lock holds the store file's range from the outermost Lock to the outermost
// Unlock, as seen by another process; nested levels neither take it again nor give it back.
TEST_F(Win32Platform, TheStoresLockHoldsTheFilesRangeAtItsOutermostLevel) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    StoreProbe other;  // another handle of the same mutex, in the same thread
    ASSERT_EQ(TUCRET_OK, other.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    auto rangeIsFree = [&] {
        return tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})) == 0;
    };
    EXPECT_TRUE(rangeIsFree());
    store.Lock();
    EXPECT_FALSE(rangeIsFree());
    other.Lock();
    store.Lock();
    EXPECT_FALSE(rangeIsFree());
    store.Unlock();
    other.Unlock();
    EXPECT_FALSE(rangeIsFree()) << "the outermost level still holds";
    store.Unlock();
    EXPECT_TRUE(rangeIsFree());
    store.Unlock();  // one too many: releases nothing
    EXPECT_TRUE(rangeIsFree());
    other.fini();
    store.fini();
}

// A reader of the store (a process with a handle that may only read the store file) that locks
// the byte at 4 GiB of the store file, where the range of the store's lock once was, stalls no
// holder: the range is in the lock file, which such a reader cannot open on Windows. (Wine
// enforces no access list on files, so that part is seen through the table:
// Win32LockFile.IsMadeWithTheStoresWritersOnlyAndOpenedForWriting.)
TEST_F(Win32Platform, AReaderOfTheStoreLockingItsFileStallsNoHolder) {
    {
        StoreProbe maker;
        ASSERT_EQ(TUCRET_OK, maker.init());
        maker.fini();
    }
    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t reader = tuc_test::SpawnChild(
        "hold_store_range",
        {systemDir_ + "\\wevtucinfo.dat", held.WriteEnd(), release.ReadEnd(), "read"});
    ASSERT_TRUE(held.Wait(10000)) << "the reader could not lock the store file's byte";
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const int got = store.TryLock(1500);
    EXPECT_EQ(1, got) << "the reader of the store stalled this holder";
    if (got) store.Unlock();
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_lock_for", {"1500"})))
        << "the reader of the store stalled another process";
    store.fini();
    release.Open();
    EXPECT_EQ(0, tuc_test::WaitChild(reader));
}

// A thread that ends holding the store's lock, its process alive, leaves the range to the next
// holder of any process (any session: the range is what sessions meet on), within a bounded
// time; the abandoned mutex is had by the next holder, in this process too.
TEST_F(Win32Platform, AThreadThatEndsHoldingTheLockLeavesItToTheNextHolderOfAnyProcess) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    std::thread([&] {
        store.Lock();
        store.DecreaseValue(0);
    }).join();
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})))
        << "the range is still held by this process";
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_lock_for", {"2000"})))
        << "another process never got the lock";
    store.Lock();  // abandoned, then let go: had at once
    EXPECT_NE(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})));
    store.Unlock();
    store.fini();
}

// A Lock before init holds the mutex without the range: the range is taken as the view is
// bound, so that what is drawn under it is guarded across sessions; when a process of another
// session holds it past init's bound, init is refused with the reason.
TEST_F(Win32Platform, ALockBeforeInitTakesTheRangeAsTheViewIsBound) {
    {
        StoreProbe maker;  // the store file, so that another session's holder can open it
        ASSERT_EQ(TUCRET_OK, maker.init());
        maker.fini();
    }
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    auto rangeIsFree = [&] {
        return tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})) == 0;
    };
    StoreProbe store;
    store.Lock();
    EXPECT_TRUE(rangeIsFree()) << "no view yet";
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_FALSE(rangeIsFree()) << "the view is bound under the Lock";
    store.Lock();
    store.Unlock();
    EXPECT_FALSE(rangeIsFree());
    store.Unlock();
    EXPECT_TRUE(rangeIsFree());
    store.fini();

    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t holder =
        tuc_test::SpawnChild("hold_store_range", {path, held.WriteEnd(), release.ReadEnd()});
    ASSERT_TRUE(held.Wait(10000));
    StoreProbe late;
    late.Lock();
    const DWORD start = GetTickCount();
    EXPECT_EQ(TUCRET_OPEN_FILE, late.init());
    EXPECT_GE(GetTickCount() - start, 9000u) << "init gave up before its bound";
    EXPECT_NE(std::string::npos, LastError().find("held the store's lock")) << LastError();
    late.Unlock();
    release.Open();
    EXPECT_EQ(0, tuc_test::WaitChild(holder));
    late.fini();
}

// While another session holds the range, a Lock waits for it in slices and lets the session's
// mutex go between them: the mutex is never held for the whole of a wait on the range.
TEST_F(Win32Platform, AWaitForTheRangeNeverHoldsTheSessionsMutexThroughout) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t holder =
        tuc_test::SpawnChild("hold_store_range", {path, held.WriteEnd(), release.ReadEnd()});
    ASSERT_TRUE(held.Wait(10000));
    std::atomic<bool> locked{false};
    std::thread waiter([&] {
        store.Lock();
        locked = true;
        store.Unlock();
    });
    Sleep(200);
    EXPECT_FALSE(locked) << "the lock was had while another session held the range";
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("wait_session_mutex", {"3000"})))
        << "the session's mutex stayed held while the range was waited for";
    release.Open();
    waiter.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(0, tuc_test::WaitChild(holder));
    store.fini();
}

// FreeLibrary while locked, then a reload: the unloaded copy gives its range back, so the new
// copy's TryLock has the lock within its time and its Lock returns (the mutex is the thread's
// still, and recursive).
TEST_F(Win32Platform, ALibraryUnloadedWhileLockedLeavesNoRangeToWaitForEver) {
    const pid_t child = tuc_test::SpawnChild("reload_while_locked");
    ASSERT_GT(child, 0);
    const int code = tuc_test::WaitChildFor(child, 30000);
    if (code < 0) tuc_test::KillChild(child);
    EXPECT_EQ(0, code) << "6: TryLock gave up on the unloaded copy's range; -1: it waited for ever";
}

}  // namespace
