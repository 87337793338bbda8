// cut_draw_test.cpp - what a holder killed inside DecreaseValue leaves, written into the store
// by hand, and what the next draw makes of it. (tests/soak drives the real draw to each of its
// stores on Linux; this runs everywhere.)
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "support/files.h"
#include "support/test_dirs.h"

namespace {

class CutDraw : public tuc_test::IsolatedDirs {};

// What a holder killed inside DecreaseValue leaves, written into the store by hand, and what
// the next draw makes of it. The stores of a draw land in order (stamp, total, remaining value,
// stamp, and for the first draw of a period the state last), so a cut draw leaves its cost in
// the total or nowhere, and at worst a remaining value or a state one step behind.
TEST_F(CutDraw, ADrawCutShortByAKillIsCountedOnceAndMendedByTheNext) {
    struct Case {
        const char* name;
        bool periodOpen;     // the cut draw was a later draw of a period, not its first
        bool totalWritten;   // the cut came after the total's store
        bool remainWritten;  // ... and after the remaining value's
        int expectedTotal;   // after the next draw of 5
    };
    const Case cases[] = {
        {"cut before the total", true, false, false, 30 + 5},
        {"cut between the total and the remaining value", true, true, false, 30 + 20 + 5},
        {"cut after both sums, before the last stamp", true, true, true, 30 + 20 + 5},
        {"first draw of a period cut before the state", false, true, true, 20 + 5},
        {"first draw of a period cut before the remaining value", false, true, false, 20 + 5},
    };
    constexpr int kGrant = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs("case" + std::to_string(&c - cases)));
        CTucManagerEx host;
        ASSERT_EQ(TUCRET_OK, host.init());
        host.Lock();
        ASSERT_EQ(TUCRET_OK, host.SetCenterValue(kGrant, static_cast<int>(&c - cases) + 1));
        ASSERT_EQ(TUCRET_OK, host.DecreaseValue(30));
        if (!c.periodOpen) {
            ASSERT_EQ(TUCRET_OK, host.ResetRecord());
        }
        host.Unlock();
        host.fini();

        // The cut draw of 20, as far as it got.
        std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(StorePath());
        ASSERT_EQ(1172u, bytes.size());
        auto put = [&](std::size_t offset, std::int32_t value) {
            std::memcpy(bytes.data() + offset, &value, sizeof value);
        };
        const std::int32_t totalBefore = c.periodOpen ? 30 : 0;
        if (c.totalWritten) put(40, totalBefore + 20);
        if (c.remainWritten) put(28, kGrant - (totalBefore + 20));
        ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), bytes));

        CTucManagerEx next;
        ASSERT_EQ(TUCRET_OK, next.init());
        next.Lock();
        ASSERT_EQ(TUCRET_OK, next.DecreaseValue(5));
        int total = 0, start = 0, last = 0, remain = 0;
        ASSERT_EQ(TUCRET_OK, next.GetCostValue(total, start, last));
        ASSERT_EQ(TUCRET_OK, next.GetRemainValue(remain));
        next.Unlock();
        next.fini();
        EXPECT_EQ(c.expectedTotal, total);
        EXPECT_EQ(kGrant - c.expectedTotal, remain);
    }
}

}  // namespace
