// dead_temps_test.cpp - a backup copy removes the temporaries beside the backup that writers
// which have ended left behind ("~tuc<process id><count>.tmp" in hex), and leaves those of live
// processes alone. The writers are real processes: one that has ended and one that waits.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

namespace platform = tuc::platform;

TUC_CHILD(temp_owner_waits) {
    (void)args;
    tuc_test::WaitForever();
}

TUC_CHILD(temp_owner_ends) {
    (void)args;
    return 0;
}

class PlatformDeadTemps : public tuc_test::IsolatedDirs {};

TEST_F(PlatformDeadTemps, ABackupRemovesOnlyTheTemporariesOfEndedWriters) {
    const std::string source = root_ + "\\source.dat";
    const std::string backup = hostDir_ + "\\wevtucinfohistory.dat";
    ASSERT_TRUE(tuc_test::WriteFileBytes(source, std::vector<std::uint8_t>(1172, 5)));

    const pid_t ended = tuc_test::SpawnChild("temp_owner_ends");
    ASSERT_GT(ended, 0);
    ASSERT_EQ(0, tuc_test::WaitChild(ended));
    const pid_t live = tuc_test::SpawnChild("temp_owner_waits");
    ASSERT_GT(live, 0);
    const auto tempOf = [this](pid_t owner) {
        char name[32];
        std::snprintf(name, sizeof name, "~tuc%08lx0001.tmp", static_cast<unsigned long>(owner));
        return hostDir_ + "\\" + name;
    };
    const std::string endedTemp = tempOf(ended);
    const std::string liveTemp = tempOf(live);
    const std::string otherFile = hostDir_ + "\\~tucnotes.tmp";  // not a temporary of ours
    for (const std::string& path : {endedTemp, liveTemp, otherFile})
        ASSERT_TRUE(tuc_test::WriteText(path, "left behind"));

    EXPECT_TRUE(platform::FileCopy(source.c_str(), backup.c_str()));
    EXPECT_FALSE(tuc_test::FileExists(endedTemp));
    EXPECT_TRUE(tuc_test::FileExists(liveTemp));
    EXPECT_TRUE(tuc_test::FileExists(otherFile));

    tuc_test::KillChild(live);
    EXPECT_TRUE(platform::FileCopy(source.c_str(), backup.c_str()));
    EXPECT_FALSE(tuc_test::FileExists(liveTemp));
    EXPECT_TRUE(tuc_test::FileExists(otherFile));
}

}  // namespace
