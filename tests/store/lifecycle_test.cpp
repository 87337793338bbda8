// lifecycle_test.cpp - the store file's forms, init and fini, the protected members, BakFile.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store_probe.h"
#include "support/test_dirs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes NewStoreBytes() {
    Bytes bytes(tuc::kStoreSize, 0);
    bytes[4] = 0x01;
    const std::uint8_t signature[] = {0x6E, 0x8B, 0x3F, 0xAC};
    std::memcpy(&bytes[8], signature, sizeof signature);
    return bytes;
}

// Bytes no new store could hold, to tell a kept file from a replaced one.
Bytes Pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

class StoreLifecycle : public tuc_test::IsolatedDirs {};

TEST_F(StoreLifecycle, FirstInitMakesTheNewStoreImage) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(NewStoreBytes(), tuc_test::ReadFileBytes(StorePath()));
    int remain = -1;
    EXPECT_EQ(TUCRET_NO_CENTER, store.GetRemainValue(remain));
    EXPECT_EQ(store.view(), static_cast<void*>(store.info()));
    store.fini();
}

TEST_F(StoreLifecycle, StoreFilesAsFound) {
    struct Case {
        std::size_t length;
        bool kept;  // the found bytes survive (148 gains zeros; 1172 is used unchanged)
    };
    const Case cases[] = {{0, false},    {1, false},   {147, false},  {148, true},  {149, false},
                          {1171, false}, {1172, true}, {1173, false}, {4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        const Bytes found = Pattern(c.length);
        ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), found));
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init());
        const Bytes after = tuc_test::ReadFileBytes(StorePath());
        ASSERT_EQ(tuc::kStoreSize, after.size());
        if (c.kept) {
            Bytes expected = found;
            expected.resize(tuc::kStoreSize, 0);
            EXPECT_EQ(expected, after);
            EXPECT_EQ(0, std::memcmp(store.info(), found.data(), tuc::kRecordSize));
        } else {
            EXPECT_EQ(NewStoreBytes(), after);
        }
        store.fini();
    }
}

TEST_F(StoreLifecycle, HeaderBytesAreNeverCheckedOrChanged) {
    Bytes found = Pattern(tuc::kStoreSize);
    std::memset(&found[0], 0, 12);  // zero marker and signature
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), found));
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(0u, store.info()->dwSignature);
    store.fini();
    EXPECT_EQ(found, tuc_test::ReadFileBytes(StorePath()));
}

TEST_F(StoreLifecycle, ChangesReachTheFileAndTheNextMapping) {
    {
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init());
        store.Lock();
        ASSERT_EQ(TUCRET_OK, store.SetCenterValue(500, 7));
        ASSERT_EQ(TUCRET_OK, store.DecreaseValue(30));
        store.Unlock();
        store.fini();
    }
    const Bytes bytes = tuc_test::ReadFileBytes(StorePath());
    TUC_INFO record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(500, record.nCenterValue);
    EXPECT_EQ(7, record.nCenterId);
    EXPECT_EQ(470, record.nRemainValue);
    EXPECT_EQ(30, record.nTotalCost);
    EXPECT_EQ(tuc::TUC_STATE_COUNTING, record.nState);

    StoreProbe again;
    ASSERT_EQ(TUCRET_OK, again.init());
    int remain = 0;
    EXPECT_EQ(TUCRET_OK, again.GetRemainValue(remain));
    EXPECT_EQ(470, remain);
    again.fini();
}

TEST_F(StoreLifecycle, SecondInitDoesNotLookAtTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a mapped file cannot be removed on Windows";
#else
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    TUC_INFO* record = store.info();
    ASSERT_EQ(0, unlink(StorePath().c_str()));
    EXPECT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(record, store.info());
    EXPECT_FALSE(tuc_test::FileExists(StorePath()));
    store.fini();
#endif
}

TEST_F(StoreLifecycle, LoadParaminfoMapsTheLiveMappingWhateverThePath) {
    StoreProbe first;
    ASSERT_EQ(TUCRET_OK, first.init());
    StoreProbe second;
    ASSERT_EQ(TUCRET_OK, second.LoadParaminfo("/nonexistent/anything.dat"));
    ASSERT_NE(first.info(), second.info());  // two views of one mapping
    first.Lock();
    first.SetCenterValue(900, 3);
    first.Unlock();
    EXPECT_EQ(900, second.info()->nCenterValue);
    second.fini();
    first.fini();
}

TEST_F(StoreLifecycle, LoadParaminfoWithoutALiveMappingOpensThePath) {
    StoreProbe store;
    EXPECT_EQ(TUCRET_OPEN_FILE, store.LoadParaminfo("/nonexistent/anything.dat"));
    EXPECT_FALSE(store.initialised());
    EXPECT_EQ(nullptr, store.info());
    // A failed init leaves nothing open and can be repeated.
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
}

TEST_F(StoreLifecycle, ALiveMappingShorterThanTheRecordIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "a mapped file cannot be cut on Windows; tests/windows makes a short mapping instead";
#else
    StoreProbe holder;
    ASSERT_EQ(TUCRET_OK, holder.init());
    // Cut by hand under a live mapping; the holder must not touch its view now.
    ASSERT_EQ(0, truncate(StorePath().c_str(), 100));
    StoreProbe late;
    EXPECT_EQ(TUCRET_MAP_VIEW, late.LoadParaminfo(StorePath().c_str()));
    EXPECT_FALSE(late.initialised());
    holder.FileFini();
    holder.LockFini();
#endif
}

TEST_F(StoreLifecycle, FiniReleasesEverythingAndInitMapsAgain) {
    StoreProbe store;
    EXPECT_NE(nullptr, store.mutex());
    store.fini();  // never initialised: closes the mutex only
    EXPECT_EQ(nullptr, store.mutex());
    store.fini();  // nothing left to release
    EXPECT_EQ(nullptr, store.mutex());

    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_TRUE(store.initialised());
    EXPECT_EQ(nullptr, store.mutex());
    store.Lock();  // no mutex: returns at once
    store.Unlock();
    EXPECT_EQ(TUCRET_OK, store.LockInit());
    EXPECT_NE(nullptr, store.mutex());
    store.UnLoadParaminfo();
    EXPECT_FALSE(store.initialised());
    EXPECT_EQ(nullptr, store.info());
    EXPECT_NE(nullptr, store.mutex());
    store.fini();
}

TEST_F(StoreLifecycle, AssignmentSharesHandlesAndView) {
    StoreProbe original;
    ASSERT_EQ(TUCRET_OK, original.init());
    StoreProbe copy;
    copy.LockFini();
    copy = original;
    EXPECT_EQ(original.info(), copy.info());
    EXPECT_EQ(original.mutex(), copy.mutex());
    EXPECT_TRUE(copy.initialised());
    copy.fini();
}

TEST_F(StoreLifecycle, EncodeAndDecodeReturnTheirArgument) {
    StoreProbe store;
    for (int value : {0, 1, -1, 123456, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(value, store.EncodeInt4(value));
        EXPECT_EQ(value, store.DecodeInt4(value));
    }
    store.fini();
}

TEST_F(StoreLifecycle, UnusableSystemDirectoryIsAnOpenFileFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "the system directory is the real one on Windows";
#else
    const std::string longDirectory = root_ + "/" + std::string(250, 'd');
    const std::string notADirectory = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(notADirectory, Bytes{1}));
    for (const std::string& directory : {longDirectory, notADirectory}) {
        SCOPED_TRACE(directory);
        setenv("TUCMANAGER_SYSTEM_DIR", directory.c_str(), 1);
        StoreProbe store;
        EXPECT_EQ(TUCRET_OPEN_FILE, store.init());
        EXPECT_FALSE(store.initialised());
        store.fini();
    }
#endif
}

TEST_F(StoreLifecycle, PathThatJustFitsIsUsed) {
#ifdef _WIN32
    GTEST_SKIP() << "the system directory is the real one on Windows";
#else
    // directory + '/' + "wevtucinfo.dat" + terminator == 260 bytes
    const std::size_t room = 260 - 1 - std::strlen("wevtucinfo.dat") - 1;
    std::string directory = root_ + "/";
    directory += std::string(room - directory.size(), 'f');
    ASSERT_EQ(room, directory.size());
    setenv("TUCMANAGER_SYSTEM_DIR", directory.c_str(), 1);
    StoreProbe store;
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
    EXPECT_TRUE(tuc_test::FileExists(directory + "/wevtucinfo.dat"));
#endif
}

TEST_F(StoreLifecycle, StoreAndObjectsAreForTheOwnerOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX modes; Windows access lists are tested in tests/windows";
#else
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
#endif
}

TEST_F(StoreLifecycle, ShareGroupWidensAccessToThatGroup) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX groups; Windows access lists are tested in tests/windows";
#else
    setenv("TUCMANAGER_SHARE_GROUP", std::to_string(getegid()).c_str(), 1);
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    unsetenv("TUCMANAGER_SHARE_GROUP");
    ASSERT_EQ(TUCRET_OK, result);
    struct stat st;
    ASSERT_EQ(0, stat(StorePath().c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    EXPECT_EQ(getegid(), st.st_gid);
    ASSERT_EQ(0, stat((objectDir_ + "/WEV_TUC_MANAGER_MUTEX_").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    store.fini();
#endif
}

TEST_F(StoreLifecycle, ObjectDirectoryOthersCanWriteIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "no object directory on Windows";
#else
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0777));
    ASSERT_EQ(0, chmod(objectDir_.c_str(), 0777));
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    EXPECT_NE(TUCRET_OK, store.init());
    store.fini();
#endif
}

TEST_F(StoreLifecycle, DamagedMutexFileIsReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "no mutex file on Windows";
#else
    ASSERT_EQ(0, mkdir(objectDir_.c_str(), 0700));
    ASSERT_TRUE(tuc_test::WriteFileBytes(objectDir_ + "/WEV_TUC_MANAGER_MUTEX_", Pattern(16)));
    StoreProbe store;
    ASSERT_NE(nullptr, store.mutex());
    store.Lock();
    store.Lock();
    store.Unlock();
    store.Unlock();
    store.fini();
#endif
}

class Backup : public tuc_test::IsolatedDirs {
protected:
    // Leaves a store file with some counting in it, and no mapping.
    void MakeStore() {
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init());
        store.SetCenterValue(42, 1);
        store.fini();
    }
};

TEST_F(Backup, CopiesTheStoreBeforeInitAndAfterFini) {
    MakeStore();
    StoreProbe store;
    EXPECT_EQ(TUCRET_OK, store.BakFile());  // before init
    EXPECT_EQ(tuc_test::ReadFileBytes(StorePath()), tuc_test::ReadFileBytes(BackupPath()));
    ASSERT_EQ(TUCRET_OK, store.init());
    store.DecreaseValue(5);
    store.fini();
    EXPECT_EQ(TUCRET_OK, store.BakFile());  // after fini
    EXPECT_EQ(tuc_test::ReadFileBytes(StorePath()), tuc_test::ReadFileBytes(BackupPath()));
}

TEST_F(Backup, CopiesWhileMappedAndReplacesAnOldBackup) {
    ASSERT_TRUE(tuc_test::WriteFileBytes(BackupPath(), Pattern(3000)));
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    store.SetCenterValue(77, 2);
    EXPECT_EQ(TUCRET_OK, store.BakFile());
    const Bytes backup = tuc_test::ReadFileBytes(BackupPath());
    ASSERT_EQ(tuc::kStoreSize, backup.size());
    TUC_INFO record;
    std::memcpy(&record, backup.data(), sizeof record);
    EXPECT_EQ(77, record.nCenterValue);
    store.fini();
}

TEST_F(Backup, FailuresAreReported) {
    StoreProbe store;
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());  // no store file
    EXPECT_FALSE(tuc_test::FileExists(BackupPath()));

    MakeStore();
    setenv("TUCMANAGER_HOST_DIR", (root_ + "/" + std::string(250, 'h')).c_str(), 1);
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());  // backup path would not fit
    setenv("TUCMANAGER_HOST_DIR", (root_ + "/missing-dir").c_str(), 1);
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());
    store.fini();
}

TEST_F(Backup, LeavesNoTemporaryFilesBehind) {
    MakeStore();
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    std::vector<std::string> names;
    for (const std::string& dir : {hostDir_, systemDir_}) {
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(nullptr, d);
        while (dirent* entry = readdir(d)) {
#ifdef _WIN32
            // The real system directory holds the system's files too.
            if (dir == systemDir_ && std::strncmp(entry->d_name, "wevtucinfo", 10) != 0) continue;
#endif
            if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2)
                names.push_back(entry->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"wevtucinfo.dat", "wevtucinfohistory.dat"}), names);
    store.fini();
}

}  // namespace
