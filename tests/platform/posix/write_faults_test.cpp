// write_faults_test.cpp - the files that the POSIX layer replaces (the store, its backup, a
// settings file): flushed before they are renamed into place, and kept whole when a chosen
// call of the replacement fails.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TucManagerEx.h"
#include "platform/platform.h"
#include "store/tuc_info.h"
#include "support/files.h"
#include "syscall_faults.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tuc_test::Event;
using tuc_test::Fault;

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
    const auto rename = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        return e.call == "rename" && e.path == target;
    });
    ASSERT_NE(events.end(), rename) << "nothing was renamed onto " << target;
    const ino_t renamed = rename->inode;
    const auto isFlush = [&](const Event& e) {
        return (e.call == "fsync" || e.call == "fdatasync") && e.inode == renamed;
    };
    const auto lastFlush = std::find_if(std::make_reverse_iterator(rename), events.rend(), isFlush);
    ASSERT_NE(events.rend(), lastFlush) << "renamed without a flush";
    const auto writeAfter = std::find_if(lastFlush.base(), rename, [&](const Event& e) {
        return (e.call == "write" || e.call == "pwrite") && e.inode == renamed;
    });
    EXPECT_EQ(rename, writeAfter) << "written after its flush";
    const ino_t directoryInode = InodeOf(directory);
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
        tuc_test::RemoveTree(StorePath());
        if (c.write == Write::kStoreOfTheWrongLength) {
            ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), tuc_test::MarkedBytes(500, 1)));
        } else if (c.write == Write::kBackup) {
            ASSERT_TRUE(
                tuc_test::WriteFileBytes(StorePath(), tuc_test::MarkedBytes(tuc::kStoreSize, 2)));
        } else if (c.write == Write::kSettings) {
            ASSERT_TRUE(tuc_test::WriteFileBytes(settings_, TextBytes("[ACCOUNT]\nid=1\n")));
        }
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
    const char* const calls[] = {"open", "read", "mkstemp", "write", "fsync", "rename"};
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
        fault.path = onStore ? store_ : host_;
        faults.Arm(fault);
        EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());
        faults.Disarm();
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";
        EXPECT_EQ(oldBackup, tuc_test::ReadFileBytes(BackupPath()));
        EXPECT_EQ(std::vector<std::string>{tuc::kBackupFileName}, tuc_test::DirectoryNames(host_));
    }
}

TEST_F(PlatformWriteFaults, AFailedSettingsWriteLeavesTheOldFileAndReportsFailure) {
    const char* const calls[] = {"open", "read", "mkstemp", "write", "fsync", "rename"};
    const std::string oldText = "[ACCOUNT]\nid=1\nname=old\n";
    ASSERT_TRUE(tuc_test::WriteFileBytes(settings_, TextBytes(oldText)));
    const std::vector<std::string> names = {".account.ini.lock", "account.ini"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        tuc_test::SyscallFaults faults;
        Fault fault;
        fault.call = call;
        // Opened and read: the settings file itself; written and renamed: its temporary.
        const bool onFile = std::string(call) == "open" || std::string(call) == "read";
        fault.path = onFile ? settings_ : host_ + "/.account.ini.";
        if (std::string(call) == "rename") fault.path = settings_;
        faults.Arm(fault);
        EXPECT_EQ(0,
                  tuc::platform::ProfileWriteString("ACCOUNT", "name", "new", settings_.c_str()));
        faults.Disarm();
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";
        EXPECT_EQ(TextBytes(oldText), tuc_test::ReadFileBytes(settings_));
        std::vector<std::string> left = tuc_test::DirectoryNames(host_);
        left.erase(std::remove(left.begin(), left.end(), ".account.ini.lock"), left.end());
        EXPECT_EQ(std::vector<std::string>{"account.ini"}, left);
    }
    EXPECT_NE(0, tuc::platform::ProfileWriteString("ACCOUNT", "name", "new", settings_.c_str()));
}

}  // namespace
