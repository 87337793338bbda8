// lifecycle_test.cpp - what the store's lifecycle means where only POSIX has it: a
// mapped file that can be removed or cut, a system directory of the test's own, modes and the
// share group of the files, and the object directory with its mutex file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "store/lifecycle_fixture.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

using store_test::Bytes;
using store_test::StoreLifecycle;

using tuc_test::LastError;

// A live host: records the grant of 1 000 000 (id 5) and the strategy "live", signals args[0],
// and draws 1 at a time under the lock until the gate args[1] opens. Exits 0 when its record
// still holds its grant and strategy then, 4 when it was blanked under it.
TUC_CHILD(lifecycle_drawing_host) {
    StoreProbe host;
    if (host.init() != TUCRET_OK) return 2;
    host.Lock();
    host.SetCenterValue(1000000, 5);
    host.SetTucStrategy("live", 5);
    host.Unlock();
    tuc_test::Signal::Notify(args.at(0));
    struct pollfd stop = {std::atoi(args.at(1).c_str()), POLLIN, 0};
    for (long draws = 0; draws % 1000 != 0 || poll(&stop, 1, 0) != 1; ++draws) {
        host.Lock();
        host.DecreaseValue(1);
        host.Unlock();
    }
    const bool kept =
        host.info()->nCenterId == 5 && std::strcmp(host.info()->szStrategy, "live") == 0;
    host.fini();
    return kept ? 0 : 4;
}

TEST_F(StoreLifecycle, SecondInitDoesNotLookAtTheFile) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    TUC_INFO* record = store.info();
    ASSERT_EQ(0, unlink(StorePath().c_str()));
    EXPECT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(record, store.info());
    EXPECT_FALSE(tuc_test::FileExists(StorePath()));
    store.fini();
}

TEST_F(StoreLifecycle, ALiveMappingShorterThanTheRecordIsRefused) {
    StoreProbe holder;
    ASSERT_EQ(TUCRET_OK, holder.init());
    // Cut by hand under a live mapping; the holder must not touch its view now.
    ASSERT_EQ(0, truncate(StorePath().c_str(), 100));
    StoreProbe late;
    EXPECT_EQ(TUCRET_MAP_VIEW, late.LoadParaminfo(StorePath().c_str()));
    EXPECT_FALSE(late.initialised());
    holder.FileFini();
    holder.LockFini();
}

TEST_F(StoreLifecycle, UnusableSystemDirectoryIsAnOpenFileFailure) {
    const std::string longDirectory = root_ + "/" + std::string(250, 'd');
    const std::string notADirectory = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(notADirectory, Bytes{1}));
    for (const std::string& directory : {longDirectory, notADirectory}) {
        SCOPED_TRACE(directory);
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", directory);
        StoreProbe store;
        EXPECT_EQ(TUCRET_OPEN_FILE, store.init());
        EXPECT_FALSE(store.initialised());
        store.fini();
    }
}

TEST_F(StoreLifecycle, PathThatJustFitsIsUsed) {
    // directory + '/' + "wevtucinfo.dat" + terminator == 260 bytes
    const std::size_t room = 260 - 1 - std::strlen("wevtucinfo.dat") - 1;
    std::string directory = root_ + "/";
    directory += std::string(room - directory.size(), 'f');
    ASSERT_EQ(room, directory.size());
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", directory);
    StoreProbe store;
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
    EXPECT_TRUE(tuc_test::FileExists(directory + "/wevtucinfo.dat"));
}

TEST_F(StoreLifecycle, StoreAndObjectsAreForTheOwnerOnly) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    struct stat st;
    ASSERT_EQ(0, stat(StorePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    for (const char* name : {"WEV_TUC_MANAGER_MUTEX_", "WevTUCINFO_REG_SERVICE"}) {
        ASSERT_EQ(0, stat((objectDir_ + "/" + name).c_str(), &st)) << name;
        EXPECT_EQ(0600u, st.st_mode & 0777) << name;
    }
    ASSERT_EQ(0, stat(objectDir_.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    store.fini();
}

// A file of a shared store and the mode it must have.
struct SharedFile {
    std::string path;
    mode_t mode;
};

// The share group, named or numbered, owns the store, the object directory (setgid, so that
// what is made in it later is the group's too) and every object, each open to that group. A
// group of its own, not the test's, so that a file that merely kept its creator's group fails.
// The setup guard's lock file is checked by the test after this one.
TEST_F(StoreLifecycle, ShareGroupWidensAccessToThatGroup) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    ASSERT_NE(getegid(), group.gid());
    const std::string guardLock = std::string(tuc::kMappingName) + ".lock";
    for (const std::string& setting : {group.name(), std::to_string(group.gid())}) {
        SCOPED_TRACE("TUCMANAGER_SHARE_GROUP=" + setting);
        ASSERT_TRUE(FreshStoreDirs("shared-" + setting));
        tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", setting);
        StoreProbe store;
        const TUCRET_TYPE result = store.init();
        tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
        ASSERT_EQ(TUCRET_OK, result);
        std::vector<SharedFile> expected = {{StorePath(), 0660}, {objectDir_, 02770}};
        const std::vector<std::string> objects = tuc_test::DirectoryNames(objectDir_);
        EXPECT_FALSE(objects.empty());
        for (const std::string& name : objects) {
            if (name != guardLock) expected.push_back({objectDir_ + "/" + name, 0660});
        }
        for (const SharedFile& e : expected) {
            struct stat st;
            ASSERT_EQ(0, lstat(e.path.c_str(), &st)) << e.path;
            EXPECT_EQ(e.mode, st.st_mode & 07777) << e.path;
            EXPECT_EQ(group.gid(), st.st_gid) << e.path;
        }
        store.fini();
    }
}

TEST_F(StoreLifecycle, SetupGuardLockFileIsOpenToTheShareGroup) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
    ASSERT_EQ(TUCRET_OK, result);
    struct stat st;
    const std::string path = objectDir_ + "/" + tuc::kMappingName + ".lock";
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    EXPECT_EQ(group.gid(), st.st_gid);
    store.fini();
}

// An object directory that others may write is refused; one that its group may write only when
// that group is the share group.
TEST_F(StoreLifecycle, ObjectDirectoryOthersCanWriteIsRefused) {
    const struct {
        const char* name;
        mode_t mode;
        bool shared;
        bool accepted;
    } cases[] = {
        {"anyone may write", 0777, false, false},
        {"anyone may write, with a share group", 0777, true, false},
        {"the group may write, without a share group", 0770, false, false},
        {"the group may write, and it is the share group", 0770, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("mode-") + std::to_string(&c - cases)));
        ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0700));
        ASSERT_EQ(0, chmod(objectDir_.c_str(), c.mode));
        if (c.shared) tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", std::to_string(getegid()));
        StoreProbe store;
        EXPECT_EQ(c.accepted, store.mutex() != nullptr);
        const TUCRET_TYPE result = store.init();
        tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
        EXPECT_EQ(c.accepted, result == TUCRET_OK) << result;
        store.fini();
    }
}

// Something that is no mutex file and cannot be replaced by one stands in its place: init
// refuses, maps nothing and leaves the store alone, and works once the mutex can be made.
TEST_F(StoreLifecycle, InitRefusesWhenTheMutexCannotBeMade) {
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0700));
    const std::string mutexPath = objectDir_ + "/WEV_TUC_MANAGER_MUTEX_";
    ASSERT_EQ(0, mkdir(mutexPath.c_str(), 0700));
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    EXPECT_FALSE(store.initialised());
    EXPECT_EQ(nullptr, store.info());
    EXPECT_FALSE(tuc_test::FileExists(StorePath()));
    int state = -1;
    EXPECT_EQ(TUCRET_NOT_INITIALISED, store.GetCountState(state));

    ASSERT_EQ(0, rmdir(mutexPath.c_str()));
    EXPECT_EQ(TUCRET_OK, store.init());
    EXPECT_NE(nullptr, store.mutex());
    store.fini();
}

TEST_F(StoreLifecycle, DamagedMutexFileIsReplaced) {
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0700));
    ASSERT_TRUE(tuc_test::WriteFileBytes(objectDir_ + "/WEV_TUC_MANAGER_MUTEX_",
                                         tuc_test::MarkedBytes(16)));
    StoreProbe store;
    ASSERT_NE(nullptr, store.mutex());
    store.Lock();
    store.Lock();
    store.Unlock();
    store.Unlock();
    store.fini();
}

}  // namespace

namespace {

// The store's file damaged by hand under a live host. While the file at the store's path is
// the live one and holds the whole record, the next init gives it its length back (cut or
// lengthened) and maps the live record; otherwise it is refused with a reason. Never is a
// blank store put in its place.
TEST_F(StoreLifecycle, ADamagedStoreUnderALiveHostIsMendedOrRefusedNeverBlanked) {
    enum class Damage { kCutAboveTheRecord, kCutBelowTheRecord, kLengthened, kReplaced, kRemoved };
    const struct {
        const char* what;
        Damage damage;
        const char* reason;  // in the refusal; null: mended
        off_t length = 0;    // for a cut or a lengthening
    } cases[] = {
        {"cut to 500 bytes", Damage::kCutAboveTheRecord, nullptr, 500},
        {"cut to 100 bytes", Damage::kCutBelowTheRecord, "cut to 100 bytes", 100},
        {"lengthened by a byte", Damage::kLengthened, nullptr, 1173},
        {"lengthened to 4096 bytes", Damage::kLengthened, nullptr, 4096},
        {"lengthened to 3 pages", Damage::kLengthened, nullptr, 3 * 4096},
        {"another file moved over it", Damage::kReplaced, "another file was put in its place"},
        {"removed", Damage::kRemoved, "it was removed while processes use it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(FreshStoreDirs(std::string("damaged-") + std::to_string(&c - cases)));
        tuc_test::Gate stop;
        tuc_test::Signal ready;
        const pid_t host =
            tuc_test::SpawnChild("lifecycle_drawing_host", {ready.WriteEnd(), stop.ReadEnd()});
        ASSERT_TRUE(ready.Wait(10000)) << "the host never mapped the store";
        const Bytes other = tuc_test::MarkedBytes(tuc::kStoreSize);
        switch (c.damage) {
            case Damage::kCutAboveTheRecord:
            case Damage::kCutBelowTheRecord:
            case Damage::kLengthened:
                ASSERT_EQ(0, truncate(StorePath().c_str(), c.length));
                break;
            case Damage::kReplaced: {
                const std::string moved = systemDir_ + "/other.dat";
                ASSERT_TRUE(tuc_test::WriteFileBytes(moved, other));
                ASSERT_EQ(0, chmod(moved.c_str(), 0600));
                ASSERT_EQ(0, rename(moved.c_str(), StorePath().c_str()));
                break;
            }
            case Damage::kRemoved:
                ASSERT_EQ(0, unlink(StorePath().c_str()));
                break;
        }
        {
            StoreProbe late;
            tuc::ClearLastFailure();
            const TUCRET_TYPE result = late.init();
            if (!c.reason) {
                ASSERT_EQ(TUCRET_OK, result) << LastError();
                EXPECT_EQ(5, late.info()->nCenterId);
                EXPECT_STREQ("live", late.info()->szStrategy);
                EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
            } else {
                EXPECT_NE(TUCRET_OK, result);
                const std::string text = LastError();
                EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
                EXPECT_NE(std::string::npos, text.find(StorePath())) << text;
            }
            late.fini();
        }
        // What was at the store's path is as the damage left it: no new store in its place.
        switch (c.damage) {
            case Damage::kCutBelowTheRecord:
                EXPECT_EQ(100u, tuc_test::ReadFileBytes(StorePath()).size());
                break;
            case Damage::kReplaced:
                EXPECT_EQ(other, tuc_test::ReadFileBytes(StorePath()));
                break;
            case Damage::kRemoved:
                EXPECT_FALSE(tuc_test::FileExists(StorePath()));
                break;
            case Damage::kCutAboveTheRecord:
            case Damage::kLengthened:
                break;
        }
        stop.Open();
        EXPECT_EQ(0, tuc_test::WaitChild(host))
            << "4: its record was blanked; 128 + the signal that ended it (SIGBUS: 135)";
        if (!c.reason) {
            // Mended in place: the file keeps the record once nobody maps it.
            StoreProbe after;
            ASSERT_EQ(TUCRET_OK, after.init()) << LastError();
            EXPECT_EQ(5, after.info()->nCenterId);
            after.fini();
        }
    }
}

}  // namespace

namespace {

// A file that must be there and is not is a refusal like any other: it says which file.
TEST_F(StoreLifecycle, AMissingFileIsARefusalThatSaysWhy) {
    const std::string missing = root_ + "/missing.dat";
    const struct {
        const char* what;
        std::function<int()> call;
        int result;
        std::string path;
    } cases[] = {
        {"a backup with no store", [] { return CTucManagerEx().BakFile(); }, TUCRET_BACKUP_FAILED,
         StorePath()},
        {"a mapping over a missing file",
         [&] {
             StoreProbe store;
             const int result = store.LoadParaminfo(missing.c_str());
             store.fini();
             return result;
         },
         TUCRET_OPEN_FILE, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tuc::ClearLastFailure();
        EXPECT_EQ(c.result, c.call());
        const std::string text = LastError();
        EXPECT_NE(std::string::npos, text.find(c.path + ": " + std::strerror(ENOENT))) << text;
    }
}

}  // namespace
