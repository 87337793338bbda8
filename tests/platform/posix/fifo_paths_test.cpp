// fifo_paths_test.cpp - a FIFO where the library expects a regular file (the store file, the
// settings file) is refused or read as absent at once; nothing waits for a peer that never
// comes. Each use runs in a child that is killed if it has not ended in time.
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/test_dirs.h"

namespace {

// Each child ends 0 when the library answered as it should, 1 when it answered otherwise.
TUC_CHILD(backup_from_fifo) {
    (void)args;
    CTucManagerEx counter;
    return counter.BakFile() == TUCRET_BACKUP_FAILED ? 0 : 1;
}

TUC_CHILD(read_settings_from_fifo) {
    (void)args;
    CTucAccount account;
    char id[64];
    std::memset(id, '#', sizeof id);
    int value = 0;
    return account.GetAccount(id, sizeof id) == 0 && id[0] == '\0' &&
                   account.GetCriticalValue(value) == 1 && value == 100
               ? 0
               : 1;
}

TUC_CHILD(write_settings_to_fifo) {
    (void)args;
    CTucAccount account;
    return account.SetAccount("4711") == 0 ? 0 : 1;
}

class PlatformFifoPaths : public tuc_test::IsolatedDirs {};

TEST_F(PlatformFifoPaths, AFifoInAFilesPlaceIsAnsweredAtOnce) {
    struct Case {
        const char* what;
        const char* child;
        std::string fifo;
    };
    const Case cases[] = {
        {"backup of a store that became a FIFO", "backup_from_fifo", StorePath()},
        {"settings read from a FIFO: as if there were no file", "read_settings_from_fifo",
         hostDir_ + "/tuclient.ini"},
        {"settings written to a FIFO: refused", "write_settings_to_fifo",
         hostDir_ + "/tuclient.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, mkfifo(c.fifo.c_str(), 0600));
        const pid_t child = tuc_test::SpawnChild(c.child);
        ASSERT_GT(child, 0);
        // Generous: it tells blocked from slow.
        const int status = tuc_test::WaitChildFor(child, 10000);
        if (status == -1) {
            tuc_test::KillChild(child);
            ADD_FAILURE() << "still blocked after 10 s";
        } else {
            EXPECT_EQ(0, status);
        }
        struct stat st;
        ASSERT_EQ(0, lstat(c.fifo.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left in its place";
        ASSERT_EQ(0, unlink(c.fifo.c_str()));
    }
}

}  // namespace
