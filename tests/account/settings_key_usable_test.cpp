// settings_key_usable_test.cpp - CTucAccount::IsSettingsKeyUsable answers as the password
// members behave. The key is read once per process, so each case runs in a child process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "support/child_process.h"
#include "support/test_dirs.h"

namespace {

// Exit 0 when IsSettingsKeyUsable gives args[0] and SetPassword succeeds exactly when it
// says 1.
TUC_CHILD(settings_key_usable_is) {
    CTucAccount settings;
    const int usable = settings.IsSettingsKeyUsable();
    if (std::to_string(usable) != args[0]) return 1;
    return (settings.SetPassword("secret") != 0) == (usable == 1) ? 0 : 2;
}

class AccountSettingsKeyUsable : public tuc_test::IsolatedDirs {};

TEST_F(AccountSettingsKeyUsable, AgreesWithThePasswordMembers) {
    struct Case {
        const char* key;  // null: unset
        const char* usable;
    };
    const Case cases[] = {
        {nullptr, "1"},
        {"0123456789abcdefghi", "1"},
        {"short", "0"},
        {"QWPEV42mtvg9&%6oxhrX", "0"},
        {"QWPEV42mtvg9&%6oxh\t", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "unset");
        EXPECT_EQ(0, tuc_test::RunChildWithSetting("settings_key_usable_is",
                                                   "TUCMANAGER_SETTINGS_KEY", c.key, {c.usable}));
    }
}

}  // namespace
