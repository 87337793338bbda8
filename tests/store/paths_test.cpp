// paths_test.cpp - the paths a host can ask for: the store file, the backup file and the
// settings file, into buffers of every size that matters, and with the host directory set,
// set with trailing separators, set too long, and unset.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "path_queries.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

using tuc_test::Ask;
using tuc_test::BackupQuery;
using tuc_test::ExpectedPath;
using tuc_test::JoinPath;
using tuc_test::PathQuery;
using tuc_test::SettingsQuery;
using tuc_test::StoreQuery;

class StorePaths : public tuc_test::IsolatedDirs {};

TEST_F(StorePaths, AreTheFilesThatInitBakFileAndTheSettingsUse) {
    EXPECT_EQ(JoinPath(systemDir_, "wevtucinfo.dat"), Ask(StoreQuery()));
    EXPECT_EQ(JoinPath(hostDir_, "wevtucinfohistory.dat"), Ask(BackupQuery()));
    EXPECT_EQ(JoinPath(hostDir_, "tuclient.ini"), Ask(SettingsQuery()));

    CTucManagerEx store;
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(TUCRET_OK, store.BakFile());
    store.fini();
    CTucAccount settings;
    ASSERT_NE(0, settings.SetAccount("bob"));
    for (const PathQuery& query : {StoreQuery(), BackupQuery(), SettingsQuery()}) {
        EXPECT_TRUE(tuc_test::FileExists(Ask(query))) << query.name;
    }
}

TEST_F(StorePaths, BufferThatCannotHoldThePathWholeGetsAnEmptyText) {
    for (const PathQuery& query : {StoreQuery(), BackupQuery(), SettingsQuery()}) {
        SCOPED_TRACE(query.name);
        const std::string path = Ask(query);
        ASSERT_FALSE(path.empty());
        const int length = static_cast<int>(path.size());
        struct Case {
            const char* name;
            int size;
            int result;
            const char* text;  // the buffer afterwards; null: left untouched
        };
        const Case cases[] = {
            {"exact fit", length + 1, length, path.c_str()},
            {"no room for the terminator", length, 0, ""},
            {"one byte", 1, 0, ""},
            {"no bytes", 0, 0, nullptr},
            {"negative size", -1, 0, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            char out[300];
            std::memset(out, 'x', sizeof out);
            out[sizeof out - 1] = '\0';
            EXPECT_EQ(c.result, query.ask(out, c.size));
            if (c.text) {
                EXPECT_STREQ(c.text, out);
            } else {
                EXPECT_EQ('x', out[0]);
            }
        }
        EXPECT_EQ(0, query.ask(nullptr, 260)) << "no buffer";
    }
}

TEST_F(StorePaths, FollowTheHostDirectorySetting) {
    const char separator = tuc::platform::kPathSeparator;
    // directory + separator + "wevtucinfohistory.dat" + terminator == 260 bytes: the longest
    // backup path; the settings file's shorter name fits a directory one byte longer still.
    std::string fits = hostDir_ + separator;
    fits += std::string(260 - 1 - std::strlen("wevtucinfohistory.dat") - 1 - fits.size(), 'h');
    struct Case {
        const char* name;
        std::string setting;
        std::string directory;  // the setting as the library takes it
    };
    const Case cases[] = {
        {"plain", hostDir_, hostDir_},
        {"trailing separators", hostDir_ + separator + separator, hostDir_},
        {"backup path just fits", fits, fits},
        {"backup path one byte too long", fits + "h", fits + "h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tuc_test::SetSetting("TUCMANAGER_HOST_DIR", c.setting);
        for (const PathQuery& query : {BackupQuery(), SettingsQuery()}) {
            EXPECT_EQ(ExpectedPath(c.directory, query), Ask(query)) << query.name;
        }
    }
}

TEST_F(StorePaths, WithoutAHostDirectorySettingLieBesideTheExecutable) {
    tuc_test::RemoveSetting("TUCMANAGER_HOST_DIR");
    const std::string backup = Ask(BackupQuery());
    const std::size_t cut = backup.rfind(tuc::platform::kPathSeparator);
    ASSERT_NE(std::string::npos, cut) << backup;
    const std::string directory = backup.substr(0, cut);
    EXPECT_EQ(JoinPath(directory, "tuclient.ini"), Ask(SettingsQuery()));
    // This test program, with the suffix that executables have on the platform.
    const std::string self = JoinPath(directory, "store_paths_test");
    EXPECT_TRUE(tuc_test::FileExists(self) || tuc_test::FileExists(self + ".exe")) << directory;
}

}  // namespace
