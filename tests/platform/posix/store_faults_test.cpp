// store_faults_test.cpp - CTucManagerEx::init when a chosen call of the POSIX layer fails:
// the documented result, the store file as it was, no temporary, nothing left open, and a
// later init that works.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TucManagerEx.h"
#include "store/tuc_info.h"
#include "syscall_faults.h"
#include "tuc_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tuc_test::Fault;

// The store file that init finds.
enum class Found { kMissing, kRecord, kWrongLength, kWhole };

std::size_t LengthOf(Found found) {
    switch (found) {
        case Found::kRecord:
            return tuc::kRecordSize;
        case Found::kWrongLength:
            return 500;
        case Found::kWhole:
            return tuc::kStoreSize;
        case Found::kMissing:
            break;
    }
    return 0;
}

class PlatformStoreFaults : public tuc_test::FaultDirs {
protected:
    // Writes the store as found; returns its bytes.
    Bytes Place(Found found) {
        if (found == Found::kMissing) return Bytes();
        const Bytes bytes = tuc_test::Pattern(LengthOf(found));
        EXPECT_TRUE(tuc_test::WriteFileBytes(StorePath(), bytes));
        return bytes;
    }
};

TEST_F(PlatformStoreFaults, AFailedInitLeavesTheStoreAsItWasAndNothingOpen) {
    struct Case {
        const char* what;
        Found found;
        Fault fault;  // the path part is filled in below from `on`
        enum On { kStore, kTemporary, kObjects } on;
        TUCRET_TYPE result;
    };
    auto fault = [](const char* call, int error = EIO, bool shortFirst = false) {
        Fault f;
        f.call = call;
        f.error = error;
        f.shortFirst = shortFirst;
        return f;
    };
    const Case cases[] = {
        // The reserved bytes appended to a bare record: cut back, reported as a failure.
        {"append, open fails", Found::kRecord, fault("open"), Case::kStore, TUCRET_OPEN_FILE},
        {"append, write fails", Found::kRecord, fault("write", ENOSPC), Case::kStore,
         TUCRET_OPEN_FILE},
        {"append, write falls short and then fails", Found::kRecord, fault("write", ENOSPC, true),
         Case::kStore, TUCRET_OPEN_FILE},
        {"append, fdatasync fails", Found::kRecord, fault("fdatasync"), Case::kStore,
         TUCRET_OPEN_FILE},
        // A file of the wrong length, replaced through a temporary.
        {"replace, mkstemp fails", Found::kWrongLength, fault("mkstemp"), Case::kTemporary,
         TUCRET_OPEN_FILE},
        {"replace, write fails", Found::kWrongLength, fault("write", ENOSPC), Case::kTemporary,
         TUCRET_OPEN_FILE},
        {"replace, write falls short and then fails", Found::kWrongLength,
         fault("write", ENOSPC, true), Case::kTemporary, TUCRET_OPEN_FILE},
        {"replace, fsync fails", Found::kWrongLength, fault("fsync"), Case::kTemporary,
         TUCRET_OPEN_FILE},
        {"replace, rename fails", Found::kWrongLength, fault("rename"), Case::kStore,
         TUCRET_OPEN_FILE},
        // No store yet: the new one is made the same way.
        {"new, fsync fails", Found::kMissing, fault("fsync"), Case::kTemporary, TUCRET_OPEN_FILE},
        {"new, rename fails", Found::kMissing, fault("rename"), Case::kStore, TUCRET_OPEN_FILE},
        // A whole store, opened and mapped.
        {"open of the store fails every time", Found::kWhole, fault("open", EACCES), Case::kStore,
         TUCRET_OPEN_FILE},
        {"setup guard, flock fails", Found::kWhole, fault("flock", ENOLCK), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        {"registration, ftruncate fails", Found::kWhole, fault("ftruncate"), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        {"registration, pwrite fails", Found::kWhole, fault("pwrite", ENOSPC), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        {"view, mmap fails", Found::kWhole, fault("mmap", ENOMEM), Case::kStore, TUCRET_MAP_VIEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        const Bytes before = Place(c.found);

        CTucManagerEx store;  // its mutex is made before anything fails
        tuc_test::SyscallFaults faults;
        Fault planned = c.fault;
        planned.path = c.on == Case::kStore       ? store_
                       : c.on == Case::kTemporary ? storeTemporary_
                                                  : objects_;
        const int descriptors = tuc_test::OpenDescriptorCount();
        faults.Arm(planned);
        EXPECT_EQ(c.result, store.init());
        faults.Disarm();
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";

        if (c.found == Found::kMissing) {
            EXPECT_FALSE(tuc_test::FileExists(StorePath()));
            EXPECT_EQ(std::vector<std::string>(), tuc_test::DirectoryNames(system_));
        } else {
            EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
            EXPECT_EQ(std::vector<std::string>{tuc::kStoreFileName},
                      tuc_test::DirectoryNames(system_));
        }
        EXPECT_EQ(descriptors, tuc_test::OpenDescriptorCount());
        EXPECT_FALSE(tuc_test::IsMapped(store_));
        int state = -1;
        EXPECT_EQ(TUCRET_NOT_INITIALISED, store.GetCountState(state));

        // A failure may be retried.
        EXPECT_EQ(TUCRET_OK, store.init());
        EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
        store.fini();
    }
}

// The mutex is made again by init when the constructor could not make it; when init cannot
// either, it refuses and maps nothing.
TEST_F(PlatformStoreFaults, InitRefusesWhenTheMutexCannotBeMade) {
    const Bytes before = Place(Found::kWhole);
    tuc_test::SyscallFaults faults;
    Fault planned;
    planned.call = "link";
    planned.path = objects_;
    planned.error = EACCES;
    faults.Arm(planned);
    CTucManagerEx store;
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    faults.Disarm();
    EXPECT_LT(0, faults.failed());
    EXPECT_FALSE(tuc_test::IsMapped(store_));
    EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
    int state = -1;
    EXPECT_EQ(TUCRET_NOT_INITIALISED, store.GetCountState(state));
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
}

// What tuc_last_error says after a failed init: the step, the path as the library named it,
// and the system's own text for the error.
TEST_F(PlatformStoreFaults, AFailedInitSaysWhichStepOnWhichPathAndWhy) {
    const std::string mutexFile = objectDir_ + "/WEV_TUC_MANAGER_MUTEX_";
    const std::string guardFile = objectDir_ + "/" + tuc::kMappingName + ".lock";
    struct Case {
        const char* call;
        int error;
        Found found;
        bool onStore;  // the fault matches the store file; else the object directory
        TUCRET_TYPE result;
        std::string text;  // without ": " and the reason
    };
    const Case cases[] = {
        {"open", EACCES, Found::kWhole, true, TUCRET_OPEN_FILE,
         "opening the store file " + StorePath()},
        {"rename", EIO, Found::kWrongLength, true, TUCRET_OPEN_FILE,
         "putting the new file in place of " + StorePath()},
        {"mmap", ENOMEM, Found::kWhole, true, TUCRET_MAP_VIEW, "mapping the record"},
        {"flock", ENOLCK, Found::kWhole, false, TUCRET_CREATE_MAPPING,
         "taking the setup lock " + guardFile},
        {"link", EACCES, Found::kWhole, false, TUCRET_CREATE_MUTEX,
         "making the mutex file " + mutexFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        Place(c.found);
        tuc_test::SyscallFaults faults;
        Fault planned;
        planned.call = c.call;
        planned.path = c.onStore ? store_ : objects_;
        planned.error = c.error;
        faults.Arm(planned);
        CTucManagerEx store;
        EXPECT_EQ(c.result, store.init());
        faults.Disarm();
        char text[1024] = {};
        const int n = tuc_last_error(text, sizeof text);
        EXPECT_EQ(c.text + ": " + std::strerror(c.error), std::string(text));
        EXPECT_EQ(static_cast<int>(std::strlen(text)), n);
        store.fini();
    }
}

TEST_F(PlatformStoreFaults, OpeningTheStoreIsTriedTenTimes) {
    struct Case {
        int failures;
        TUCRET_TYPE result;
        int attempts;
    };
    const Case cases[] = {{1, TUCRET_OK, 2},
                          {9, TUCRET_OK, 10},
                          {10, TUCRET_OPEN_FILE, 10},
                          {11, TUCRET_OPEN_FILE, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures");
        tuc_test::RemoveTree(objectDir_);
        const Bytes before = Place(Found::kWhole);
        CTucManagerEx store;
        tuc_test::SyscallFaults faults;
        Fault planned;
        planned.call = "open";
        planned.path = store_;
        planned.count = c.failures;
        planned.error = EACCES;
        faults.Arm(planned);
        EXPECT_EQ(c.result, store.init());
        EXPECT_EQ(c.attempts, faults.matched());
        faults.Disarm();
        EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
        store.fini();
    }
}

}  // namespace
