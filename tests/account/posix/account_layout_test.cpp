// account_layout_test.cpp - the settings file as our POSIX writer lays it out, byte for
// byte. What a host sees is tested in the other account files, on every platform; Windows
// writes with the system's profile calls, so these are built on POSIX only.
#include <string>

#include "account/account_settings.h"
#include "support/files.h"

namespace account_test {
namespace {

TEST_F(AccountSettings, LayoutOfTextValues) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user-01"));
    ASSERT_EQ(1, account.SetAreaCode("0571"));
    EXPECT_EQ("[ACCOUNT]\nid=user-01\nareacode=0571\n", tuc_test::ReadText(SettingsPath()));
    ASSERT_EQ(1, account.SetAccount(" spaced "));
    EXPECT_EQ("[ACCOUNT]\nid=\" spaced \"\nareacode=0571\n", tuc_test::ReadText(SettingsPath()));
}

TEST_F(AccountSettings, LayoutAfterNullSettersRemoveKeys) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    ASSERT_EQ(1, account.SetAreaCode("021"));
    ASSERT_EQ(1, account.SetAccount(nullptr));
    ASSERT_EQ(1, account.SetAreaCode(nullptr));
    EXPECT_EQ("[ACCOUNT]\n", tuc_test::ReadText(SettingsPath()));
}

TEST_F(AccountSettings, LayoutOfTheCriticalValue) {
    CTucAccount account;
    for (const CriticalCase& c : CriticalValueCases()) {
        ASSERT_EQ(1, account.SetCriticalValue(c.value));
    }
    EXPECT_EQ("[SYSTEM]\nCValue=-00000001\n", tuc_test::ReadText(SettingsPath()));
}

TEST_F(AccountSettings, TheSettingsFileAsWritten) {
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    ASSERT_EQ(1, account.SetPassword("pw"));
    ASSERT_EQ(1, account.SetAreaCode("021"));
    ASSERT_EQ(1, account.SetCriticalValue(100));
    const std::string pwd = Stored(SettingsPath(), "ACCOUNT", "pwd");
    EXPECT_EQ("[ACCOUNT]\nid=user\npwd=" + pwd + "\nareacode=021\n\n[SYSTEM]\nCValue=000000100\n",
              tuc_test::ReadText(SettingsPath()));
}

}  // namespace
}  // namespace account_test
