// lock_handles_test.cpp - the store lock's handles on Win32 and the threads that hold them.
//
// Levels belong to the live thread that took them, whatever ids the system hands out again
// (lock_handles.cpp, lock_threads.cpp); a lock taken before the first view is bound, by any thread,
// covers every session once it is (store_lock.cpp); an unlock or a fini from a thread that
// holds nothing through the handle takes nothing from its holder.
//
// Part of win32_platform_test: the child roles try_lock_for, try_store_range and the session_*
// ones are store_lock_test.cpp's.
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/test_dirs.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Liveness, not speed: a wait that has not ended after this long never will.
constexpr DWORD kBoundMs = 10000;

// Threads made to get an id back from the system: Wine hands one out again after about 475
// threads, and Windows reuses ids too.
constexpr int kReuseTries = 5000;

// A thread of its own, made and joined with the system's calls, so that the test knows its id
// and may end it with TerminateThread.
class Thread {
public:
    explicit Thread(std::function<void()> work, bool suspended = false) : work_(std::move(work)) {
        handle_ = CreateThread(
            nullptr, 64 * 1024, &Thread::Run, this,
            STACK_SIZE_PARAM_IS_A_RESERVATION | (suspended ? CREATE_SUSPENDED : 0), &id_);
    }
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool started() const { return handle_ != nullptr; }
    DWORD id() const { return id_; }
    void Resume() { ResumeThread(handle_); }
    // Waits for its end and closes its handle, which frees its id for the system to reuse.
    void Join() {
        if (!handle_) return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    // Ends it wherever it is, as TerminateThread does: no code of its own runs at its end.
    void Terminate() {
        if (handle_) TerminateThread(handle_, 0);
        Join();
    }
    // Whether the work is to run; a thread that is only made for its id does nothing.
    void Skip() { work_ = nullptr; }

private:
    static DWORD WINAPI Run(void* self) {
        Thread* thread = static_cast<Thread*>(self);
        if (thread->work_) thread->work_();
        return 0;
    }

    std::function<void()> work_;
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

// Runs `work` in a new thread that has the id `id` of a thread that has ended: threads are made
// and let end until the system hands that id out again. False, with nothing run, when it did
// not within kReuseTries threads.
bool RunUnderTheIdOf(DWORD id, const std::function<void()>& work) {
    for (int tried = 0; tried < kReuseTries; ++tried) {
        Thread thread(work, true);
        if (!thread.started()) return false;
        const bool reused = thread.id() == id;
        if (!reused) thread.Skip();
        thread.Resume();
        thread.Join();
        if (reused) return true;
    }
    return false;
}

// Two ways of ending while holding the lock: returning (the thread-end callbacks run) and
// TerminateThread (nothing of the thread's runs).
enum class End { kReturns, kTerminated };

// A thread that locks twice through `store` and gives up one level at each Unlock() of the
// test's, living on until the end: what other threads do to the object meanwhile is seen from
// another process while the holder could still unlock.
class TwiceLocked {
public:
    explicit TwiceLocked(StoreProbe& store)
        : thread_([this, &store] {
              store.Lock();
              store.Lock();
              done_ = 0;
              for (int level = 1; level <= 2; ++level) {
                  AwaitAtLeast(asked_, level);
                  store.Unlock();
                  done_ = level;
              }
              AwaitAtLeast(asked_, 3);
          }) {
        AwaitAtLeast(done_, 0);
    }
    ~TwiceLocked() {
        asked_ = 3;
        thread_.Join();
    }
    TwiceLocked(const TwiceLocked&) = delete;
    TwiceLocked& operator=(const TwiceLocked&) = delete;

    // The holder's next Unlock, once it has returned.
    void Unlock() {
        const int next = done_.load() + 1;
        asked_ = next;
        AwaitAtLeast(done_, next);
    }

private:
    static void AwaitAtLeast(const std::atomic<int>& value, int least) {
        while (value.load() < least) Sleep(1);
    }

    std::atomic<int> asked_{0};  // the Unlocks asked for; 3: the end
    std::atomic<int> done_{-1};  // -1 until it holds both levels; then the Unlocks done
    Thread thread_;
};

// ---- Two sessions, a lock taken before init (two_sessions_lock_before_init.sh) ---------------

void AwaitFile(const std::string& path) {
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
}

// Once the file args[0] exists, a worker thread locks before any init of this process; this
// thread then inits, and the worker draws 1 args[1] times under that one lock, each time
// checking that nobody moved the total meanwhile, and lets it go. With args[2] and args[3], it
// makes the file args[2] once init is done and draws once the file args[3] exists. Exit codes:
// 0 done, 2 init failed, 3 a member failed, 4 the total moved under the lock.
TUC_CHILD(session_lock_before_init) {
    AwaitFile(args.at(0));
    const int count = std::stoi(args.at(1));
    StoreProbe store;
    std::atomic<int> step{0};  // 1: the worker holds the lock; 2: init done
    std::atomic<int> failure{0};
    Thread worker([&] {
        store.Lock();
        step = 1;
        while (step.load() != 2) Sleep(1);
        if (failure == 0 && store.DecreaseValue(0) != TUCRET_OK) failure = 3;  // opens the period
        for (int i = 0; i < count && failure == 0; ++i) {
            int before = 0, after = 0, start = 0, last = 0;
            if (store.GetCostValue(before, start, last) != TUCRET_OK) {
                failure = 3;
                break;
            }
            Sleep(1);  // room for a drawer that the lock does not keep out
            if (store.DecreaseValue(1) != TUCRET_OK ||
                store.GetCostValue(after, start, last) != TUCRET_OK) {
                failure = 3;
            } else if (after != before + 1) {
                failure = 4;
            }
        }
        store.Unlock();
    });
    while (step.load() != 1) Sleep(1);
    const TUCRET_TYPE opened = store.init();
    if (opened != TUCRET_OK) {
        std::fprintf(stderr, "init under the worker's lock: %d, %s\n", static_cast<int>(opened),
                     tuc_test::LastError().c_str());
        failure = 2;
    }
    if (args.size() > 3 && failure == 0) {
        HANDLE made =
            CreateFileA(args[2].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
        AwaitFile(args[3]);
    }
    step = 2;
    worker.Join();
    store.fini();
    if (failure > 2)
        std::fprintf(stderr, "%s\n", failure == 4 ? "the total moved" : "a member failed");
    return failure;
}

class Win32Lock : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        tuc_test::IsolatedDirs::SetUp();
        // The store file and its lock file, for the children that look at the range.
        StoreProbe maker;
        ASSERT_EQ(TUCRET_OK, maker.init());
        maker.fini();
    }

    std::string LockFilePath() const { return systemDir_ + "\\wevtucinfo.lock"; }

    // Whether another process has the store's lock (its mutex and its range) within `ms`.
    static bool AnotherProcessGetsTheLock(int ms) {
        const pid_t child = tuc_test::SpawnChild("try_lock_for", {std::to_string(ms)});
        return tuc_test::WaitChild(child) == 0;
    }

    // Whether another process could take the range of the store's lock file at once.
    bool TheRangeIsFree() const {
        const pid_t child = tuc_test::SpawnChild("try_store_range", {LockFilePath()});
        return tuc_test::WaitChild(child) == 0;
    }

    // The first Unlock of `holder` leaves the lock held, and its second lets it go.
    void ExpectHeldUntilTheLastUnlock(TwiceLocked& holder) const {
        holder.Unlock();
        EXPECT_FALSE(AnotherProcessGetsTheLock(0)) << "one level of two given up, and it was free";
        holder.Unlock();
        EXPECT_TRUE(AnotherProcessGetsTheLock(3000)) << "the holder's last Unlock left it held";
        EXPECT_TRUE(TheRangeIsFree());
    }

    // Ends a thread that holds the lock through `store`, in the way `end` says, and returns
    // the id it had.
    static DWORD EndHolding(StoreProbe& store, End end) {
        HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Thread holder([&] {
            store.Lock();
            SetEvent(locked);
            if (end == End::kTerminated) Sleep(INFINITE);
        });
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(locked, kBoundMs));
        CloseHandle(locked);
        const DWORD id = holder.id();
        if (end == End::kTerminated)
            holder.Terminate();
        else
            holder.Join();
        return id;
    }
};

// A thread that ended holding the lock through one object left that object's handle with its
// level and its id. A new thread given the same id that locked through another object and then
// closed the first gave up the dead thread's level as its own: the mutex and the range went
// while it still held the lock. After TerminateThread, the new thread's Lock was counted as a
// level nested in the dead one's, so that its Unlock let the mutex go and kept the range, and
// no other process had the lock again until this one ended.
TEST_F(Win32Lock, ADeadThreadsLevelsAreNeverCreditedToTheThreadThatGetsItsId) {
    for (const End end : {End::kReturns, End::kTerminated}) {
        SCOPED_TRACE(end == End::kReturns ? "the holder returns" : "the holder is terminated");
        StoreProbe dead;
        ASSERT_EQ(TUCRET_OK, dead.init());
        StoreProbe live;
        ASSERT_EQ(TUCRET_OK, live.init());
        const DWORD id = EndHolding(dead, end);

        struct Seen {
            bool heldWhileLocked = false;
            bool freeAfterUnlock = false;
            bool heldAfterTheOtherFini = false;
            bool freeAfterTheLastUnlock = false;
        } seen;
        const bool reused = RunUnderTheIdOf(id, [&] {
            live.Lock();
            seen.heldWhileLocked = !AnotherProcessGetsTheLock(0);
            live.Unlock();
            seen.freeAfterUnlock = AnotherProcessGetsTheLock(3000);
            live.Lock();
            dead.fini();  // the handle of the dead thread's level
            seen.heldAfterTheOtherFini = !AnotherProcessGetsTheLock(0);
            live.Unlock();
            seen.freeAfterTheLastUnlock = AnotherProcessGetsTheLock(3000);
        });
        if (!reused) {
            live.fini();
            dead.fini();
            GTEST_SKIP() << "no thread got the id of the thread that ended holding the lock in "
                         << kReuseTries << " threads";
        }
        EXPECT_TRUE(seen.heldWhileLocked);
        EXPECT_TRUE(seen.freeAfterUnlock) << "the Unlock of the thread with the id let the lock go";
        EXPECT_TRUE(seen.heldAfterTheOtherFini) << "the fini gave up the new thread's level";
        EXPECT_TRUE(seen.freeAfterTheLastUnlock);
        live.fini();
        EXPECT_TRUE(AnotherProcessGetsTheLock(3000));
        EXPECT_TRUE(TheRangeIsFree());
    }
}

// A thread that locks before any view of the process is bound holds the mutex alone; the range
// was taken at the binding only when the binding thread was the holder, so a worker's lock
// stayed apart from other sessions while the main thread's init bound the view. The binding
// takes the range for the holder, whichever thread it is.
TEST_F(Win32Lock, ALockTakenBeforeInitByAnotherThreadHoldsTheRangeOnceTheViewIsBound) {
    for (const bool tries : {false, true}) {
        SCOPED_TRACE(tries ? "TryLock" : "Lock");
        StoreProbe store;
        std::atomic<int> step{0};  // 1: the worker holds the lock; 2: init done; 3: let go
        Thread worker([&] {
            if (tries)
                EXPECT_EQ(1, store.TryLock(0));
            else
                store.Lock();
            step = 1;
            while (step.load() != 2) Sleep(1);
            store.Unlock();
            step = 3;
        });
        while (step.load() != 1) Sleep(1);
        EXPECT_TRUE(TheRangeIsFree()) << "no view is bound yet";
        ASSERT_EQ(TUCRET_OK, store.init());
        EXPECT_FALSE(TheRangeIsFree()) << "the view was bound while the worker held the lock";
        EXPECT_FALSE(AnotherProcessGetsTheLock(0));
        step = 2;
        worker.Join();
        EXPECT_TRUE(TheRangeIsFree());
        EXPECT_TRUE(AnotherProcessGetsTheLock(0));
        store.fini();
    }
}

// An Unlock by a thread that holds nothing through the handle, the holder's handle included,
// takes no level off the holder: the holder still holds until its own last Unlock, and that
// lets the lock go while the holder lives on.
TEST_F(Win32Lock, AnUnlockByAThreadThatDoesNotHoldTheLockTakesNoLevelOffTheHolder) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    {
        TwiceLocked holder(store);
        store.Unlock();  // this thread holds nothing
        store.Unlock();
        EXPECT_FALSE(AnotherProcessGetsTheLock(0));
        ExpectHeldUntilTheLastUnlock(holder);
    }
    store.fini();
}

// A fini from another thread while a thread holds the lock through the handle leaves the handle
// to the holder: the lock stays held, an init of the object meanwhile says why it cannot have
// its mutex, and the holder's last Unlock lets the lock go while the holder lives on; a fini
// after it frees what is left.
TEST_F(Win32Lock, AFiniFromAnotherThreadNeverTakesTheHandleFromItsHolder) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    {
        TwiceLocked holder(store);
        store.fini();
        EXPECT_FALSE(AnotherProcessGetsTheLock(0)) << "the fini let the holder's lock go";
        EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init()) << "the holder still holds through it";
        ExpectHeldUntilTheLastUnlock(holder);
    }
    store.fini();
    EXPECT_EQ(nullptr, store.mutex());
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
}

}  // namespace
