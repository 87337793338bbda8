// lifecycle_test.cpp - the store file's forms, init and fini, the protected members, BakFile
// and RestoreFile.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "platform/store_file.h"
#include "store_probe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/store_children.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

using store_test::Bytes;
using store_test::StoreLifecycle;

// The new store, byte for byte: the independent check of the file format.
Bytes NewStoreBytes() {
    Bytes bytes(tuc::kStoreSize, 0);
    bytes[4] = 0x01;
    const std::uint8_t signature[] = {0x6E, 0x8B, 0x3F, 0xAC};
    std::memcpy(&bytes[8], signature, sizeof signature);
    return bytes;
}

TEST_F(StoreLifecycle, FirstInitMakesTheNewStoreImage) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(NewStoreBytes(), tuc_test::ReadFileBytes(StorePath()));
    int remain = -1;
    EXPECT_EQ(TUCRET_NO_CENTER, store.GetRemainValue(remain));
    EXPECT_EQ(store.view(), static_cast<void*>(store.info()));
    store.fini();
}

// The copies of replaced store files beside the store, and their reasons: (copy, reason) of
// each slot, newest first.
std::vector<std::pair<std::string, std::string>> SetAsideNames(const std::string& store) {
    std::vector<std::pair<std::string, std::string>> names;
    for (int slot = 1; slot <= tuc::platform::kSetAsideCopies + 1; ++slot) {
        const std::string copy = store + ".replaced-" + std::to_string(slot);
        names.emplace_back(copy, copy + ".txt");
    }
    return names;
}

// Removes the copies of replaced store files (on Windows the store's directory is the real
// one, which outlives the test).
void RemoveSetAside(const std::string& store) {
    for (const auto& names : SetAsideNames(store)) {
        std::remove(names.first.c_str());
        std::remove(names.second.c_str());
    }
}

std::string TextOf(const std::string& path) {
    const Bytes bytes = tuc_test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What a store file found is made into, by its length and whether its first 148 bytes carry
// the marks of a store's record (the marker and the signature of a new store): 1172 is used
// unchanged and 148 gains zeros; at any other length a record of the store's is kept at 1172
// bytes (cut, or zeros added), and anything else is replaced by a new store, first set aside
// beside it when it holds bytes, with the reason.
TEST_F(StoreLifecycle, StoreFilesAsFound) {
    enum class Becomes { kKept, kKeptRecord, kReplaced };
    struct Case {
        std::size_t length;
        bool marked;  // its record carries the marker and the signature
        Becomes becomes;
    };
    const Case cases[] = {
        {0, false, Becomes::kReplaced},     {1, false, Becomes::kReplaced},
        {147, false, Becomes::kReplaced},   {148, false, Becomes::kKept},
        {149, false, Becomes::kReplaced},   {1171, false, Becomes::kReplaced},
        {1172, false, Becomes::kKept},      {1173, false, Becomes::kReplaced},
        {4096, false, Becomes::kReplaced},  {147, true, Becomes::kReplaced},
        {149, true, Becomes::kKeptRecord},  {500, true, Becomes::kKeptRecord},
        {1171, true, Becomes::kKeptRecord}, {1173, true, Becomes::kKeptRecord},
        {4096, true, Becomes::kKeptRecord}, {100000, true, Becomes::kKeptRecord},
    };
    const Bytes fresh = NewStoreBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + (c.marked ? ", marked" : ""));
        RemoveSetAside(StorePath());
        Bytes found = tuc_test::MarkedBytes(c.length);
        if (c.marked) std::copy(fresh.begin() + 4, fresh.begin() + 12, found.begin() + 4);
        ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), found));
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init()) << tuc_test::LastError();
        const Bytes after = tuc_test::ReadFileBytes(StorePath());
        ASSERT_EQ(tuc::kStoreSize, after.size());
        const auto copy = SetAsideNames(StorePath()).front();
        if (c.becomes == Becomes::kReplaced) {
            EXPECT_EQ(NewStoreBytes(), after);
            if (c.length == 0) {
                EXPECT_FALSE(tuc_test::FileExists(copy.first)) << "nothing to keep, no copy";
            } else {
                EXPECT_EQ(found, tuc_test::ReadFileBytes(copy.first)) << "no copy set aside";
                const std::string reason = TextOf(copy.second);
                const std::string length =
                    std::to_string(c.length) + (c.length == 1 ? " byte long" : " bytes long");
                EXPECT_NE(std::string::npos,
                          reason.find(std::string(tuc::kStoreFileName) + " was " + length))
                    << reason;
            }
        } else {
            Bytes expected = found;
            expected.resize(tuc::kStoreSize, 0);
            EXPECT_EQ(expected, after);
            EXPECT_EQ(0, std::memcmp(store.info(), found.data(), tuc::kRecordSize));
            EXPECT_FALSE(tuc_test::FileExists(copy.first)) << "a kept store needs no copy";
        }
        store.fini();
    }
    RemoveSetAside(StorePath());
}

// Each replaced store file is set aside as copy 1, the others moving on by one, and no more
// than a few are kept: the oldest goes.
TEST_F(StoreLifecycle, ReplacedStoreFilesAreSetAsideNewestFirstAndBounded) {
    RemoveSetAside(StorePath());
    constexpr int kReplaced = tuc::platform::kSetAsideCopies + 2;
    std::vector<Bytes> found;
    for (int k = 0; k < kReplaced; ++k) {
        found.push_back(tuc_test::MarkedBytes(500, k));
        ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), found.back()));
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init()) << tuc_test::LastError();
        store.fini();
    }
    const auto names = SetAsideNames(StorePath());
    for (int slot = 1; slot <= tuc::platform::kSetAsideCopies; ++slot) {
        SCOPED_TRACE("copy " + std::to_string(slot));
        EXPECT_EQ(found[kReplaced - slot], tuc_test::ReadFileBytes(names[slot - 1].first));
        EXPECT_NE(std::string::npos, TextOf(names[slot - 1].second).find("500 bytes long"));
    }
    EXPECT_FALSE(tuc_test::FileExists(names.back().first)) << "more copies than the bound";
    EXPECT_FALSE(tuc_test::FileExists(names.back().second));
    RemoveSetAside(StorePath());
}

// A store file lengthened by hand while a host maps it keeps its record: the hosts go on with
// it, and once they have ended the next start keeps it too, at 1172 bytes.
TEST_F(StoreLifecycle, AStoreLengthenedUnderALiveHostKeepsItsRecord) {
    for (const std::size_t added : {std::size_t{1}, std::size_t{4096 - tuc::kStoreSize}}) {
        SCOPED_TRACE("lengthened by " + std::to_string(added));
        ASSERT_TRUE(FreshStoreDirs("lengthened-" + std::to_string(added)));
        RemoveSetAside(StorePath());
        {
            StoreProbe first;
            ASSERT_EQ(TUCRET_OK, first.init()) << tuc_test::LastError();
            first.Lock();
            first.SetCenterValue(1000000, 4711);
            first.Unlock();
            first.fini();
        }
        tuc_test::Signal ready;
        tuc_test::Gate stop;
        const pid_t host = tuc_test::SpawnChild("hold_view", {ready.WriteEnd(), stop.ReadEnd()});
        ASSERT_TRUE(ready.Wait(30000)) << "the host never mapped the store";
        {
            std::ofstream out(StorePath(), std::ios::binary | std::ios::app);
            out << std::string(added, '\0');
        }
        ASSERT_EQ(tuc::kStoreSize + added, tuc_test::ReadFileBytes(StorePath()).size());
        {
            StoreProbe late;
            ASSERT_EQ(TUCRET_OK, late.init()) << tuc_test::LastError();
            EXPECT_EQ(4711, late.info()->nCenterId);
            late.fini();
        }
        stop.Open();
        EXPECT_EQ(0, tuc_test::WaitChild(host));
        StoreProbe after;
        ASSERT_EQ(TUCRET_OK, after.init()) << tuc_test::LastError();
        EXPECT_EQ(4711, after.info()->nCenterId);
        int remain = 0;
        EXPECT_EQ(TUCRET_OK, after.GetRemainValue(remain));
        EXPECT_EQ(1000000, remain);
        after.fini();
        EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
        EXPECT_FALSE(tuc_test::FileExists(SetAsideNames(StorePath()).front().first));
    }
}

TEST_F(StoreLifecycle, HeaderBytesAreNeverCheckedOrChanged) {
    Bytes found = tuc_test::MarkedBytes(tuc::kStoreSize);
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
    // A null path names no file, not the store's own, which is there now.
    EXPECT_EQ(TUCRET_OPEN_FILE, store.LoadParaminfo(nullptr));
    EXPECT_FALSE(store.initialised());
}

TEST_F(StoreLifecycle, FiniReleasesEverythingAndInitMapsAgain) {
    StoreProbe store;
    EXPECT_NE(nullptr, store.mutex());
    store.fini();  // never initialised: closes the mutex only
    EXPECT_EQ(nullptr, store.mutex());
    store.fini();  // nothing left to release
    EXPECT_EQ(nullptr, store.mutex());

    // init makes the mutex again: an object never counts without it.
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_TRUE(store.initialised());
    EXPECT_NE(nullptr, store.mutex());
    store.LockFini();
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

// Records a grant (once: a repeated id is ignored) and a draw through `store` under its lock;
// true when the draw took exactly its cost.
bool CountsThrough(CTucManagerEx& store) {
    store.Lock();
    int before = -1, after = -1;
    const bool counted = store.SetCenterValue(500, 7) == TUCRET_OK &&
                         store.GetRemainValue(before) == TUCRET_OK &&
                         store.DecreaseValue(20) == TUCRET_OK &&
                         store.GetRemainValue(after) == TUCRET_OK && after == before - 20;
    store.Unlock();
    return counted;
}

// A copy used after the object it copies has had its fini; a crash ends the child with a
// signal (POSIX) or an exception code (Windows). Exit codes: 0 counted, 2 init failed, 3 a
// member failed or the record is wrong.
TUC_CHILD(copy_after_fini) {
    const std::string sequence = args.at(0);
    CTucManagerEx original;
    if (original.init() != TUCRET_OK) return 2;
    CTucManagerEx copy;
    copy = original;
    original.fini();
    if (sequence == "copy counts") {
        const bool counted = CountsThrough(copy);
        copy.fini();
        return counted ? 0 : 3;
    }
    // The copy's fini must release only what the copy shared, never what a later object now
    // holds at the same addresses or handle values.
    CTucManagerEx later;
    if (later.init() != TUCRET_OK) return 2;
    copy.fini();
    const bool counted = CountsThrough(later);
    later.fini();
    return counted ? 0 : 3;
}

TEST_F(StoreLifecycle, CopyOutlivesTheFiniOfWhatItCopies) {
    const char* const sequences[] = {"copy counts", "copy's fini spares a later object"};
    for (const char* const& sequence : sequences) {
        SCOPED_TRACE(sequence);
        ASSERT_TRUE(FreshStoreDirs("copy-" + std::to_string(&sequence - sequences)));
        EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("copy_after_fini", {sequence})));
    }
}

// The last of the copies releases what they share; until then each one still counts.
TEST_F(StoreLifecycle, LastCopyReleasesTheSharedViewAndMutex) {
    StoreProbe original;
    ASSERT_EQ(TUCRET_OK, original.init());
    StoreProbe first, second;
    first.fini();  // their own handles first: the copies hold the original's alone
    second.fini();
    first = original;
    second = first;
    second = first;  // assigning the same object twice adds no holder
    original.fini();
    EXPECT_TRUE(CountsThrough(first));
    first.fini();
    EXPECT_TRUE(CountsThrough(second));
#ifndef _WIN32
    EXPECT_TRUE(tuc_test::IsMapped(tuc::kMutexName)) << "before the last copy's fini";
    EXPECT_TRUE(tuc_test::IsMapped(tuc::kStoreFileName)) << "before the last copy's fini";
#endif
    second.fini();
    EXPECT_EQ(nullptr, second.mutex());
    EXPECT_FALSE(second.initialised());
#ifndef _WIN32
    // The last copy's fini lets the mapping of the record and of the mutex file go.
    EXPECT_FALSE(tuc_test::IsMapped(tuc::kMutexName)) << "the mutex file stays mapped";
    EXPECT_FALSE(tuc_test::IsMapped(tuc::kStoreFileName)) << "the store stays mapped";
#endif
}

// Takes the lock twice, has its fini and tells the parent, then stays alive: a mutex still
// owned by this thread would shut every other process out for as long as it lives. Another
// object keeps a handle of its own open, so the mutex outlives the fini's handle (Wine drops
// a mutex with its last handle, owned or not).
TUC_CHILD(fini_while_locked) {
    CTucManagerEx other;
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    store.Lock();
    store.fini();
    tuc_test::Signal::Notify(args.at(0));
    tuc_test::WaitForever();
}

TEST_F(StoreLifecycle, FiniWhileLockedLetsOthersLockAtOnce) {
    tuc_test::Signal finished;
    const pid_t holder = tuc_test::SpawnChild("fini_while_locked", {finished.WriteEnd()});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(finished.Wait(60000));
    const pid_t next = tuc_test::SpawnChild("lock_once");
    ASSERT_GT(next, 0);
    const int status = tuc_test::WaitChildFor(next, 20000);
    if (status < 0) tuc_test::KillChild(next);
    tuc_test::KillChild(holder);
    EXPECT_EQ(0, status) << "-1: another process never got the lock";
}

TEST_F(StoreLifecycle, EncodeAndDecodeReturnTheirArgument) {
    StoreProbe store;
    for (int value : {0, 1, -1, 123456, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(value, store.EncodeInt4(value));
        EXPECT_EQ(value, store.DecodeInt4(value));
    }
    store.fini();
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
    ASSERT_TRUE(tuc_test::WriteFileBytes(BackupPath(), tuc_test::MarkedBytes(3000)));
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
    tuc_test::SetSetting("TUCMANAGER_HOST_DIR", (root_ + "/" + std::string(250, 'h')));
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());  // backup path would not fit
    tuc_test::SetSetting("TUCMANAGER_HOST_DIR", (root_ + "/missing-dir"));
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());
    store.fini();
}

TEST_F(Backup, LeavesNoTemporaryFilesBehind) {
    MakeStore();
    // What the directories held before the backups (on Windows the system directory is the
    // real one; on POSIX it holds the store and what binds it to its named objects).
    std::vector<std::string> before = tuc_test::DirectoryNames(hostDir_);
    for (const std::string& name : tuc_test::DirectoryNames(systemDir_)) before.push_back(name);
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    std::vector<std::string> names;
    for (const std::string& dir : {hostDir_, systemDir_}) {
        for (const std::string& name : tuc_test::DirectoryNames(dir)) {
            if (!std::count(before.begin(), before.end(), name)) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"wevtucinfohistory.dat"}), names);
    store.fini();
}

// A record is put back through the mapping, under the lock, while views of it live: every view
// sees it at once. A store image and the bare record are taken; any other length changes
// nothing and says why.
TEST_F(Backup, RestorePutsARecordBackIntoTheLiveRecord) {
    StoreProbe idle;
    EXPECT_EQ(TUCRET_NOT_INITIALISED, idle.RestoreFile(nullptr));
    idle.fini();

    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    StoreProbe other;  // a second view of the live record
    ASSERT_EQ(TUCRET_OK, other.init());
    const auto setStrategy = [&](const char* text) {
        store.Lock();
        ASSERT_EQ(1, store.SetTucStrategy(text, static_cast<int>(std::strlen(text) + 1)));
        store.Unlock();
    };
    store.Lock();
    store.SetCenterValue(700, 3);
    store.Unlock();
    setStrategy("saved");
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    const Bytes image = tuc_test::ReadFileBytes(BackupPath());
    ASSERT_EQ(tuc::kStoreSize, image.size());
    const std::string record = hostDir_ + "/record.dat";

    setStrategy("changed");
    EXPECT_EQ(TUCRET_OK, store.RestoreFile(nullptr));  // the backup beside the host
    EXPECT_STREQ("saved", other.info()->szStrategy);
    EXPECT_EQ(3, other.info()->nCenterId);
    setStrategy("changed");
    ASSERT_TRUE(
        tuc_test::WriteFileBytes(record, Bytes(image.begin(), image.begin() + tuc::kRecordSize)));
    EXPECT_EQ(TUCRET_OK, store.RestoreFile(record.c_str()));  // the record alone
    EXPECT_STREQ("saved", other.info()->szStrategy);

    for (std::size_t length : {std::size_t{0}, tuc::kRecordSize - 1, tuc::kRecordSize + 1,
                               tuc::kStoreSize - 1, tuc::kStoreSize + 1}) {
        SCOPED_TRACE(length);
        setStrategy("kept");
        Bytes cut = image;
        cut.resize(length, 0);
        ASSERT_TRUE(tuc_test::WriteFileBytes(record, cut));
        EXPECT_EQ(TUCRET_BACKUP_FAILED, store.RestoreFile(record.c_str()));
        EXPECT_STREQ("kept", other.info()->szStrategy);
        char text[512] = {};
        tuc_last_error(text, sizeof text);
        EXPECT_NE(nullptr, std::strstr(text, "neither a store (1172 bytes) nor the 148-byte"))
            << text;
    }
    EXPECT_EQ(TUCRET_BACKUP_FAILED, store.RestoreFile((hostDir_ + "/no-such-file").c_str()));
    other.fini();
    store.fini();
}

// Takes the lock, tells args[0], and lets it go only when the gate args[1] opens.
TUC_CHILD(restore_lock_holder) {
    StoreProbe store;
    store.Lock();
    tuc_test::Signal::Notify(args.at(0));
    tuc_test::Gate::Wait(args.at(1));
    store.Unlock();
    store.fini();
    return 0;
}

// The record is put back under the lock: while another process holds it (a host in the middle
// of a draw), a restore waits, and the record is whole and unchanged until that process lets go.
TEST_F(Backup, RestoreWaitsForTheLockThatAnotherProcessHolds) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const auto setStrategy = [&](const char* text) {
        store.Lock();
        store.SetTucStrategy(text, static_cast<int>(std::strlen(text) + 1));
        store.Unlock();
    };
    setStrategy("saved");
    ASSERT_EQ(TUCRET_OK, store.BakFile());
    setStrategy("changed");

    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t holder =
        tuc_test::SpawnChild("restore_lock_holder", {held.WriteEnd(), release.ReadEnd()});
    ASSERT_GT(holder, 0);
    if (!held.Wait(20000)) {
        tuc_test::KillChild(holder);
        FAIL() << "the holder never got the lock";
    }
    std::atomic<int> restored{-1};
    std::thread restore([&] { restored = store.RestoreFile(nullptr); });
    tuc_test::SleepMs(300);
    EXPECT_EQ(-1, restored.load()) << "restored while another process held the lock";
    EXPECT_STREQ("changed", store.info()->szStrategy);
    release.Open();
    restore.join();
    EXPECT_EQ(TUCRET_OK, restored.load());
    EXPECT_STREQ("saved", store.info()->szStrategy);
    EXPECT_EQ(0, tuc_test::WaitChild(holder));
    store.fini();
}

}  // namespace
