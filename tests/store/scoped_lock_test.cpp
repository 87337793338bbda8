// scoped_lock_test.cpp - holding the mutex for a scope: tuc::ScopedLock, and std::lock_guard
// and std::unique_lock through the members lock, unlock and try_lock.
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "TucScopedLock.h"
#include "support/test_dirs.h"

namespace {

constexpr int kBoundMs = 120000;

class ScopedLocking : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        tuc_test::IsolatedDirs::SetUp();
        // Made here, after the directories: the constructor opens the mutex.
        held_.reset(new CTucManagerEx);
        ASSERT_EQ(TUCRET_OK, held_->init());
    }
    void TearDown() override {
        held_->fini();
        tuc_test::IsolatedDirs::TearDown();
    }

    // Whether another thread, through an object of its own, finds the mutex free.
    static bool FreeForAnotherThread() {
        return std::async(std::launch::async,
                          [] {
                              CTucManagerEx other;
                              if (other.init() != TUCRET_OK) return false;
                              const bool got = other.TryLock(0) == 1;
                              if (got) other.Unlock();
                              other.fini();
                              return got;
                          })
            .get();
    }

    std::unique_ptr<CTucManagerEx> held_;
};

// Draws under a guard and returns early on the way out, as a host's error path does.
int DrawOrGiveUp(CTucManagerEx& counter, int cost) {
    tuc::ScopedLock hold(counter);
    if (cost < 0) return -1;  // the guard unlocks here too
    return counter.DecreaseValue(cost);
}

}  // namespace

TEST_F(ScopedLocking, ScopedLockHoldsForItsScopeAndLetsGoOnEveryWayOut) {
    {
        tuc::ScopedLock hold(*held_);
        EXPECT_TRUE(hold.Held());
        EXPECT_FALSE(FreeForAnotherThread());
    }
    EXPECT_TRUE(FreeForAnotherThread());
    EXPECT_EQ(-1, DrawOrGiveUp(*held_, -5));
    EXPECT_TRUE(FreeForAnotherThread()) << "the early return left the mutex held";
    EXPECT_EQ(TUCRET_OK, DrawOrGiveUp(*held_, 5));
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST_F(ScopedLocking, TimedScopedLockSaysWhetherItHadTheMutex) {
    {
        tuc::ScopedLock hold(*held_, kBoundMs);
        EXPECT_TRUE(hold.Held());
        // Another thread's timed guard gives up, and unlocks nothing on its way out.
        EXPECT_FALSE(std::async(std::launch::async, [] {
                         CTucManagerEx other;
                         if (other.init() != TUCRET_OK) return true;
                         bool held = false;
                         {
                             tuc::ScopedLock attempt(other, 50);
                             held = attempt.Held();
                         }
                         other.fini();
                         return held;
                     }).get());
        EXPECT_FALSE(FreeForAnotherThread()) << "the guard that gave up unlocked the mutex";
    }
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST_F(ScopedLocking, StandardGuardsHoldTheMutex) {
    {
        std::lock_guard<CTucManagerEx> hold(*held_);
        EXPECT_FALSE(FreeForAnotherThread());
    }
    EXPECT_TRUE(FreeForAnotherThread());
    {
        std::unique_lock<CTucManagerEx> hold(*held_, std::try_to_lock);
        EXPECT_TRUE(hold.owns_lock());
        EXPECT_FALSE(FreeForAnotherThread());
        hold.unlock();
        EXPECT_TRUE(FreeForAnotherThread());
    }
    // try_lock on an object that holds no mutex says so, as TryLock does.
    CTucManagerEx closed;
    closed.fini();
    EXPECT_FALSE(closed.try_lock());
}
