// ledger_test.cpp - the soak's ledger check on journals made by hand: it holds for a run that
// lost nothing, and names each fault a run can show.
#include <string>

#include <gtest/gtest.h>

#include "ledger.h"

namespace {

using soak::MakeAck;
using soak::MakeDraw;

constexpr std::int32_t kCenter = 1000;

// Drawer 1 (cost 3) draws twice, drawer 2 (cost 5) once; all counted, all acknowledged.
soak::Run WholeRun() {
    soak::Run run;
    // The third argument is the total before the draw and the fourth its cost, so the records form
    // a chain: 0 + 3 = 3, 3 + 3 = 6, 6 + 5 = 11. The last sum must equal nTotalCost below; change
    // one number here and the others have to follow.
    run.journal = {MakeDraw(1, 0, 0, 3), MakeDraw(1, 1, 3, 3), MakeDraw(2, 0, 6, 5)};
    run.acks = {MakeAck(1, 0), MakeAck(1, 1), MakeAck(2, 0)};
    run.costOf = {{1, 3}, {2, 5}};
    run.ended = {1, 2};
    run.center = kCenter;
    run.record.nState = tuc::TUC_STATE_COUNTING;
    run.record.tCountStart = 100;
    run.record.tLastDecrease = 101;
    run.record.tLastUpdate = 101;
    run.record.nCenterValue = kCenter;
    run.record.nTotalCost = 11;
    run.record.nRemainValue = kCenter - 11;
    return run;
}

// Drawer 2 killed after journalling its draw.
void KillDrawerTwo(soak::Run& run) {
    // The id moves from one set to the other, because a drawer in neither set is itself a fault.
    // Journal and acknowledgements stay as they were, so the caller decides what the kill cost.
    run.ended.erase(2);
    run.killed.insert(2);
}

TEST(SoakLedger, HoldsForARunThatLostNothing) {
    const soak::Verdict verdict = soak::CheckLedger(WholeRun());
    // gtest evaluates the streamed message only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(verdict.faults.empty()) << verdict.faults.front();
    EXPECT_EQ(2u, verdict.drawers);
    EXPECT_EQ(3u, verdict.survivorDraws);
}

// What a kill may leave: the last draw missing, or counted without its acknowledgement.
TEST(SoakLedger, HoldsForWhatAKilledDrawerMayLeave) {
    struct Case {
        const char* name;
        std::int32_t total;
        std::size_t missing;
        std::uint64_t countedUnacknowledged;
    } const cases[] = {
        {"its draw never reached the total", 6, 1, 0},
        {"its draw counted, not acknowledged", 11, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        soak::Run run = WholeRun();
        KillDrawerTwo(run);
        // Relies on WholeRun listing drawer 2's only acknowledgement last. Without it, both totals
        // are acceptable: 6 if the draw was not counted, 11 if it was.
        run.acks.pop_back();
        run.record.nTotalCost = c.total;
        run.record.nRemainValue = kCenter - c.total;
        const soak::Verdict verdict = soak::CheckLedger(run);
        EXPECT_TRUE(verdict.faults.empty()) << verdict.faults.front();
        EXPECT_EQ(c.missing, verdict.missing);
        EXPECT_EQ(c.countedUnacknowledged, verdict.countedUnacknowledged);
    }
    // A killed last holder may leave the remaining value one draw behind.
    soak::Run run = WholeRun();
    KillDrawerTwo(run);
    // The total stays 11 while the remaining value is 994 instead of 989, as if the draw of 5 had
    // reached only the first of the two sums.
    run.record.nRemainValue = kCenter - 6;
    EXPECT_TRUE(soak::CheckLedger(run).faults.empty());
}

TEST(SoakLedger, CatchesEachFault) {
    struct Case {
        const char* name;
        void (*damage)(soak::Run&);
    } const cases[] = {
        {"a lost draw", [](soak::Run& run) { run.record.nTotalCost = 6; }},
        {"a lost acknowledged draw of a killed drawer",
         [](soak::Run& run) {
             KillDrawerTwo(run);
             // Total 6 is a fault here because drawer 2's acknowledgement is still in the run;
             // being killed excuses only an unacknowledged loss.
             run.record.nTotalCost = 6;
         }},
        {"the last draw counted twice", [](soak::Run& run) { run.record.nTotalCost = 16; }},
        {"an earlier draw counted twice",
         [](soak::Run& run) {
             // Drawer 1's first draw counts twice: 0 + 3 + 3 = 6, then 6 + 3 = 9 and 9 + 5 = 14.
             // The later records agree with each other, so the chain breaks only between the first
             // two.
             run.journal[1] = MakeDraw(1, 1, 6, 3);
             run.journal[2] = MakeDraw(2, 0, 9, 5);
             run.record.nTotalCost = 14;
         }},
        {"a draw of another cost", [](soak::Run& run) { run.journal[2] = MakeDraw(2, 0, 6, 4); }},
        {"a skipped draw", [](soak::Run& run) { run.journal[1] = MakeDraw(1, 2, 3, 3); }},
        {"a damaged record", [](soak::Run& run) { run.journal[1].before = 4; }},
        {"an acknowledgement of a draw never journalled",
         [](soak::Run& run) { run.acks.push_back(MakeAck(2, 1)); }},
        {"a drawer that neither ended nor was killed", [](soak::Run& run) { run.ended.erase(1); }},
        {"a counting state without its start stamp",
         [](soak::Run& run) { run.record.tCountStart = 0; }},
        {"a counting state without its draw stamp",
         [](soak::Run& run) { run.record.tLastDecrease = 0; }},
        {"a counting state without its update stamp",
         [](soak::Run& run) { run.record.tLastUpdate = 0; }},
        {"the remaining value behind with no holder killed",
         [](soak::Run& run) { run.record.nRemainValue = kCenter - 6; }},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one case's damage cannot make the next one pass.
        soak::Run run = WholeRun();
        c.damage(run);
        EXPECT_FALSE(soak::CheckLedger(run).faults.empty()) << c.name;
    }
}

}  // namespace
