// file_faults_test.cpp - the store and backup files on Win32 when one chosen call fails: an
// append of the reserved bytes is taken back, a backup copy leaves the old backup whole, and
// the copy reaches the disk before it is moved into place.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "store/store_probe.h"
#include "syscall_faults.h"

namespace {

namespace call = tuc_test::call;
namespace platform = tuc::platform;
using tuc_test::Fault;
using tuc_test::HandleLedger;

class Win32FileFaults : public tuc_test::SyscallFaultTest {
protected:
    // The names in the host directory, where the backup and its temporary go.
    std::vector<std::string> HostFiles() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((hostDir_ + "\\*").c_str(), &entry);
        // A failed search gives an empty list, which cannot equal the one name the backup test
        // expects, so it never passes for a clean directory.
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            // Leaves out "." and "..", along with any other name that starts with a dot. The
            // temporaries start with "~tuc" and so are listed.
            if (entry.cFileName[0] != '.') names.push_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        return names;
    }
};

// Writes half of what it is given and says so, as a full disk would: Wine writes a local file
// whole or fails, so only the table shows a short write.
BOOL WINAPI WriteHalf(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    // Asked for 1024 bytes, this writes 512 and passes on the real call's success, so the caller
    // learns of the shortfall only by comparing `written` with what it asked for.
    return Fault<call::WriteFile>::Real(file, data, size / 2, written, overlapped);
}

// A plain function without arguments, so that it can stand in a case table as `arm`. ASSERT_TRUE
// needs a void function, and on failure it leaves only this helper.
void WriteShort() {
    ASSERT_TRUE(platform::syscall::Override(
        "WriteFile", reinterpret_cast<platform::syscall::Function>(&WriteHalf)));
}

// ---- Appending the reserved bytes ------------------------------------------------------

TEST_F(Win32FileFaults, AFailedAppendIsTakenBackAndReported) {
    struct Case {
        const char* what;
        std::size_t count;
        void (*arm)();
    };
    // The count selects the buffer: the 5000-byte cases use one from the heap, which is why
    // HeapAlloc is failed with that count.
    const Case cases[] = {
        {"write fails", 1024, [] { Fault<call::WriteFile>::Fail(FALSE, ERROR_DISK_FULL); }},
        {"write falls short", 1024, WriteShort},
        {"write of a heap buffer fails", 5000,
         [] { Fault<call::WriteFile>::Fail(FALSE, ERROR_DISK_FULL); }},
        {"write of a heap buffer falls short", 5000, WriteShort},
        {"no memory for the buffer", 5000,
         [] { Fault<call::HeapAlloc>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY); }},
        {"end of file not found", 1024,
         [] { Fault<call::SetFilePointer>::Fail(INVALID_SET_FILE_POINTER, ERROR_ACCESS_DENIED); }},
        {"file cannot be opened", 1024,
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION); }},
    };
    const std::string path = root_ + "\\record.dat";
    const std::vector<std::uint8_t> record(tuc::kRecordSize, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        // The file is made afresh before the fault is armed, so neither an earlier case's
        // leftovers nor the set-up's own calls affect the result. The ledger starts after it and
        // covers just the append.
        ASSERT_TRUE(tuc_test::WriteFileBytes(path, record));
        HandleLedger::Start();
        c.arm();
        EXPECT_FALSE(platform::FileAppendZeros(path.c_str(), c.count));
        // Comparing the whole file catches both a tail of zeros left behind and a cut that went
        // too far into the 0x5A bytes.
        EXPECT_EQ(record, tuc_test::ReadFileBytes(path));
        EXPECT_TRUE(HandleLedger::OpenHandles().empty());
    }
}

TEST_F(Win32FileFaults, InitKeepsTheRecordWhenTheAppendFallsShort) {
    std::vector<std::uint8_t> record(tuc::kRecordSize, 0);
    // Marks the first and last bytes, so that damage at either end of the record shows.
    record[0] = 7;
    record[tuc::kRecordSize - 1] = 9;
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), record));
    StoreProbe store;
    WriteShort();
    EXPECT_EQ(TUCRET_OPEN_FILE, store.init());
    EXPECT_EQ(record, tuc_test::ReadFileBytes(StorePath()));

    // The same object is used again: a failed init must leave it able to succeed once writes work,
    // and the file must still hold the record to be extended with zeros.
    tuc_test::ResetFaults();
    EXPECT_EQ(TUCRET_OK, store.init());
    std::vector<std::uint8_t> expected = record;
    expected.resize(tuc::kStoreSize, 0);
    EXPECT_EQ(expected, tuc_test::ReadFileBytes(StorePath()));
    store.fini();
}

// ---- The backup copy -------------------------------------------------------------------

// CopyFileA that makes the whole copy and then reports failure, as one cut short would.
BOOL WINAPI CopyThenFail(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    // The real copy leaves a complete temporary on disk, which BakFile must then delete although
    // it was told that the copy failed. The error is set afterwards because the real call may
    // change it.
    Fault<call::CopyFileA>::Real(from, to, failIfExists);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(Win32FileFaults, AFailedBackupLeavesTheOldOneWholeAndNoTemporary) {
    struct Case {
        const char* what;
        void (*arm)();
    };
    // The first five cases follow the steps of a backup in order: copy, open the copy, flush it,
    // move it. The last fails before them, when there is no directory to copy to.
    const Case cases[] = {
        {"copy fails", [] { Fault<call::CopyFileA>::Fail(FALSE, ERROR_DISK_FULL); }},
        {"copy fails after making the temporary",
         [] {
             ASSERT_TRUE(platform::syscall::Override(
                 "CopyFileA", reinterpret_cast<platform::syscall::Function>(&CopyThenFail)));
         }},
        {"copy cannot be opened to flush",
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED); }},
        {"flush fails", [] { Fault<call::FlushFileBuffers>::Fail(FALSE, ERROR_IO_DEVICE); }},
        {"move fails", [] { Fault<call::MoveFileExA>::Fail(FALSE, ERROR_ACCESS_DENIED); }},
        {"host directory unknown",
         [] {
             // Both sources of the host directory have to go: with the variable unset, the
             // executable path is asked for, and that call fails too.
             SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", nullptr);
             Fault<call::GetModuleFileNameW>::Fail(0, ERROR_INSUFFICIENT_BUFFER);
         }},
    };
    StoreProbe store;
    // Init runs once, before anything is armed, so that the faults meet BakFile alone. The handles
    // it keeps open are older than the ledger's start and are not counted below.
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::vector<std::uint8_t> old(tuc::kStoreSize, 0x33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        // Set again for every case, because a case may clear it.
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        ASSERT_TRUE(tuc_test::WriteFileBytes(BackupPath(), old));
        HandleLedger::Start();
        c.arm();
        EXPECT_EQ(TUCRET_BACKUP_FAILED, store.BakFile());
        EXPECT_EQ(old, tuc_test::ReadFileBytes(BackupPath()));
        // Exactly one name may remain, so a temporary under any "~tuc" name fails the case.
        EXPECT_EQ(std::vector<std::string>{tuc::kBackupFileName}, HostFiles());
        EXPECT_TRUE(HandleLedger::OpenHandles().empty());
    }
    SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
    store.fini();
}

// Moving first could, after a power cut, leave the backup's name on data that never reached the
// disk, with the old backup already replaced.
TEST_F(Win32FileFaults, BackupIsOnTheDiskBeforeItIsMovedIntoPlace) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    // Watching starts after init, so the log holds only BakFile's calls. Nothing is failed here;
    // the real functions still run, as the comparison of the two files confirms.
    Fault<call::CopyFileA>::Watch(nullptr);
    Fault<call::FlushFileBuffers>::Watch(nullptr);
    Fault<call::MoveFileExA>::Watch(nullptr);
    EXPECT_EQ(TUCRET_OK, store.BakFile());
    // The log must match as a whole, so a repeated call fails the test as much as a wrong order
    // does.
    EXPECT_EQ((std::vector<std::string>{"CopyFileA", "FlushFileBuffers", "MoveFileExA"}),
              tuc_test::CallLog());
    EXPECT_EQ(tuc_test::ReadFileBytes(StorePath()), tuc_test::ReadFileBytes(BackupPath()));
    store.fini();
}

}  // namespace
