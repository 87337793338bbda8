// full_disk_test.cpp - a file system without a free block: every file the library maps (the
// named mutex, the store) gets its space before anything is stored through the mapping, so a
// full disk is a refusal, never a SIGBUS, and leaves no temporary behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "platform/syscalls.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/posix/tmpfs.h"
#include "support/test_dirs.h"

namespace {

namespace syscall = tuc::platform::syscall;
using tuc_test::DirectoryNames;

// The exit statuses of the child that works on the full file system.
constexpr int kRefused = 0;           // the library said no, for the reason it was meant to
constexpr int kAccepted = 2;          // it went on as if there were space (and survived)
constexpr int kRefusedElsewhere = 3;  // it said no, but for another reason (printed)

// Exits kRefused when the recorded failure holds args[0] (any failure when there is none),
// kRefusedElsewhere otherwise.
int Refused(const std::vector<std::string>& args) {
    char text[1024] = {};
    tuc::FormatLastFailure(text, sizeof text);
    if (args.empty() || std::strstr(text, args[0].c_str())) return kRefused;
    std::fprintf(stderr, "refused, but not for \"%s\": %s\n", args[0].c_str(), text);
    return kRefusedElsewhere;
}

// Makes the mutex, then maps the store and stores a grant through the mapping: the two places
// where a mapped page without a block behind it would fault. Without args only makes the store
// and its files.
TUC_CHILD(use_full_disk) {
    tuc::platform::StoreLockHandle mutex =
        tuc::platform::StoreLockOpen(tuc::kMutexName, tuc::platform::kSettingsDirectories);
    CTucManagerEx counter;
    if (!mutex) return Refused(args);
    if (counter.init() != TUCRET_OK) return Refused(args);
    if (args.empty()) {
        counter.fini();
        return kRefused;
    }
    counter.Lock();
    counter.SetCenterValue(1000, 7);
    counter.Unlock();
    counter.fini();
    return kAccepted;
}

class PlatformFullDisk : public tuc_test::IsolatedDirs {
protected:
    // The temporaries the library makes beside its files in `directory`: hidden names that end
    // in a dot and mkstemp's six characters.
    static std::vector<std::string> Temporaries(const std::string& directory) {
        std::vector<std::string> found;
        for (const std::string& name : DirectoryNames(directory)) {
            const std::string::size_type dot = name.rfind('.');
            if (name[0] == '.' && dot != 0 && name.size() - dot == 7) found.push_back(name);
        }
        return found;
    }
};

TEST_F(PlatformFullDisk, AMappedFileOnAFullFileSystemIsRefusedWithoutAFault) {
    struct Case {
        const char* what;
        bool objectsOnFullDisk;  // else the store (a sparse file) is there
        const char* why;         // in the refusal
    };
    const Case cases[] = {
        {"the mutex made on a full file system", true, "No space left on device"},
        // Its binding beside it is written before the disk fills, so that what refuses it is
        // the reservation of the store's own space.
        {"a store file with holes on a full file system", false,
         "reserving disk space for the store file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mountPoint = root_ + "/full-" + std::to_string(&c - cases);
        ASSERT_TRUE(tuc_test::MakeDir(mountPoint));
        tuc_test::SmallTmpfs disk(mountPoint, 64 * 1024);
        if (!disk.made()) GTEST_SKIP() << disk.why();
        const std::string dir = mountPoint + (c.objectsOnFullDisk ? "/objects" : "/system");
        ASSERT_TRUE(tuc_test::MakeDir(dir));
        tuc_test::SetSetting(
            c.objectsOnFullDisk ? "TUCMANAGER_OBJECT_DIR" : "TUCMANAGER_SYSTEM_DIR", dir);
        if (!c.objectsOnFullDisk) {
            const pid_t maker = tuc_test::SpawnChild("use_full_disk");
            ASSERT_EQ(kRefused, tuc_test::WaitChild(maker)) << "the store could not be made";
            // A whole-length store made by hand with truncate: no block behind it.
            ASSERT_EQ(0, unlink((dir + "/" + tuc::kStoreFileName).c_str()));
            const int fd = open((dir + "/" + tuc::kStoreFileName).c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(0, ftruncate(fd, tuc::kStoreSize));
            close(fd);
        }
        ASSERT_TRUE(disk.Fill());

        const pid_t child = tuc_test::SpawnChild("use_full_disk", {c.why});
        ASSERT_GT(child, 0);
        EXPECT_EQ(kRefused, tuc_test::WaitChild(child))
            << "the child ends with 128 + the signal that killed it (SIGBUS: 135), or 3 when "
               "refused for another reason";
        EXPECT_TRUE(Temporaries(dir).empty()) << Temporaries(dir).front();
        if (!c.objectsOnFullDisk) {
            EXPECT_EQ(tuc::kStoreSize,
                      tuc_test::ReadFileBytes(dir + "/" + tuc::kStoreFileName).size());
        }
    }
}

// The same refusal where the space cannot be had for another reason, through the system-call
// table: nothing mapped, the reason recorded, no temporary left.
int RefuseSpace(int, off_t, off_t) {
    return ENOSPC;
}

TEST_F(PlatformFullDisk, SpaceThatCannotBeReservedIsARecordedRefusal) {
    {
        CTucManagerEx counter;
        ASSERT_EQ(TUCRET_OK, counter.init());  // the store and its files, written for real
        counter.fini();
    }
    // A whole-length store made by hand with truncate: its space is what the view reserves
    // (one whose blocks hold all its bytes has nothing to reserve).
    ASSERT_EQ(0, unlink(StorePath().c_str()));
    const int fd = open(StorePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, tuc::kStoreSize));
    close(fd);
    // Made before the space runs out: the mutex is made afresh by the first user of a file that
    // nobody holds, and init never goes on without it.
    CTucManagerEx counter;
    ASSERT_TRUE(
        syscall::Override("posix_fallocate", reinterpret_cast<syscall::Function>(&RefuseSpace)));
    tuc::ClearLastFailure();
    EXPECT_EQ(nullptr,
              tuc::platform::StoreLockOpen("another_mutex", tuc::platform::kSettingsDirectories));
    EXPECT_TRUE(Temporaries(objectDir_).empty());

    EXPECT_EQ(TUCRET_MAP_VIEW, counter.init());
    char text[256];
    tuc::FormatLastFailure(text, sizeof text);
    EXPECT_NE(nullptr, std::strstr(text, "reserving disk space")) << text;
    syscall::RestoreAll();
    EXPECT_EQ(TUCRET_OK, counter.init());
    counter.fini();
}

}  // namespace
