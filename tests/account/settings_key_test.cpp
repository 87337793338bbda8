// settings_key_test.cpp - TUCMANAGER_SETTINGS_KEY: the default, the validation, and reading
// it once per process. The setting is read once, so each case runs in a child process started
// with the environment it needs.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/settings_key.h"
#include "support/child_process.h"
#include "support/host.h"

namespace {

using tuc::IsValidSettingsKey;
using tuc::SettingsKey;

// Starts `child` with TUCMANAGER_SETTINGS_KEY set to `key` (unset for null); its exit status.
int RunWithKey(const char* child, const char* key, const std::vector<std::string>& args = {}) {
    return tuc_test::RunChildWithSetting(child, tuc::kSettingsKeyVariable, key, args);
}

// Exit 0 when SettingsKey() gives exactly args[0] (or null for "<null>"), twice, even after the
// environment changes in between.
TUC_CHILD(settings_key_is) {
    const char* first = SettingsKey();
    tuc_test::SetSetting(tuc::kSettingsKeyVariable, "ZZZZZZZZZZZZZZZZZZZ");
    const char* second = SettingsKey();
    if (first != second) return 3;
    if (args[0] == "<null>") return first == nullptr ? 0 : 1;
    if (!first) return 2;
    return (std::memcmp(first, args[0].data(), 19) == 0 && first[19] == '\0' &&
            args[0].size() == 19)
               ? 0
               : 1;
}

TEST(AccountSettingsKey, Validation) {
    EXPECT_TRUE(IsValidSettingsKey("QWPEV42mtvg9&%6oxhr"));
    EXPECT_TRUE(IsValidSettingsKey("                   "));  // space is printable
    EXPECT_TRUE(IsValidSettingsKey("~~~~~~~~~~~~~~~~~~~"));
    EXPECT_FALSE(IsValidSettingsKey(nullptr));
    EXPECT_FALSE(IsValidSettingsKey(""));
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxh"));    // 18
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxhrX"));  // 20
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxh\t"));
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxh\x7f"));
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxh\x80"));
    EXPECT_FALSE(IsValidSettingsKey("QWPEV42mtvg9&%6oxh\xe4"));
}

TEST(AccountSettingsKey, DefaultWhenUnset) {
    EXPECT_EQ(0, RunWithKey("settings_key_is", nullptr, {"QWPEV42mtvg9&%6oxhr"}));
}

// Set but empty is not unset: no key.
TEST(AccountSettingsKey, EmptyValueGivesNoKey) {
    EXPECT_EQ(0, RunWithKey("settings_key_is", "", {"<null>"}));
}

TEST(AccountSettingsKey, TakenFromTheSetting) {
    EXPECT_EQ(0, RunWithKey("settings_key_is", "0123456789abcdefghi", {"0123456789abcdefghi"}));
    EXPECT_EQ(0, RunWithKey("settings_key_is", "a b c d e f g h i j", {"a b c d e f g h i j"}));
}

TEST(AccountSettingsKey, UnusableValuesGiveNoKey) {
    for (const char* bad :
         {"short", " ", "QWPEV42mtvg9&%6oxhrX", "QWPEV42mtvg9&%6oxh\t", "QWPEV42mtvg9&%6oxh\xc3"}) {
        EXPECT_EQ(0, RunWithKey("settings_key_is", bad, {"<null>"})) << "\"" << bad << "\"";
    }
}

}  // namespace
