// write_faults_test.cpp - the files that the POSIX layer replaces (the store, its backup, a
// settings file): flushed before they are renamed into place, and kept whole when a chosen
// call of the replacement fails.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TucManagerEx.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "store/tuc_info.h"
#include "support/files.h"
#include "support/posix/group.h"
#include "syscall_faults.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tuc_test::Event;
using tuc_test::Fault;

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Zero stands for "could not be looked up", so a caller comparing inodes gets a mismatch with a
// real file instead of an error.
ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The base SetUp has to run first: it fills host_, from which settings_ is built. Because host_ is
// the canonical directory, settings_ can be compared directly with the paths in recorded events.
class PlatformWriteFaults : public tuc_test::FaultDirs {
protected:
    void SetUp() override {
        FaultDirs::SetUp();
        settings_ = host_ + "/account.ini";
    }

    std::string settings_;
};

// Asserts that the file renamed onto `target` was flushed after its last write and before the
// rename, and that its directory was flushed after it.
void ExpectFlushedBeforeRename(const std::vector<Event>& events, const std::string& target,
                               const std::string& directory) {
    // Rename events carry the new name, so the search is by destination. The comparison is for
    // equality, which is why callers pass canonical paths.
    const auto rename = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        return (e.call == "rename" || e.call == "renameat") && e.path == target;
    });
    ASSERT_NE(events.end(), rename) << "nothing was renamed onto " << target;
    // The temporary was written and flushed under another name. The inode stays the same across a
    // rename, so it ties those earlier events to the file that ended up at the target.
    const ino_t renamed = rename->inode;
    const auto isFlush = [&](const Event& e) {
        return (e.call == "fsync" || e.call == "fdatasync") && e.inode == renamed;
    };
    // Searches backwards from the event just before the rename, which finds the last flush, not
    // the first. With write, fsync, rename at 0, 1, 2 the search starts at 1 and stops there.
    const auto lastFlush = std::find_if(std::make_reverse_iterator(rename), events.rend(), isFlush);
    ASSERT_NE(events.rend(), lastFlush) << "renamed without a flush";
    // base() of a reverse iterator points one past the element found, so the range holds exactly
    // the events between the last flush and the rename. For write, fsync, rename it is empty, and
    // find_if then returns its end, the rename itself.
    const auto writeAfter = std::find_if(lastFlush.base(), rename, [&](const Event& e) {
        return (e.call == "write" || e.call == "pwrite") && e.inode == renamed;
    });
    EXPECT_EQ(rename, writeAfter) << "written after its flush";
    const ino_t directoryInode = InodeOf(directory);
    // Starting at rename + 1 is valid because the assertion above has ruled out end(). A directory
    // flush made before the rename does not count, since it could not cover the new entry.
    EXPECT_TRUE(std::any_of(rename + 1, events.end(), [&](const Event& e) {
        return e.call == "fsync" && e.inode == directoryInode;
    })) << "its directory was not flushed after the rename";
}

TEST_F(PlatformWriteFaults, EveryReplacedFileIsFlushedBeforeItIsRenamedIntoPlace) {
    enum class Write { kNewStore, kStoreOfTheWrongLength, kBackup, kSettings };
    struct Case {
        const char* what;
        Write write;
        const std::string& target;
        const std::string& directory;
    };
    const Case cases[] = {
        {"a new store", Write::kNewStore, store_, system_},
        {"a store of the wrong length", Write::kStoreOfTheWrongLength, store_, system_},
        {"the backup", Write::kBackup, backup_, host_},
        {"a settings file", Write::kSettings, settings_, host_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a store. The new-store case depends on this, as an earlier case
        // leaves one behind.
        tuc_test::RemoveTree(StorePath());
        if (c.write == Write::kStoreOfTheWrongLength) {
            ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), tuc_test::MarkedBytes(500, 1)));
        } else if (c.write == Write::kBackup) {
            ASSERT_TRUE(
                tuc_test::WriteFileBytes(StorePath(), tuc_test::MarkedBytes(tuc::kStoreSize, 2)));
        } else if (c.write == Write::kSettings) {
            ASSERT_TRUE(tuc_test::WriteFileBytes(settings_, TextBytes("[ACCOUNT]\nid=1\n")));
        }
        // Declared before the faults, so it is destroyed after them and its destructor runs with
        // the real calls back in the table. The starting files are also written before recording
        // begins, which keeps their writes out of the events.
        CTucManagerEx store;
        tuc_test::SyscallFaults faults;
        switch (c.write) {
            case Write::kNewStore:
            case Write::kStoreOfTheWrongLength:
                EXPECT_EQ(TUCRET_OK, store.init());
                store.fini();
                break;
            case Write::kBackup:
                EXPECT_EQ(TUCRET_OK, store.BakFile());
                break;
            case Write::kSettings:
                EXPECT_NE(
                    0, tuc::platform::ProfileWriteString("ACCOUNT", "id", "2", settings_.c_str()));
                break;
        }
        ExpectFlushedBeforeRename(faults.events(), c.target, c.directory);
    }
}

TEST_F(PlatformWriteFaults, AFailedBackupLeavesTheOldBackupWhole) {
    const char* const calls[] = {"open", "read", "openat", "write", "fsync", "renameat"};
    // The old backup and the store carry different marks, 5 and 6, so a backup overwritten with
    // the store's content would not compare equal.
    const Bytes oldBackup = tuc_test::MarkedBytes(tuc::kStoreSize, 5);
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), tuc_test::MarkedBytes(tuc::kStoreSize, 6)));
    ASSERT_TRUE(tuc_test::WriteFileBytes(BackupPath(), oldBackup));
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        CTucManagerEx store;
        tuc_test::SyscallFaults faults;
        Fault fault;
        fault.call = call;
        // The store is what is opened and read; the rest happens beside the backup.
        const bool onStore = std::string(call) == "open" || std::string(call) == "read";
        // The temporary, made relative to the backup's directory (not that directory's open).
        const bool onTemporary = std::string(call) == "openat";
        // Faults match by a part of the path. Plain host_ would also match the openat of the
        // directory itself, so the temporary's case uses the beginning of its name, a dot, the
        // backup's name and a dot. For write, fsync and renameat the directory is enough.
        fault.path = onStore       ? store_
                     : onTemporary ? host_ + "/." + tuc::kBackupFileName + "."
                                   : host_;
        // skip and count keep their defaults, so every matching call fails with EIO, including a
        // repeated attempt.
        faults.Arm(fault);
        EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());
        faults.Disarm();
        // Without this check a case could pass because the backup failed for some other reason,
        // with the chosen call not reached.
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";
        EXPECT_EQ(oldBackup, tuc_test::ReadFileBytes(BackupPath()));
        // The listing must hold the backup's name and nothing else, so a leftover temporary fails
        // the case.
        EXPECT_EQ(std::vector<std::string>{tuc::kBackupFileName}, tuc_test::DirectoryNames(host_));
    }
}

// Each call of a settings write that can fail, made to fail: the write reports it with a
// reason, and leaves the old file whole, no temporary behind and no descriptor open. The file is
// ours, one that a link of ours names, or (as root) another user's, whose owner the new file must
// keep.
TEST_F(PlatformWriteFaults, AFailedSettingsWriteLeavesTheOldFileAndReportsFailure) {
    enum class File { kOurs, kLinked, kUsers };
    tuc_test::ThrowawayUser user;
    const std::string linkedDir = tuc_test::CanonicalPath(root_) + "/linked";
    ASSERT_TRUE(tuc_test::MakeDir(linkedDir));
    const std::string linked = linkedDir + "/real.ini";
    const std::string temporary = host_ + "/.account.ini.";
    struct Case {
        const char* what;
        const char* call;
        std::string path;
        File file;
        std::string unless;
    };
    // The lock file's name, .account.ini.lock, also begins with the temporary's prefix,
    // .account.ini., and both are opened with openat. The ".lock" exclusion lets the lock file
    // open, so that the fault lands on the temporary.
    const Case cases[] = {
        {"looking the file up", "fstatat", settings_, File::kOurs, ""},
        {"opening the file", "openat", settings_, File::kOurs, ""},
        {"reading the file", "read", settings_, File::kOurs, ""},
        {"opening the lock file", "openat", host_ + "/.account.ini.lock", File::kOurs, ""},
        {"taking the lock", "flock", host_ + "/.account.ini.lock", File::kOurs, ""},
        {"making the temporary", "openat", temporary, File::kOurs, ".lock"},
        {"writing the temporary", "write", temporary, File::kOurs, ""},
        {"flushing the temporary", "fsync", temporary, File::kOurs, ""},
        {"renaming it into place", "renameat", settings_, File::kOurs, ""},
        {"reading the link", "readlinkat", settings_, File::kLinked, ""},
        {"opening the directory the link names", "openat", linkedDir, File::kLinked, ""},
        {"opening the file the link names", "openat", linked, File::kLinked, ""},
        {"renaming into the place the link names", "renameat", linked, File::kLinked, ""},
        {"keeping the owner of a user's file", "fchown", temporary, File::kUsers, ""},
    };
    const std::string oldText = "[ACCOUNT]\nid=1\nname=old\n";
    // Written before the loop because every case, linked or not, expects to find real.ini in
    // linkedDir.
    ASSERT_TRUE(tuc_test::WriteFileBytes(linked, TextBytes(oldText)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Skips this one case with continue; GTEST_SKIP would return from the whole test and drop
        // the cases after it.
        if (c.file == File::kUsers && !user.made()) {
            std::printf("skipped: %s: %s\n", c.what, user.why().c_str());
            continue;
        }
        // The file whose content must survive. The write is still asked for through settings_,
        // which in the linked cases is a symbolic link to it.
        const std::string& file = c.file == File::kLinked ? linked : settings_;
        ASSERT_TRUE(tuc_test::WriteFileBytes(file, TextBytes(oldText)));
        if (c.file == File::kLinked) {
            // symlink fails when the name already exists, so any settings_ file has to go first.
            // The result is ignored because there is usually nothing to remove.
            unlink(settings_.c_str());
            ASSERT_EQ(0, symlink(linked.c_str(), settings_.c_str()));
        }
        if (c.file == File::kUsers) {
            ASSERT_EQ(0, chown(file.c_str(), user.uid(), user.gid()));
        }
        tuc_test::SyscallFaults faults;
        Fault fault;
        fault.call = c.call;
        fault.path = c.path;
        fault.unless = c.unless;
        // Counted once the replacements are installed, so that just the settings write lies
        // between the two counts.
        const int descriptors = tuc_test::OpenDescriptorCount();
        faults.Arm(fault);
        // Emptied first, so that a reason found afterwards must come from this write and not from
        // an earlier case.
        tuc::ClearLastFailure();
        EXPECT_EQ(0,
                  tuc::platform::ProfileWriteString("ACCOUNT", "name", "new", settings_.c_str()));
        faults.Disarm();
        EXPECT_EQ(descriptors, tuc_test::OpenDescriptorCount()) << "a descriptor was left open";
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";
        char failure[512] = {};
        tuc::FormatLastFailure(failure, sizeof failure);
        EXPECT_STRNE("", failure) << "a failure without a reason";
        EXPECT_EQ(TextBytes(oldText), tuc_test::ReadFileBytes(file));
        // Lock files may stay behind; a temporary may not. The size test keeps size() - 5 from
        // wrapping around, which would make compare throw for a short name. For .account.ini.lock,
        // 17 characters, the last five are compared from position 12 and the name is dropped.
        const auto withoutLocks = [](std::vector<std::string> names) {
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [](const std::string& name) {
                                           return name.size() > 5 &&
                                                  name.compare(name.size() - 5, 5, ".lock") == 0;
                                       }),
                        names.end());
            return names;
        };
        EXPECT_EQ(std::vector<std::string>{"account.ini"},
                  withoutLocks(tuc_test::DirectoryNames(host_)));
        EXPECT_EQ(std::vector<std::string>{"real.ini"},
                  withoutLocks(tuc_test::DirectoryNames(linkedDir)));
        // unlink removes the link, not the file it names, so real.ini remains for the next case.
        ASSERT_EQ(0, unlink(settings_.c_str()));
    }
    // With the faults gone the same write succeeds, which shows that the failures above came from
    // the planned faults and that leftover lock files do not block later writes.
    ASSERT_TRUE(tuc_test::WriteFileBytes(settings_, TextBytes(oldText)));
    EXPECT_NE(0, tuc::platform::ProfileWriteString("ACCOUNT", "name", "new", settings_.c_str()));
}

}  // namespace
