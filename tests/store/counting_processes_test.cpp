// counting_processes_test.cpp - counting on the real store: several processes drawing at once
// under Lock/Unlock, and the members of an object before init and after fini.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "not_initialised.h"
#include "support/child_process.h"
#include "support/test_dirs.h"

namespace {

using tuc_test::Signal;
using tuc_test::SpawnChild;
using tuc_test::WaitChild;

// Draws `count` times a cost of `cost`, each under the lock, after telling the parent it is
// ready (the parent holds the lock until all are, so the draws overlap). Inside each hold it
// checks that
// nobody else moved the record between its read and its draw, and that the remaining value
// agrees with the total. Exit codes: 0 done, 2 init failed, 3 a draw failed, 4 a lost or
// interleaved update was seen.
TUC_CHILD(draw_many) {
    const int count = std::stoi(args.at(0));
    const int cost = std::stoi(args.at(1));
    const int center = std::stoi(args.at(2));
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return 2;
    if (args.size() > 4 && args.at(4) == "again") {
        // An object that had its fini and is initialised once more.
        store.fini();
        if (store.init() != TUCRET_OK) return 2;
    }
    Signal::Notify(args.at(3));
    int failure = 0;
    for (int i = 0; i < count && failure == 0; ++i) {
        store.Lock();
        int totalBefore = 0, start = 0, last = 0;
        const int got = store.GetCostValue(totalBefore, start, last);
        if (got == TUCRET_NOT_COUNTING) {
            totalBefore = 0;  // this draw opens the period
        } else if (got != TUCRET_OK) {
            failure = 3;
        }
        if (failure == 0 && store.DecreaseValue(cost) != TUCRET_OK) failure = 3;
        int totalAfter = 0, remain = 0;
        if (failure == 0 && (store.GetCostValue(totalAfter, start, last) != TUCRET_OK ||
                             store.GetRemainValue(remain) != TUCRET_OK)) {
            failure = 3;
        }
        if (failure == 0 && (totalAfter != totalBefore + cost || remain != center - totalAfter)) {
            failure = 4;
        }
        store.Unlock();
    }
    store.fini();
    return failure;
}

}  // namespace

class CountingProcessesTest : public tuc_test::IsolatedDirs {
protected:
    // Draws `draws` times in one process per cost, all at once, each drawer's object
    // initialised once or (`how` "again") initialised, released and initialised again; checks
    // the totals.
    void DrawTogether(int draws, const std::vector<int>& costs, const char* how);
};

void CountingProcessesTest::DrawTogether(int draws, const std::vector<int>& costs,
                                         const char* how) {
    constexpr int kCenter = 100000000;
    const int kDraws = draws;

    CTucManagerEx host;
    ASSERT_EQ(TUCRET_OK, host.init());
    host.Lock();
    ASSERT_EQ(TUCRET_OK, host.SetCenterValue(kCenter, 42));

    // Held until every child is ready, so that they start drawing together.
    Signal ready;
    std::vector<pid_t> children;
    for (int cost : costs) {
        const pid_t pid = SpawnChild("draw_many", {std::to_string(kDraws), std::to_string(cost),
                                                   std::to_string(kCenter), ready.WriteEnd(), how});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // One deadline for all of them, not one each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        ASSERT_TRUE(ready.Wait(left > 0 ? static_cast<int>(left) : 0))
            << "only " << i << " of the drawers got ready";
    }
    host.Unlock();
    for (pid_t pid : children) EXPECT_EQ(0, WaitChild(pid));

    int expectedTotal = 0;
    for (int cost : costs) expectedTotal += kDraws * cost;
    // Bounded: a drawer that ended without letting the lock go must fail the test, not hang it.
    ASSERT_EQ(1, host.TryLock(tuc_test::kChildDeadlineMs)) << "the lock was never let go";
    int total = 0, start = 0, last = 0, remain = 0;
    ASSERT_EQ(TUCRET_OK, host.GetCostValue(total, start, last));
    ASSERT_EQ(TUCRET_OK, host.GetRemainValue(remain));
    host.Unlock();
    EXPECT_EQ(expectedTotal, total);
    EXPECT_EQ(kCenter - expectedTotal, remain);
    EXPECT_LE(start, last);
    host.fini();
}

TEST_F(CountingProcessesTest, ConcurrentDrawsUnderTheLockLoseNoUpdate) {
    // One process each; distinct costs so that a lost draw shows.
    DrawTogether(20000, {1, 3, 7, 11, 13}, "once");
}

// fini lets the mutex go; the next init must make it again, or every Lock does nothing.
TEST_F(CountingProcessesTest, DrawsAfterFiniAndInitAgainLoseNoUpdate) {
    DrawTogether(3000, {1, 3, 7, 11}, "again");
}

// Before init and after fini the counting members answer TUCRET_NOT_INITIALISED and the
// strategy members 0, and the record they no longer reach keeps its values.
TEST_F(CountingProcessesTest, MembersBeforeInitAndAfterFini) {
    CTucManagerEx tm;
    {
        SCOPED_TRACE("before init");
        store_test::ExpectEveryMemberNotInitialised(tm);
    }
    ASSERT_EQ(TUCRET_OK, tm.init());
    tm.Lock();
    ASSERT_EQ(TUCRET_OK, tm.SetCenterValue(300, 9));
    ASSERT_EQ(TUCRET_OK, tm.DecreaseValue(20));
    ASSERT_EQ(1, tm.SetTucStrategy("kept", 4));
    tm.Unlock();
    tm.fini();
    {
        SCOPED_TRACE("after fini");
        store_test::ExpectEveryMemberNotInitialised(tm);
    }

    CTucManagerEx again;
    ASSERT_EQ(TUCRET_OK, again.init());
    int remain = 0, total = 0, start = 0, last = 0;
    EXPECT_EQ(TUCRET_OK, again.GetRemainValue(remain));
    EXPECT_EQ(280, remain);
    EXPECT_EQ(TUCRET_OK, again.GetCostValue(total, start, last));
    EXPECT_EQ(20, total);
    char text[16] = {};
    EXPECT_EQ(1, again.GetTucStrategy(text, sizeof text));
    EXPECT_STREQ("kept", text);
    again.fini();
}
