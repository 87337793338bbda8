// sharing_test.cpp - the record and the mutex shared by real processes: one record for all,
// liveness of the mapping, the recursive lock, holders that die, and racing first inits.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store_probe.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/test_dirs.h"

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

// Inits, signals, and keeps its view until killed.
TUC_CHILD(hold_view) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    Signal::Notify(args.at(0));
    tuc_test::WaitForever();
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

class Sharing : public tuc_test::IsolatedDirs {};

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
    Signal locked;
    const pid_t child = SpawnChild("hold_lock", {locked.WriteEnd()});
    ASSERT_TRUE(locked.Wait(10000));
    tuc_test::KillChild(child);
    auto acquired = std::async(std::launch::async, [] {
        StoreProbe store;
        store.Lock();
        store.Unlock();
        store.fini();
        return true;
    });
    ASSERT_EQ(std::future_status::ready, acquired.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(acquired.get());
}

TEST_F(Sharing, LockReturnsAfterTheHoldingThreadEnds) {
    std::thread([] {
        StoreProbe store;
        store.Lock();  // and the thread ends holding it
    }).join();
    auto acquired = std::async(std::launch::async, [] {
        StoreProbe store;
        store.Lock();
        store.Unlock();
        return true;
    });
    ASSERT_EQ(std::future_status::ready, acquired.wait_for(std::chrono::seconds(30)));
}

TEST_F(Sharing, MutexKeepsWorkingWhenTheHolderIsKilledDuringManyRounds) {
    for (int round = 0; round < 10; ++round) {
        Signal locked;
        const pid_t child = SpawnChild("hold_lock", {locked.WriteEnd()});
        ASSERT_TRUE(locked.Wait(10000));
        tuc_test::KillChild(child);
    }
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    store.Lock();
    EXPECT_EQ(TUCRET_OK, store.DecreaseValue(1));
    store.Unlock();
    store.fini();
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
