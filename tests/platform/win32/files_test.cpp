// files_test.cpp - the Win32 layer's file helpers (files.cpp): the length of each kind of
// path, a copy that replaces its target and leaves no temporary, and the store file's
// appending and whole writes; and the profile-string calls without a file (profile.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform_fixture.h"
#include "support/test_dirs.h"

namespace {

namespace platform = tuc::platform;
using tuc_test::Win32Platform;

// ---- Files ----------------------------------------------------------------------------

TEST_F(Win32Platform, FileLengthOfEachKindOfPath) {
    ASSERT_TRUE(tuc_test::WriteFileBytes(root_ + "\\five.dat", std::vector<std::uint8_t>(5)));
    struct Case {
        std::string path;
        platform::FileLookup lookup;
        std::uint64_t length;
    };
    const Case cases[] = {
        {root_ + "\\five.dat", platform::FileLookup::kFound, 5},
        {root_ + "\\missing.dat", platform::FileLookup::kMissing, 0},
        {root_ + "\\no-dir\\missing.dat", platform::FileLookup::kMissing, 0},
        {root_, platform::FileLookup::kFound, 0},              // a directory
        {root_ + "\\*.dat", platform::FileLookup::kError, 0},  // never another file
        {root_ + "\\fiv?.dat", platform::FileLookup::kError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::uint64_t length = 99;
        EXPECT_EQ(c.lookup, platform::FileLength(c.path.c_str(), &length));
        if (c.lookup == platform::FileLookup::kFound) {
            EXPECT_EQ(c.length, length);
        }
    }
}

TEST_F(Win32Platform, CopyReplacesTheTargetAndLeavesNoTemporary) {
    const std::string from = root_ + "\\from.dat";
    const std::string to = hostDir_ + "\\to.dat";
    ASSERT_TRUE(tuc_test::WriteFileBytes(from, {1, 2, 3}));
    ASSERT_TRUE(tuc_test::WriteFileBytes(to, std::vector<std::uint8_t>(3000, 9)));
    EXPECT_TRUE(platform::FileCopy(from.c_str(), to.c_str()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tuc_test::ReadFileBytes(to));
    EXPECT_FALSE(platform::FileCopy((root_ + "\\missing.dat").c_str(), to.c_str()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tuc_test::ReadFileBytes(to));

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((hostDir_ + "\\*").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    std::vector<std::string> names;
    do {
        if (entry.cFileName[0] != '.') names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    EXPECT_EQ(std::vector<std::string>{"to.dat"}, names);
}

TEST_F(Win32Platform, AppendAndWholeWritesOfTheStoreFile) {
    const std::string path = root_ + "\\store.dat";
    const std::vector<std::uint8_t> record(148, 7);
    ASSERT_TRUE(platform::FileWriteWhole(path.c_str(), record.data(), record.size()));
    EXPECT_EQ(record, tuc_test::ReadFileBytes(path));
    ASSERT_TRUE(platform::FileAppendZeros(path.c_str(), 1024));
    std::vector<std::uint8_t> expected = record;
    expected.resize(1172, 0);
    EXPECT_EQ(expected, tuc_test::ReadFileBytes(path));
    // A longer file is emptied and rewritten.
    ASSERT_TRUE(platform::FileWriteWhole(path.c_str(), record.data(), 10));
    EXPECT_EQ(std::vector<std::uint8_t>(10, 7), tuc_test::ReadFileBytes(path));
    EXPECT_FALSE(platform::FileAppendZeros((root_ + "\\missing.dat").c_str(), 1024));
    EXPECT_FALSE(tuc_test::FileExists(root_ + "\\missing.dat"));
}

// ---- Profile strings -------------------------------------------------------------------

TEST_F(Win32Platform, ProfileCallsWithoutAFileNeverReachWinIni) {
    char value[8] = {};
    EXPECT_EQ(3, platform::ProfileGetString("S", "k", "abc", value, sizeof value, nullptr));
    EXPECT_STREQ("abc", value);
    EXPECT_EQ(2, platform::ProfileGetString("S", "k", "abc", value, 3, nullptr));
    EXPECT_STREQ("ab", value);
    EXPECT_EQ(0, platform::ProfileWriteString("S", "k", "v", nullptr));
    EXPECT_EQ(0, platform::ProfileGetString("S", "k", "abc", value, 0, nullptr));
}

}  // namespace
