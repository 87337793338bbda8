// account_paths_test.cpp - where CTucAccount keeps its settings: the host directory and the
// executable's directory, separators, assignment, and paths that do or do not fit 260 bytes.
#include <cstring>
#include <string>
#include <vector>

#include "account_settings.h"
#include "support/files.h"
#include "support/host.h"

namespace account_test {
namespace {

using tuc_test::FileExists;
using tuc_test::SetSetting;

TEST_F(AccountSettings, PathIsTheHostDirectoryAndTheFileName) {
    TestAccount account;
    EXPECT_EQ(SettingsPath(), account.Path());
    EXPECT_TRUE(account.PathTailIsZero());
    static_assert(sizeof(CTucAccount) == 260, "the path is the object's whole layout");
}

// Separators at the end of the host directory setting are not part of the directory.
TEST_F(AccountSettings, HostDirectorySettingLosesTrailingSeparators) {
    // Each separator of the platform, alone and repeated, and all of them in a row.
    const std::string separators = tuc_test::kDirectorySeparators;
    std::vector<std::string> settings = {hostDir_ + separators + separators[0]};
    for (char separator : separators) {
        settings.push_back(hostDir_ + separator);
        settings.push_back(hostDir_ + std::string(3, separator));
    }
    for (const std::string& setting : settings) {
        SetSetting("TUCMANAGER_HOST_DIR", setting);
        TestAccount account;
        SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
        EXPECT_EQ(SettingsPath(), account.Path()) << setting;
        ASSERT_EQ(1, account.SetAccount("here")) << setting;
        EXPECT_EQ("here", Stored(SettingsPath(), "ACCOUNT", "id")) << setting;
    }
}

// Without the setting (or with it empty) the host directory is the executable's directory.
TEST_F(AccountSettings, ExecutableDirectoryRule) {
    const std::string own = tuc_test::ExecutableDirectory();
    ASSERT_FALSE(own.empty());
    const std::string expected = InDir(own, "tuclient.ini");
    if (expected.size() >= 260) GTEST_SKIP() << "the build directory is too deep for this check";
    tuc_test::RemoveSetting("TUCMANAGER_HOST_DIR");
    TestAccount unset;
    SetSetting("TUCMANAGER_HOST_DIR", "");
    TestAccount empty;
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
    EXPECT_EQ(expected, unset.Path());  // the test binary stands for the host executable
    EXPECT_EQ(expected, empty.Path());
}

TEST_F(AccountSettings, AssignmentCopiesThePath) {
    const std::string otherDir = InDir(root_, "other");
    ASSERT_TRUE(tuc_test::MakeDir(otherDir));
    TestAccount here;
    SetSetting("TUCMANAGER_HOST_DIR", otherDir);
    TestAccount there;
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
    ASSERT_STRNE(here.Path(), there.Path());

    CTucAccount& result = (here = there);
    EXPECT_EQ(&here, &result);
    EXPECT_EQ(InDir(otherDir, "tuclient.ini"), here.Path());
    EXPECT_TRUE(here.PathTailIsZero());
    ASSERT_EQ(1, here.SetAccount("moved"));
    EXPECT_EQ("moved", Stored(InDir(otherDir, "tuclient.ini"), "ACCOUNT", "id"));
    EXPECT_FALSE(FileExists(SettingsPath()));
}

// A directory whose settings path would not fit the 260 bytes: every member fails and
// nothing is written anywhere.
TEST_F(AccountSettings, TooLongPathMakesEveryMemberFail) {
    // hostDir_/ddd...d with a length of 247: with "/tuclient.ini" and the terminator, 261.
    const int fill = 247 - static_cast<int>(hostDir_.size()) - 1;
    if (fill < 1) GTEST_SKIP() << "TMPDIR is too long for this check";
    const std::string longDir =
        InDir(hostDir_, std::string(static_cast<std::size_t>(fill), 'd').c_str());
    ASSERT_EQ(247u, longDir.size());
    ASSERT_TRUE(tuc_test::MakeDir(longDir));
    const std::string farTooLong = InDir(longDir, std::string(100, 'e').c_str());
    for (const std::string& dir : {longDir, farTooLong}) {
        SetSetting("TUCMANAGER_HOST_DIR", dir);
        TestAccount account;
        SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
        EXPECT_EQ('\0', account.Path()[0]);
        EXPECT_TRUE(account.PathTailIsZero());

        EXPECT_EQ(0, account.SetAccount("a"));
        EXPECT_EQ(0, account.SetPassword("p"));
        EXPECT_EQ(0, account.SetAreaCode("1"));
        EXPECT_EQ(0, account.SetCriticalValue(5));
        EXPECT_EQ(0, account.SetAccount(nullptr));

        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetAccount(text, sizeof text));
        EXPECT_EQ('\0', text[0]);
        EXPECT_EQ('#', text[1]);
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetAreaCode(text, sizeof text));
        EXPECT_EQ('\0', text[0]);
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetPassword(text, sizeof text));
        EXPECT_EQ('#', text[0]);  // untouched
        int value = -7;
        EXPECT_EQ(0, account.GetCriticalValue(value));
        EXPECT_EQ(-7, value);
    }
    ASSERT_TRUE(FileExists(longDir));
    EXPECT_TRUE(tuc_test::DirectoryNames(longDir).empty());
    EXPECT_FALSE(FileExists(SettingsPath()));
    EXPECT_FALSE(FileExists("/tuclient.ini"));  // the root of the current drive on Windows
}

TEST_F(AccountSettings, LongestPathThatFitsWorks) {
    // A directory of 246 characters gives a path of 259 and its terminator: exactly 260.
    const int fill = 246 - static_cast<int>(hostDir_.size()) - 1;
    if (fill < 1) GTEST_SKIP() << "TMPDIR is too long for this check";
    const std::string dir =
        InDir(hostDir_, std::string(static_cast<std::size_t>(fill), 'd').c_str());
    ASSERT_TRUE(tuc_test::MakeDir(dir));
    SetSetting("TUCMANAGER_HOST_DIR", dir);
    TestAccount account;
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
    EXPECT_EQ(259u, std::strlen(account.Path()));
    EXPECT_EQ(1, account.SetAccount("fits"));
    EXPECT_EQ("fits", Stored(InDir(dir, "tuclient.ini"), "ACCOUNT", "id"));
}

}  // namespace
}  // namespace account_test
