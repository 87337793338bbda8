// planted_files_test.cpp - files that another user put in the library's way: a store or
// a link planted in the system directory, a registration that a share-group member rewrote to
// name a private file of ours. Each is refused, saying why, and never read or written. The
// other users are real throwaway users, acting in child processes of their own. A host directory
// whose owner keeps exchanging it with another while root writes a backup there gets each
// backup whole, in one directory.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Marked() {
    return tuc_test::MarkedBytes(tuc::kStoreSize);
}

// As the user of id args[0] and group args[1]: writes a whole-length store at args[2] that every
// user may write, or of the mode args[3] (octal) when given.
TUC_CHILD(plant_store) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    umask(0);
    const Bytes bytes = Marked();
    const mode_t mode =
        args.size() > 3 ? static_cast<mode_t>(std::stoul(args[3], nullptr, 8)) : 0666;
    const int fd = open(args[2].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return 4;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok ? 0 : 5;
}

// As the user of id args[0] and group args[1]: a symbolic link at args[2] to args[3].
TUC_CHILD(plant_link) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    return symlink(args[3].c_str(), args[2].c_str()) == 0 ? 0 : 4;
}

// The registration's layout (src/platform/posix/mapping.cpp): magic and version, then the
// bound file's device, inode and path.
constexpr off_t kRegistrationDevice = 8;
constexpr off_t kRegistrationInode = 16;
constexpr off_t kRegistrationPath = 24;

// As the user of id args[0] and group args[1], a member of the share group: rewrites the
// registration args[2] to name the file args[3] (device args[4], inode args[5]), holds it live
// as a view would, tells the parent (args[6]) and waits to be killed.
TUC_CHILD(forge_registration) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    const int fd = open(args[2].c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 4;
    const std::uint64_t device = std::stoull(args[4]);
    const std::uint64_t inode = std::stoull(args[5]);
    char path[PATH_MAX] = {};
    std::strncpy(path, args[3].c_str(), sizeof path - 1);
    if (pwrite(fd, &device, sizeof device, kRegistrationDevice) != sizeof device ||
        pwrite(fd, &inode, sizeof inode, kRegistrationInode) != sizeof inode ||
        pwrite(fd, path, sizeof path, kRegistrationPath) != sizeof path || flock(fd, LOCK_SH) != 0)
        return 5;
    tuc_test::Signal::Notify(args[6]);
    tuc_test::WaitForever();
}

// As the user of id args[0] and group args[1]: exchanges the directories args[2] and args[3]
// over and over, telling args[4] after the first exchanges, until killed or a minute has passed.
TUC_CHILD(exchange_directories) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    const time_t end = time(nullptr) + 60;
    for (long n = 0; time(nullptr) < end; ++n) {
        for (int k = 0; k < 100; ++k) {
            if (renameat2(AT_FDCWD, args[2].c_str(), AT_FDCWD, args[3].c_str(), RENAME_EXCHANGE) !=
                0)
                return 4;
        }
        if (n == 0) tuc_test::Signal::Notify(args[4]);
    }
    return 0;
}

class StorePlantedFiles : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        // The other users may pass through the tree, and see nothing else of it.
        ASSERT_EQ(0, chmod(root_.c_str(), 0711));
        privateDir_ = root_ + "/private";
        ASSERT_TRUE(tuc_test::MakeDir(privateDir_));
        victimFile_ = privateDir_ + "/mine.dat";
        ASSERT_TRUE(tuc_test::WriteFileBytes(victimFile_, Marked()));
        ASSERT_EQ(0, chmod(victimFile_.c_str(), 0600));
    }

    // A store user's whole go: init, a grant through the mapping, a backup. The result of init.
    TUCRET_TYPE UseTheStore() {
        tuc::ClearLastFailure();
        CTucManagerEx counter;
        const TUCRET_TYPE result = counter.init();
        char text[512];
        tuc::FormatLastFailure(text, sizeof text);
        failure_ = text;
        if (result == TUCRET_OK) {
            counter.Lock();
            counter.SetCenterValue(555, 9);
            char strategy[] = "written by the victim";
            counter.SetTucStrategy(strategy, sizeof strategy);
            counter.Unlock();
        }
        counter.fini();
        backup_ = counter.BakFile();
        return result;
    }

    std::string privateDir_;  // ours alone
    std::string victimFile_;  // a private file of ours, 1172 bytes
    std::string failure_;     // what tuc_last_error said after init
    int backup_ = 0;          // BakFile's result
};

TEST_F(StorePlantedFiles, APlantedStoreOrLinkIsRefusedAndNeverWritten) {
    tuc_test::ThrowawayUser attacker;
    if (!attacker.made()) GTEST_SKIP() << attacker.why();
    struct Case {
        const char* what;
        mode_t planting;  // the system directory's mode while the store is planted
        mode_t using_;    // and when we use it
        bool link;        // a link to our private file, else a store that every user may write
        bool ourLink;     // the link is ours, not the attacker's
        const char* why;  // in what tuc_last_error says
        const char* storeMode = "666";  // of a planted store
    };
    const Case cases[] = {
        {"another user's store in a world-writable system directory", 0777, 0777, false, false,
         "TUCMANAGER_SYSTEM_DIR"},
        {"another user's link in a sticky world-writable system directory", 01777, 01777, true,
         false, "TUCMANAGER_SYSTEM_DIR"},
        {"another user's store, planted before the directory became ours alone", 0777, 0700, false,
         false, "any user may write it"},
        {"a link of ours to a private file of ours", 0700, 0700, true, true, "symbolic link"},
        // Nobody else may write it, so only its owner tells it from a store of ours.
        {"another user's private store, planted before the directory became ours alone", 0777, 0700,
         false, false, "it belongs to another user", "600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "case" + std::to_string(&c - cases);
        ASSERT_TRUE(FreshStoreDirs(base));
        ASSERT_EQ(0, chmod((root_ + "/" + base).c_str(), 0711));
        ASSERT_EQ(0, chmod(systemDir_.c_str(), c.planting));
        if (c.ourLink) {
            ASSERT_EQ(0, symlink(victimFile_.c_str(), StorePath().c_str()));
        } else if (c.link) {
            ASSERT_EQ(0, tuc_test::RunChildWithSetting(
                             "plant_link", "TUCMANAGER_SHARE_GROUP", nullptr,
                             {std::to_string(attacker.uid()), std::to_string(attacker.gid()),
                              StorePath(), victimFile_}));
        } else {
            ASSERT_EQ(0, tuc_test::RunChildWithSetting(
                             "plant_store", "TUCMANAGER_SHARE_GROUP", nullptr,
                             {std::to_string(attacker.uid()), std::to_string(attacker.gid()),
                              StorePath(), c.storeMode}));
        }
        ASSERT_EQ(0, chmod(systemDir_.c_str(), c.using_));

        EXPECT_NE(TUCRET_OK, UseTheStore());
        EXPECT_NE(std::string::npos, failure_.find(c.why)) << failure_;
        EXPECT_EQ(TUCRET_BACKUP_FAILED, backup_);
        EXPECT_FALSE(tuc_test::FileExists(BackupPath()));
        EXPECT_EQ(Marked(), tuc_test::ReadFileBytes(victimFile_)) << "our own file was written";
        if (!c.link) {
            EXPECT_EQ(Marked(), tuc_test::ReadFileBytes(StorePath()));
        }
        ASSERT_EQ(0, chmod(systemDir_.c_str(), 0700));
    }
}

// The named objects are checked as the store is: a mutex file or a registration that any user
// may write (and so may have rewritten) is refused, never used or written.
TEST_F(StorePlantedFiles, AnObjectFileThatAnyUserMayWriteIsRefused) {
    for (const char* name : {tuc::kMutexName, tuc::kMappingName}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(FreshStoreDirs(std::string("objects-") + name));
        {
            CTucManagerEx counter;  // makes the store and the named objects
            ASSERT_EQ(TUCRET_OK, counter.init());
            counter.fini();
        }
        const std::string object = objectDir_ + "/" + name;
        ASSERT_EQ(0, chmod(object.c_str(), 0666));
        const Bytes before = tuc_test::ReadFileBytes(object);
        tuc::ClearLastFailure();
        if (std::string(name) == tuc::kMutexName) {
            tuc::platform::StoreLockHandle mutex =
                tuc::platform::StoreLockOpen(tuc::kMutexName, tuc::platform::kSettingsDirectories);
            EXPECT_EQ(nullptr, mutex);
            if (mutex) tuc::platform::StoreLockClose(mutex);
            char text[512];
            tuc::FormatLastFailure(text, sizeof text);
            failure_ = text;
        } else {
            EXPECT_NE(TUCRET_OK, UseTheStore());
        }
        EXPECT_NE(std::string::npos, failure_.find("any user may write it")) << failure_;
        EXPECT_EQ(before, tuc_test::ReadFileBytes(object));
    }
}

// A member of the share group rewrites the group-writable registration to name a private
// file of ours and holds it live: our next init maps nothing, and the file keeps its bytes.
TEST_F(StorePlantedFiles, ARegistrationNamingAFileThatIsNotASharedStoreIsRefused) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::ThrowawayUser member(group.name());
    if (!member.made()) GTEST_SKIP() << member.why();
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
    {
        CTucManagerEx counter;  // makes the store, the objects and the registration
        ASSERT_EQ(TUCRET_OK, counter.init());
        counter.fini();
    }
    struct stat st;
    ASSERT_EQ(0, stat(victimFile_.c_str(), &st));
    tuc_test::Signal held;
    const pid_t forger = tuc_test::SpawnChild(
        "forge_registration",
        {std::to_string(member.uid()), std::to_string(member.gid()),
         objectDir_ + "/" + tuc::kMappingName, victimFile_, std::to_string(st.st_dev),
         std::to_string(st.st_ino), held.WriteEnd()});
    ASSERT_GT(forger, 0);
    ASSERT_TRUE(held.Wait(10000)) << "the forger did not get as far as holding it";

    EXPECT_NE(TUCRET_OK, UseTheStore());
    EXPECT_NE(std::string::npos, failure_.find("TUCMANAGER_SHARE_GROUP")) << failure_;
    EXPECT_NE(std::string::npos, failure_.find(victimFile_)) << failure_;
    EXPECT_EQ(Marked(), tuc_test::ReadFileBytes(victimFile_)) << "our own file was written";
    tuc_test::KillChild(forger);
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
}

// A user who keeps exchanging their host directory with another of theirs while root writes
// backups into it: each backup is made, written and put in place in one directory, so every
// one is made and none leaves a temporary behind in either.
TEST_F(StorePlantedFiles, AHostDirectoryExchangedDuringABackupGetsItWholeInOneOfThem) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string home = root_ + "/home";
    const std::string hostDir = home + "/host";
    const std::string otherDir = home + "/other";
    for (const std::string& directory : {home, hostDir, otherDir}) {
        ASSERT_TRUE(tuc_test::MakeDir(directory)) << directory;
        ASSERT_EQ(0, chown(directory.c_str(), user.uid(), user.gid())) << directory;
        ASSERT_EQ(0, chmod(directory.c_str(), 0755)) << directory;
    }
    tuc_test::SetSetting("TUCMANAGER_HOST_DIR", hostDir);
    {
        CTucManagerEx counter;  // a store to back up
        ASSERT_EQ(TUCRET_OK, counter.init());
        counter.fini();
    }
    const Bytes store = tuc_test::ReadFileBytes(StorePath());
    ASSERT_EQ(tuc::kStoreSize, store.size());

    tuc_test::Signal exchanging;
    const pid_t swapper = tuc_test::SpawnChild(
        "exchange_directories", {std::to_string(user.uid()), std::to_string(user.gid()), hostDir,
                                 otherDir, exchanging.WriteEnd()});
    ASSERT_GT(swapper, 0);
    if (!exchanging.Wait(10000)) {
        tuc_test::KillChild(swapper);
        FAIL() << "the directories were not exchanged within 10 s";
    }
    int made = 0;
    int failed = 0;
    std::string failure;
    CTucManagerEx counter;
    const time_t end = time(nullptr) + 20;
    for (int k = 0; k < 2000 && time(nullptr) < end; ++k) {
        tuc::ClearLastFailure();
        if (counter.BakFile() == TUCRET_OK) {
            ++made;
        } else if (++failed == 1) {
            char text[512];
            tuc::FormatLastFailure(text, sizeof text);
            failure = text;
        }
    }
    int code = 0;
    const bool ended = tuc_test::PollChild(swapper, &code);
    if (!ended) tuc_test::KillChild(swapper);
    EXPECT_FALSE(ended) << "the directories stopped being exchanged (exit " << code << ")";
    EXPECT_EQ(0, failed) << "of " << made + failed << " backups; the first: " << failure;
    for (const std::string& directory : {hostDir, otherDir}) {
        SCOPED_TRACE(directory);
        for (const std::string& name : tuc_test::DirectoryNames(directory)) {
            EXPECT_EQ(tuc::kBackupFileName, name) << "a temporary was left behind";
            if (name == tuc::kBackupFileName) {
                EXPECT_EQ(store, tuc_test::ReadFileBytes(directory + "/" + name));
            }
        }
    }
    tuc_test::SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
}

}  // namespace
