// lifecycle_posix_test.cpp - what the store's lifecycle means where only POSIX has it: a
// mapped file that can be removed or cut, a system directory of the test's own, modes and the
// share group of the files, and the object directory with its mutex file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lifecycle_fixture.h"
#include "store_probe.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

using store_test::Bytes;
using store_test::Pattern;
using store_test::StoreLifecycle;

TEST_F(StoreLifecycle, SecondInitDoesNotLookAtTheFile) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    TUC_INFO* record = store.info();
    // POSIX unlink takes away only the name; the mapping and the record pointer taken above stay
    // valid. A second init that opened the path again would bring the file back or map another
    // record, and the checks below catch either.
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
    // The 100 bytes left are fewer than the record's 148, so this object has to be turned away
    // instead of being given a view that runs past the end of the file.
    StoreProbe late;
    EXPECT_EQ(TUCRET_MAP_VIEW, late.LoadParaminfo(StorePath().c_str()));
    EXPECT_FALSE(late.initialised());
    holder.FileFini();
    holder.LockFini();
}

TEST_F(StoreLifecycle, UnusableSystemDirectoryIsAnOpenFileFailure) {
    // Too long whatever root_ is: 1 + 250 for this part, 1 + 14 for the slash and file name and 1
    // for the terminator make 267, over the 260 bytes a path may take.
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
    // room is 260 - 1 - 14 - 1 = 244. With a root_ of 20 characters the prefix is 21 long and 223
    // fillers follow. root_ must stay shorter than room, or the unsigned subtraction wraps.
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

TEST_F(StoreLifecycle, ShareGroupWidensAccessToThatGroup) {
    // The process's own group, because an unprivileged process may give a file only to a group it
    // belongs to.
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", std::to_string(getegid()));
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    // Removed before the first ASSERT, which returns from the test on failure and would leave the
    // setting behind.
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
    ASSERT_EQ(TUCRET_OK, result);
    struct stat st;
    ASSERT_EQ(0, stat(StorePath().c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    EXPECT_EQ(getegid(), st.st_gid);
    ASSERT_EQ(0, stat((objectDir_ + "/WEV_TUC_MANAGER_MUTEX_").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    store.fini();
}

TEST_F(StoreLifecycle, ObjectDirectoryOthersCanWriteIsRefused) {
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0777));
    // mkdir's mode is reduced by the umask (0777 becomes 0755 under 022), so chmod sets the write
    // bit for others that this test depends on.
    ASSERT_EQ(0, chmod(objectDir_.c_str(), 0777));
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    EXPECT_NE(TUCRET_OK, store.init());
    store.fini();
}

TEST_F(StoreLifecycle, DamagedMutexFileIsReplaced) {
    // Directory and file must be in place before the StoreProbe, whose constructor already opens
    // the mutex.
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0700));
    ASSERT_TRUE(tuc_test::WriteFileBytes(objectDir_ + "/WEV_TUC_MANAGER_MUTEX_", Pattern(16)));
    StoreProbe store;
    ASSERT_NE(nullptr, store.mutex());
    store.Lock();
    // The same thread locks again: a replacement mutex that was not recursive would hang or fail
    // here.
    store.Lock();
    store.Unlock();
    store.Unlock();
    store.fini();
}

}  // namespace
