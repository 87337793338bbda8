// paths_test.cpp - the store path under the TUCMANAGER_SYSTEM_DIR setting, which only
// POSIX builds have (Windows keeps the store in its one system directory).
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "store/path_queries.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

using tuc_test::Ask;
using tuc_test::ExpectedPath;
using tuc_test::StoreQuery;

class StorePathsPosix : public tuc_test::IsolatedDirs {};

TEST_F(StorePathsPosix, FollowTheSystemDirectorySetting) {
    const std::string plainFile = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(plainFile, {'x'}));
    // directory + '/' + "wevtucinfo.dat" + terminator == 260 bytes
    std::string fits = root_ + "/";
    fits += std::string(260 - 1 - std::strlen("wevtucinfo.dat") - 1 - fits.size(), 's');
    struct Case {
        const char* name;
        std::string setting;
        std::string expected;
    };
    const Case cases[] = {
        {"trailing separators", systemDir_ + "//", ExpectedPath(systemDir_, StoreQuery())},
        {"made on first use", root_ + "/new-system",
         ExpectedPath(root_ + "/new-system", StoreQuery())},
        {"just fits", fits, ExpectedPath(fits, StoreQuery())},
        {"one byte too long", fits + "s", ""},
        {"cannot be made", plainFile + "/system", ""},
        // Relative to each process's working directory, it would split one counter in many.
        {"relative", "relative-system", ""},
        {"relative, dot first", "./system", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", c.setting);
        EXPECT_EQ(c.expected, Ask(StoreQuery()));
    }
    // Refused, not made: nothing appears in the working directory.
    EXPECT_NE(0, access("relative-system", F_OK));
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", "relative-system");
    CTucManagerEx store;
    EXPECT_EQ(TUCRET_OPEN_FILE, store.init());
    store.fini();
    EXPECT_NE(0, access("relative-system", F_OK));
}

}  // namespace
