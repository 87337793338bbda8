// account_critical_value_test.cpp - the critical value: its stored digits and what reads back,
// and what hand-edited files give.
#include <climits>
#include <string>
#include <vector>

#include "account_settings.h"
#include "support/files.h"

namespace account_test {
namespace {

TEST_F(AccountSettings, CriticalValueTable) {
    CTucAccount account;
    for (const CriticalCase& c : CriticalValueCases()) {
        ASSERT_EQ(1, account.SetCriticalValue(c.value));
        EXPECT_EQ(c.stored, Stored(SettingsPath(), "SYSTEM", "CValue")) << c.value;
        int value = 12345;
        EXPECT_EQ(1, account.GetCriticalValue(value));
        EXPECT_EQ(c.readBack, value) << c.value;
    }
}

TEST_F(AccountSettings, CriticalValueFromHandEditedFiles) {
    struct Case {
        const char* line;
        int value;
    };
    const std::vector<Case> cases = {
        {"CValue=", 0},         // present but empty
        {"CValue=abc", 0},      // not a number
        {"CValue=12abc", 12},   // digits up to the first other character
        {"CValue=  42  ", 42},  // white space around the value is not part of it
        {"CValue=+7", 7},
        {"CValue=-0042", -42},
        {"CValue=0010", 10},  // leading zeros are decimal zeros
        {"CValue=0x10", 0},
        {"CValue=- 5", 0},
        {"CValue=\"77\"", 77},  // quotes are removed when read
        {"CValue=2147483647", INT_MAX},
        {"CValue=-2147483648", INT_MIN},
        {"CValue=2147483648", INT_MAX},  // outside the 32-bit range: saturated
        {"CValue=-2147483649", INT_MIN},
        {"CValue=99999999999", INT_MAX},
        {"CValue=-99999999999", INT_MIN},
        {"CValue=99999999999999999999999", INT_MAX},  // read cut to 18 characters
        {"CValue=000000000000000000123", 0},          // its first 18 characters are zeros
        {"cvalue=55", 55},                            // key case does not matter
        {"Other=1", 100},                             // missing key
    };
    CTucAccount account;
    for (const Case& c : cases) {
        ASSERT_TRUE(
            tuc_test::WriteText(SettingsPath(), std::string("[system]\r\n") + c.line + "\r\n"));
        int value = 12345;
        EXPECT_EQ(1, account.GetCriticalValue(value)) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}

}  // namespace
}  // namespace account_test
