// not_initialised.h - every member of a CTucManagerEx that is not initialised, called once:
// the counting members answer TUCRET_NOT_INITIALISED, the strategy members 0, and no output
// argument is written.
#ifndef TUCMANAGER_TESTS_STORE_NOT_INITIALISED_H
#define TUCMANAGER_TESTS_STORE_NOT_INITIALISED_H

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TucManagerEx.h"

namespace store_test {

inline void ExpectEveryMemberNotInitialised(CTucManagerEx& tm) {
    constexpr int kUntouched = -9;
    int a = kUntouched, b = kUntouched, c = kUntouched;
    char text[8];
    std::memset(text, 'h', sizeof text);
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.SetCenterValue(1, 99));
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.DecreaseValue(1));
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.GetCostValue(a, b, c));
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.GetRemainValue(a));
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.ResetRecord());
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.GetCenterValue(a, b, c));
    EXPECT_EQ(TUCRET_NOT_INITIALISED, tm.GetCountState(a));
    EXPECT_EQ(0, tm.SetTucStrategy("new", 3));
    EXPECT_EQ(0, tm.GetTucStrategy(text, sizeof text));
    EXPECT_EQ(kUntouched, a);
    EXPECT_EQ(kUntouched, b);
    EXPECT_EQ(kUntouched, c);
    EXPECT_EQ(std::string(sizeof text, 'h'), std::string(text, sizeof text));
}

}  // namespace store_test

#endif  // TUCMANAGER_TESTS_STORE_NOT_INITIALISED_H
