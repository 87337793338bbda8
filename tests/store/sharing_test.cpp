// sharing_test.cpp - the record and the mutex shared by real processes: one record for all,
// liveness of the mapping, the recursive lock, holders that die, and racing first inits.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store_probe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/store_children.h"
#include "support/test_dirs.h"
#include "tucmanager_c.h"

namespace {

using tuc_test::Signal;
using tuc_test::SpawnChild;
using tuc_test::WaitChild;

// Polls `read` until it yields `expected` or about ten seconds pass.
template <typename Read>
bool Eventually(Read read, int expected) {
    for (int i = 0; i < 2000; ++i) {
        if (read() == expected) return true;
        tuc_test::SleepMs(5);
    }
    return false;
}

// Records a grant, then waits for the parent's draw to show up in its own view.
TUC_CHILD(grant_then_watch) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    store.SetCenterValue(500, 7);
    store.Unlock();
    Signal::Notify(args.at(0));
    const bool seen = Eventually([&] { return store.info()->nRemainValue; }, 470);
    store.fini();
    return seen ? 0 : 3;
}

// Takes the lock (twice: it is recursive), signals, and never lets go.
TUC_CHILD(hold_lock) {
    StoreProbe store;
    store.Lock();
    store.Lock();
    Signal::Notify(args.at(0));
    tuc_test::WaitForever();
}

// Takes the lock, signals args[0], and lets it go only when the gate args[1] opens.
TUC_CHILD(hold_lock_until) {
    StoreProbe store;
    store.Lock();
    Signal::Notify(args.at(0));
    tuc_test::Gate::Wait(args.at(1));
    store.Unlock();
    store.fini();
    return 0;
}

// A thread takes the lock and ends holding it; then this thread takes it.
TUC_CHILD(lock_after_holding_thread) {
    (void)args;
    std::thread([] {
        StoreProbe store;
        store.Lock();
    }).join();
    StoreProbe store;
    store.Lock();
    store.Unlock();
    store.fini();
    return 0;
}

// Waits at the gate args[0], then draws 1 args[1] times, each under the lock, and checks that
// nobody else moved the total while it held the lock. Exit codes: 0 done, 2 init failed,
// 3 a member failed, 4 the total moved under the lock.
TUC_CHILD(draw_ones) {
    tuc_test::Gate::Wait(args.at(0));
    const int count = std::stoi(args.at(1));
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    int failure = 0;
    for (int i = 0; i < count && failure == 0; ++i) {
        store.Lock();
        int before = 0, after = 0, start = 0, last = 0;
        if (store.GetCostValue(before, start, last) != TUCRET_OK ||
            store.DecreaseValue(1) != TUCRET_OK ||
            store.GetCostValue(after, start, last) != TUCRET_OK) {
            failure = 3;
        } else if (after != before + 1) {
            failure = 4;
        }
        store.Unlock();
    }
    store.fini();
    return failure;
}

// Waits at the gate, inits, draws 1 under the lock, and reports the init's result.
TUC_CHILD(race_init) {
    tuc_test::Gate::Wait(args.at(0));
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    if (result != TUCRET_OK) return 10 + result;
    store.Lock();
    const int drawn = store.DecreaseValue(1);
    store.Unlock();
    store.fini();
    return drawn == TUCRET_OK ? 0 : 3;
}

// Rounds of a fini from this thread while another thread is in Lock, DecreaseValue or Unlock
// on the same object (args[0]: "draw" draws under the lock, "lock" only locks and unlocks).
// Ends with 0 unless the process dies first.
TUC_CHILD(fini_races_calls) {
    const bool draws = args.at(0) == "draw";
    const int rounds = std::stoi(args.at(1));
    for (int round = 0; round < rounds; ++round) {
        StoreProbe counter;
        if (counter.init() != TUCRET_OK) return 2;
        if (round == 0) {
            counter.Lock();
            counter.SetCenterValue(1000000000, 1);
            counter.Unlock();
        }
        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
        std::thread caller([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                counter.Lock();
                started = true;
                if (draws) counter.DecreaseValue(1);
                counter.Unlock();
            }
        });
        while (!started.load()) std::this_thread::yield();
        // Somewhere in the caller's loop, a different place each round.
        for (int spin = round * 37 % 2000; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        counter.fini();
        stop = true;
        caller.join();
        counter.fini();  // what a holder left of the handle
    }
    return 0;
}

// Liveness, not speed: a Lock that has not returned after this long never will.
constexpr int kBoundMs = 10000;

class Sharing : public tuc_test::IsolatedDirs {
protected:
    // Another process with a counter open throughout, so that the mutex is never made afresh
    // for want of users: only its recovery from a dead owner lets the next Lock through.
    class Keeper {
    public:
        Keeper() {
            Signal ready;
            pid_ = SpawnChild("hold_view", {ready.WriteEnd()});
            ok_ = pid_ > 0 && ready.Wait(kBoundMs);
        }
        ~Keeper() {
            if (pid_ > 0) tuc_test::KillChild(pid_);
        }
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;
        bool ok() const { return ok_; }

    private:
        pid_t pid_ = -1;
        bool ok_ = false;
    };

    // Runs `child` and expects it to end with 0 within the bound; a child still waiting then
    // (in a Lock that never returns) is killed, and the test fails instead of hanging.
    void ExpectEndsWithin(const std::string& child, const std::vector<std::string>& args = {}) {
        const pid_t pid = SpawnChild(child, args);
        ASSERT_GT(pid, 0);
        const int code = tuc_test::WaitChildFor(pid, kBoundMs);
        if (code < 0) tuc_test::KillChild(pid);
        EXPECT_EQ(0, code) << child << (code < 0 ? " was still waiting for the lock" : "");
    }

    // The mutex still excludes: while one process holds it, another's Lock waits, and gets it
    // once the first lets go.
    void ExpectTheLockExcludes() {
        Signal held, got;
        tuc_test::Gate release;
        const pid_t holder = SpawnChild("hold_lock_until", {held.WriteEnd(), release.ReadEnd()});
        ASSERT_GT(holder, 0);
        if (!held.Wait(kBoundMs)) {
            tuc_test::KillChild(holder);  // no child may outlive the test, waiting in Lock
            FAIL() << "the holder never got the lock";
        }
        const pid_t second = SpawnChild("lock_once", {got.WriteEnd()});
        ASSERT_GT(second, 0);
        EXPECT_FALSE(got.Wait(300)) << "a second process got the lock while it was held";
        release.Open();
        EXPECT_TRUE(got.Wait(kBoundMs)) << "the second process never got the lock";
        for (pid_t pid : {holder, second}) {
            const int code = tuc_test::WaitChildFor(pid, kBoundMs);
            if (code < 0) tuc_test::KillChild(pid);
            EXPECT_EQ(0, code);
        }
    }

    // While this process holds the lock, another process's Lock waits (`what` says how it came
    // to be held); once `release` has run, it gets it.
    template <typename Release>
    void ExpectHeldUntil(const std::string& what, Release release) {
        Signal got;
        const pid_t other = SpawnChild("lock_once", {got.WriteEnd()});
        ASSERT_GT(other, 0);
        const bool early = got.Wait(300);
        EXPECT_FALSE(early) << what << ": another process got the lock meanwhile";
        release();
        EXPECT_TRUE(early || got.Wait(kBoundMs)) << what << ": another process never got it";
        const int code = tuc_test::WaitChildFor(other, kBoundMs);
        if (code < 0) tuc_test::KillChild(other);
        EXPECT_EQ(0, code) << what;
    }

    // Two processes drawing `each` at once under the lock lose no draw.
    void ExpectDrawsUnderTheLockAddUp(int each) {
        StoreProbe host;
        ASSERT_EQ(TUCRET_OK, host.init());
        host.Lock();
        ASSERT_EQ(TUCRET_OK, host.SetCenterValue(1000000, 1));
        ASSERT_EQ(TUCRET_OK, host.DecreaseValue(0));  // opens the period
        host.Unlock();
        tuc_test::Gate gate;
        std::vector<pid_t> drawers;
        for (int k = 0; k < 2; ++k) {
            drawers.push_back(SpawnChild("draw_ones", {gate.ReadEnd(), std::to_string(each)}));
            ASSERT_GT(drawers.back(), 0);
        }
        gate.Open();
        for (pid_t pid : drawers) {
            const int code = tuc_test::WaitChildFor(pid, 6 * kBoundMs);
            if (code < 0) tuc_test::KillChild(pid);
            EXPECT_EQ(0, code);
        }
        host.Lock();
        int total = 0, start = 0, last = 0;
        EXPECT_EQ(TUCRET_OK, host.GetCostValue(total, start, last));
        host.Unlock();
        host.fini();
        EXPECT_EQ(2 * each, total);
    }
};

TEST_F(Sharing, TwoProcessesSeeOneRecordAtOnce) {
    Signal granted;
    const pid_t child = SpawnChild("grant_then_watch", {granted.WriteEnd()});
    ASSERT_TRUE(granted.Wait(10000));
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    int remain = 0;
    store.Lock();
    EXPECT_EQ(TUCRET_OK, store.GetRemainValue(remain));
    EXPECT_EQ(500, remain);
    EXPECT_EQ(TUCRET_OK, store.DecreaseValue(30));
    store.Unlock();
    EXPECT_EQ(0, WaitChild(child));
    store.fini();
}

TEST_F(Sharing, MappingLivesWhileAnyHolderLivesAndNoLonger) {
    std::vector<pid_t> holders;
    for (int i = 0; i < 3; ++i) {
        Signal ready;
        holders.push_back(SpawnChild("hold_view", {ready.WriteEnd()}));
        ASSERT_TRUE(ready.Wait(10000));
    }
    {
        StoreProbe probe;  // live: any path maps the holders' record
        EXPECT_EQ(TUCRET_OK, probe.LoadParaminfo("/nonexistent/x.dat"));
        probe.fini();
    }
    for (std::size_t i = 0; i + 1 < holders.size(); ++i) tuc_test::KillChild(holders[i]);
    {
        StoreProbe probe;  // one holder left
        EXPECT_EQ(TUCRET_OK, probe.LoadParaminfo("/nonexistent/x.dat"));
        probe.fini();
    }
    tuc_test::KillChild(holders.back());

    // Every holder died without fini: the name is free, and the next init creates the mapping
    // from the file, so a change made to the file now is what it sees.
    StoreProbe probe;
    EXPECT_EQ(TUCRET_OPEN_FILE, probe.LoadParaminfo("/nonexistent/x.dat"));
    auto bytes = tuc_test::ReadFileBytes(StorePath());
    ASSERT_EQ(tuc::kStoreSize, bytes.size());
    bytes[offsetof(TUC_INFO, nCenterValue)] = 99;
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), bytes));
    ASSERT_EQ(TUCRET_OK, probe.init());
    EXPECT_EQ(99, probe.info()->nCenterValue);
    probe.fini();
}

TEST_F(Sharing, LockIsRecursiveForItsThreadOnly) {
    StoreProbe store;
    store.Lock();
    store.Lock();
    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        StoreProbe mine;
        mine.Unlock();  // does not own it: releases nothing
        mine.Lock();
        otherHasIt = true;
        mine.Unlock();
        mine.fini();
    });
    tuc_test::SleepMs(100);
    EXPECT_FALSE(otherHasIt);
    store.Unlock();
    tuc_test::SleepMs(100);
    EXPECT_FALSE(otherHasIt);  // still held once
    store.Unlock();
    other.join();
    EXPECT_TRUE(otherHasIt);
    store.fini();
}

TEST_F(Sharing, LockReturnsAfterTheHolderIsKilled) {
    const Keeper keeper;
    ASSERT_TRUE(keeper.ok()) << "the process that keeps a counter open never started";
    Signal locked;
    const pid_t child = SpawnChild("hold_lock", {locked.WriteEnd()});
    const bool holding = locked.Wait(kBoundMs);
    tuc_test::KillChild(child);
    ASSERT_TRUE(holding) << "the holder never got the lock";
    ExpectEndsWithin("lock_once");
    ExpectTheLockExcludes();
}

TEST_F(Sharing, LockReturnsAfterTheHoldingThreadEnds) {
    ExpectEndsWithin("lock_after_holding_thread");
    ExpectTheLockExcludes();
}

TEST_F(Sharing, MutexKeepsWorkingWhenTheHolderIsKilledDuringManyRounds) {
    const Keeper keeper;
    ASSERT_TRUE(keeper.ok()) << "the process that keeps a counter open never started";
    for (int round = 0; round < 10; ++round) {
        Signal locked;
        const pid_t child = SpawnChild("hold_lock", {locked.WriteEnd()});
        const bool holding = locked.Wait(kBoundMs);
        tuc_test::KillChild(child);
        ASSERT_TRUE(holding) << "round " << round << ": the holder never got the lock";
    }
    ExpectEndsWithin("lock_once");
    if (HasFailure()) return;  // the lock is wedged: what follows would wait in this process
    ExpectTheLockExcludes();
    if (HasFailure()) return;
    ExpectDrawsUnderTheLockAddUp(5000);
}

// fini gives up the levels taken through its object and the copies that share its handle,
// with the last of them, and no others: a copy's fini, a helper object's init and fini (as a
// failed open has) leave the holder's levels alone, each order of copying and locking. Each
// case takes the lock its way and says what lets it go; another process's Lock waits until
// then.
TEST_F(Sharing, FiniGivesUpOnlyTheLevelsTakenThroughItsOwnHandle) {
    // The objects of a case, and what lets its lock go; every object has its fini after that.
    struct Held {
        StoreProbe a, b, helper;
        std::function<void()> release;
    };
    // A copy of `from` in `to`, which first lets its own handle go, so that it holds `from`'s
    // alone.
    auto copyInto = [](StoreProbe& to, StoreProbe& from) {
        to.fini();
        to = from;
    };
    const struct {
        const char* what;
        std::function<void(Held&)> hold;
    } cases[] = {
        {"a copy made under the lock had its fini",
         [&](Held& h) {
             ASSERT_EQ(TUCRET_OK, h.a.init());
             h.a.Lock();
             copyInto(h.b, h.a);
             h.b.fini();
             h.release = [&h] { h.a.Unlock(); };
         }},
        {"a copy made before the lock had its fini",
         [&](Held& h) {
             ASSERT_EQ(TUCRET_OK, h.a.init());
             copyInto(h.b, h.a);
             h.a.Lock();
             h.b.fini();
             h.release = [&h] { h.a.Unlock(); };
         }},
        {"a helper object had its init and fini",
         [&](Held& h) {
             ASSERT_EQ(TUCRET_OK, h.a.init());
             h.a.Lock();
             EXPECT_EQ(TUCRET_OK, h.helper.init());
             h.helper.Lock();
             h.helper.Unlock();
             h.helper.fini();
             StoreProbe never;  // a helper that only had its handle, as a failed init leaves it
             never.fini();
             h.release = [&h] { h.a.Unlock(); };
         }},
        {"a tuc_counter_open failed",
         [&](Held& h) {
             // Its fini of the counter it made. A directory stands where the store file
             // belongs, so that no store can be opened.
             ASSERT_TRUE(FreshStoreDirs("failed-open"));
             ASSERT_TRUE(tuc_test::MakeDir(StorePath()));
             h.a.fini();
             h.a.LockInit();  // the mutex of the fresh directories
             h.a.Lock();
             tuc_counter* failed = nullptr;
             EXPECT_NE(TUCRET_OK, tuc_counter_open(&failed));
             EXPECT_EQ(nullptr, failed);
             tuc_test::RemoveTree(StorePath());
             h.release = [&h] { h.a.Unlock(); };
         }},
        {"a helper made before the lock had its fini",
         [&](Held& h) {
             ASSERT_EQ(TUCRET_OK, h.helper.init());
             ASSERT_EQ(TUCRET_OK, h.a.init());
             h.a.Lock();
             h.helper.fini();
             h.release = [&h] { h.a.Unlock(); };
         }},
        {"the last copy had its fini while locked",
         [&](Held& h) {
             // The last of the copies gives up the levels taken through any of them.
             ASSERT_EQ(TUCRET_OK, h.a.init());
             copyInto(h.b, h.a);
             h.b.Lock();
             h.a.Lock();
             h.a.fini();
             h.release = [&h] { h.b.fini(); };
         }},
        {"the holder had its fini while locked twice",
         [&](Held& h) {
             ASSERT_EQ(TUCRET_OK, h.a.init());
             h.a.Lock();
             h.a.Lock();
             h.release = [&h] { h.a.fini(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held held;
        c.hold(held);
        if (HasFatalFailure() || !held.release) return;
        ExpectHeldUntil(c.what, held.release);
        for (StoreProbe* object : {&held.a, &held.b, &held.helper}) object->fini();
    }
}

// A fini from another thread while a thread holds the lock through the object leaves the
// mutex with that holder: its Unlock still releases it, or, when it ends without one, the
// system does; the lock is never held for good, and nothing stays mapped past that.
TEST_F(Sharing, FiniFromAnotherThreadLeavesTheLockToItsHolder) {
    const Keeper keeper;
    ASSERT_TRUE(keeper.ok()) << "the process that keeps a counter open never started";
    for (const bool unlocks : {true, false}) {
        SCOPED_TRACE(unlocks ? "the holder unlocks" : "the holder ends holding it");
        StoreProbe counter;
        ASSERT_EQ(TUCRET_OK, counter.init());
        std::atomic<int> step{0};  // 1: the worker holds it; 2: fini done; 3: worker ended
        std::thread worker([&] {
            counter.Lock();
            step = 1;
            while (step.load() != 2) std::this_thread::yield();
            if (unlocks) counter.Unlock();
            step = 3;
        });
        while (step.load() != 1) std::this_thread::yield();
        bool done = false;
        ExpectHeldUntil("another thread had the holder's fini", [&] {
            counter.fini();
            step = 2;
            worker.join();
            done = true;
        });
        if (!done) {
            step = 2;
            worker.join();
        }
        counter.fini();  // what is left of the handle, once its holder has gone
        EXPECT_EQ(nullptr, counter.mutex());
        EXPECT_FALSE(counter.initialised());
#ifndef _WIN32
        EXPECT_FALSE(tuc_test::IsMapped(tuc::kMutexName)) << "the mutex file stays mapped";
#endif
        ExpectTheLockExcludes();
    }
}

// A fini from another thread while a call is under way on the object (Lock, a draw, Unlock)
// leaves that call what it uses: no round ends the process. The calls race the object's
// members on purpose, which ThreadSanitizer rightly reports, so it is left to the other builds.
TEST_F(Sharing, AFiniRacingACallOnTheSameObjectNeverCrashes) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race on the object's members is the point of the test";
#endif
    for (const char* what : {"draw", "lock"}) {
        SCOPED_TRACE(what);
        const pid_t child = SpawnChild("fini_races_calls", {what, "300"});
        ASSERT_GT(child, 0);
        const int code = tuc_test::WaitChildFor(child, 6 * kBoundMs);
        if (code < 0) tuc_test::KillChild(child);
        EXPECT_EQ(0, code) << (code > 128
                                   ? "the process died by signal " + std::to_string(code - 128)
                                   : std::string("the rounds did not end"));
    }
}

// Only the holder's own Unlock gives up a level: another thread's, through the very object
// (or a copy) that holds it, takes nothing off the holder's count, whether that thread has
// never locked or has held the lock before.
TEST_F(Sharing, AnUnlockByAThreadThatDoesNotHoldTakesNothingOffTheHolder) {
    for (const bool lockedBefore : {false, true}) {
        SCOPED_TRACE(lockedBefore ? "a thread that held the lock before"
                                  : "a thread that never locked");
        StoreProbe counter;
        ASSERT_EQ(TUCRET_OK, counter.init());
        StoreProbe copy;
        copy.fini();
        copy = counter;
        std::atomic<int> step{0};  // 1: the other thread is ready; 2: the lock is held
        std::thread other([&] {
            if (lockedBefore) {
                counter.Lock();
                counter.Unlock();
            }
            step = 1;
            while (step.load() != 2) std::this_thread::yield();
            counter.Unlock();
            copy.Unlock();
            counter.Unlock();
        });
        while (step.load() != 1) std::this_thread::yield();
        counter.Lock();
        step = 2;
        other.join();
        ExpectHeldUntil("another thread unlocked the holder's object", [&] { counter.Unlock(); });
        copy.fini();
        counter.fini();
    }
}

// A handle that another thread's fini left to its holder is let go by the sweeps of later
// opens and closes only once its holder has unlocked: never from under the holder.
TEST_F(Sharing, LaterOpensAndClosesNeverTakeAHandleFromUnderItsHolder) {
    const Keeper keeper;
    ASSERT_TRUE(keeper.ok()) << "the process that keeps a counter open never started";
    struct Sweeper {
        const char* what;
        void (*run)();
    };
    const Sweeper sweepers[] = {
        {"a new object",
         [] {
             StoreProbe other;
             other.fini();
         }},
        {"an object's init and fini",
         [] {
             StoreProbe other;
             other.init();
             other.fini();
         }},
        {"another thread's open and close",
         [] {
             std::thread([] {
                 StoreProbe other;
                 other.init();
                 other.fini();
             }).join();
         }},
    };
    for (const Sweeper& sweeper : sweepers) {
        SCOPED_TRACE(sweeper.what);
        StoreProbe counter;
        ASSERT_EQ(TUCRET_OK, counter.init());
        std::atomic<int> step{0};  // 1: the holder holds it; 2: it may unlock
        std::thread holder([&] {
            counter.Lock();
            step = 1;
            while (step.load() != 2) std::this_thread::yield();
            counter.Lock();  // still its handle: one level more, and both given up
            counter.Unlock();
            counter.Unlock();
        });
        while (step.load() != 1) std::this_thread::yield();
        counter.fini();  // left to the holder
        sweeper.run();
        sweeper.run();
        ExpectHeldUntil(std::string(sweeper.what) + " swept meanwhile", [&] {
            step = 2;
            holder.join();
        });
        counter.fini();
    }
}

// A thread that ended holding the lock gave it up whole: a later thread (which may get the
// ended one's memory and id) is never counted as holding those levels, and closing the ended
// thread's object gives up nothing of the later thread's.
TEST_F(Sharing, TheLevelsOfAThreadThatEndedAreNeverCountedForAnother) {
    StoreProbe ended;
    ASSERT_EQ(TUCRET_OK, ended.init());
    std::thread([&] {
        ended.Lock();
        ended.Lock();
    }).join();
    StoreProbe later;
    ASSERT_EQ(TUCRET_OK, later.init());
    std::atomic<int> step{0};  // 1: the later thread holds through `later`; 2: it may go
    std::thread reuser([&] {
        later.Lock();
        ended.Unlock();  // the ended thread's levels are not this thread's
        ended.fini();
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        later.Unlock();
    });
    while (step.load() != 1) std::this_thread::yield();
    ExpectHeldUntil("the ended thread's object was closed by a later holder", [&] {
        step = 2;
        reuser.join();
    });
    later.fini();
}

// TryLock: each way the mutex can be found, and what a wait of a given length then gives.
TEST_F(Sharing, TryLockGivesUpWhenTheTimeRunsOutAndObtainsWhatLockObtains) {
    StoreProbe store;
    EXPECT_EQ(1, store.TryLock(0)) << "a free mutex";
    EXPECT_EQ(1, store.TryLock(0)) << "recursive for its thread";
    store.Unlock();
    store.Unlock();

    // Held by another process: no wait, then a bounded one, give up; once it is let go during
    // a wait, the wait obtains it.
    Signal held;
    tuc_test::Gate release;
    const pid_t holder = SpawnChild("hold_lock_until", {held.WriteEnd(), release.ReadEnd()});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(held.Wait(kBoundMs));
    EXPECT_EQ(0, store.TryLock(0));
    EXPECT_EQ(0, store.TryLock(200));
    EXPECT_EQ(0, store.TryLock(-5)) << "a negative time only tries";
    // A wait that gives up has lasted about its time (a lower bound on behaviour, with room
    // for a coarse clock).
    for (const int wait : {800, 1500}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, store.TryLock(wait)) << wait;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_GE(waited, wait - 100) << "TryLock(" << wait << ") gave up early";
    }
    release.Open();
    EXPECT_EQ(1, store.TryLock(kBoundMs));
    EXPECT_EQ(0, tuc_test::WaitChildFor(holder, kBoundMs));

    // What TryLock obtained excludes like what Lock obtains.
    Signal got;
    const pid_t second = SpawnChild("lock_once", {got.WriteEnd()});
    ASSERT_GT(second, 0);
    EXPECT_FALSE(got.Wait(300)) << "another process got the lock TryLock holds";
    store.Unlock();
    EXPECT_TRUE(got.Wait(kBoundMs));
    EXPECT_EQ(0, tuc_test::WaitChildFor(second, kBoundMs));

    // Held by a process that was killed: obtained at once.
    Signal locked;
    const pid_t dead = SpawnChild("hold_lock", {locked.WriteEnd()});
    ASSERT_TRUE(locked.Wait(kBoundMs));
    tuc_test::KillChild(dead);
    EXPECT_EQ(1, store.TryLock(kBoundMs));
    store.Unlock();
    ExpectTheLockExcludes();

    store.fini();
    EXPECT_EQ(0, store.TryLock(0)) << "no mutex after fini";
}

// Many processes whose first init runs at the same moment must all end on one record: each
// draws 1, and the file must hold every draw. Run over fresh directories many times, from
// each starting form of the store file.
TEST_F(Sharing, RacingFirstInitsAllEndOnOneRecord) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 25;
    struct Start {
        const char* name;
        std::size_t length;  // 0 with `none`: no file at all
        bool none;
    };
    const Start starts[] = {
        {"no file", 0, true}, {"wrong length", 5, false}, {"record only", 148, false}};
    for (const Start& start : starts) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(start.name) + ", round " + std::to_string(round));
            // Every child of the round before has ended: no mapping is left either.
            ASSERT_TRUE(FreshStoreDirs("race" + std::to_string(round) + start.name[0]));
            const std::string system = systemDir_;
            if (!start.none) {
                ASSERT_TRUE(tuc_test::WriteFileBytes(system + "/wevtucinfo.dat",
                                                     std::vector<std::uint8_t>(start.length)));
            }
            tuc_test::Gate gate;
            std::vector<pid_t> children;
            for (int i = 0; i < kProcesses; ++i)
                children.push_back(SpawnChild("race_init", {gate.ReadEnd()}));
            gate.Open();
            for (pid_t child : children) EXPECT_EQ(0, WaitChild(child));
            const auto bytes = tuc_test::ReadFileBytes(system + "/wevtucinfo.dat");
            ASSERT_EQ(tuc::kStoreSize, bytes.size());
            TUC_INFO record;
            std::memcpy(&record, bytes.data(), sizeof record);
            ASSERT_EQ(kProcesses, record.nTotalCost);
        }
    }
}

}  // namespace
