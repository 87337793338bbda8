// profile_faults_test.cpp - a settings write on Win32 when one chosen call fails: 0, the old
// file as it was, no copy left beside it, and the settings lock given back; the order of the
// write through a copy; copies left behind, read-only ones included; and what the platform's
// call reports checked, not passed on.
#include <cstdint>
#include <string>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "common/last_error.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/win32_util.h"
#include "support/host.h"
#include "syscall_faults.h"

namespace {

namespace call = tuc_test::call;
namespace platform = tuc::platform;
using tuc_test::CallLog;
using tuc_test::Fault;
using tuc_test::HandleLedger;

using Win32ProfileFaults = tuc_test::SyscallFaultTest;

std::string ReadId(const std::string& path) {
    char value[16] = {};
    platform::ProfileGetString("Account", "ID", "", value, sizeof value, path.c_str());
    return value;
}

std::string LastError() {
    char text[1024] = {};
    tuc::FormatLastFailure(text, sizeof text);
    return text;
}

// The names in `directory` but the lock file of the settings file `path`, which stays.
std::vector<std::string> NamesBesideLock(const std::string& directory, const std::string& path) {
    char lock[MAX_PATH] = {};
    EXPECT_TRUE(platform::win32::SettingsLockPath(path.c_str(), lock));
    const std::string lockName = std::string(lock).substr(directory.size() + 1);
    std::vector<std::string> names;
    for (const std::string& name : tuc_test::DirectoryNames(directory)) {
        if (name != lockName) names.push_back(name);
    }
    return names;
}

TEST_F(Win32ProfileFaults, AFailedWriteReportsZeroAndLeavesTheOldFile) {
    struct Case {
        const char* what;
        void (*arm)();
    };
    const Case cases[] = {
        {"the platform's write fails",
         [] { Fault<call::WritePrivateProfileStringA>::Fail(FALSE, ERROR_ACCESS_DENIED); }},
        {"the lock file cannot be opened",
         [] {
             Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION, 1, 1);
         }},
        {"the lock is held past its bound",
         [] { Fault<call::LockFileEx>::Fail(FALSE, ERROR_LOCK_VIOLATION); }},
        {"the lock cannot be taken",
         [] { Fault<call::LockFileEx>::Fail(FALSE, ERROR_INVALID_HANDLE); }},
        {"path cannot be made wide",
         [] { Fault<call::MultiByteToWideChar>::Fail(0, ERROR_NO_UNICODE_TRANSLATION); }},
        {"path cannot be made full",
         [] { Fault<call::GetFullPathNameW>::Fail(0, ERROR_FILENAME_EXCED_RANGE); }},
        {"path cannot be folded",
         [] { Fault<call::LCMapStringW>::Fail(0, ERROR_INVALID_PARAMETER); }},
        // The value ends in a blank, so it is quoted: that copy is the first allocation.
        {"no memory for the quoted value",
         [] { Fault<call::HeapAlloc>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY, 1, 1); }},
        {"no memory for the lock name",
         [] { Fault<call::HeapAlloc>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY, 2, 1); }},
        {"the copy cannot be made", [] { Fault<call::CopyFileA>::Fail(FALSE, ERROR_DISK_FULL); }},
        {"no memory to read the value back",
         [] { Fault<call::HeapAlloc>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY, 3, 1); }},
        {"the value does not read back",
         [] { Fault<call::GetPrivateProfileStringA>::Fail(0, ERROR_FILE_NOT_FOUND); }},
        {"the copy cannot be flushed",
         [] { Fault<call::FlushFileBuffers>::Fail(FALSE, ERROR_IO_DEVICE); }},
        {"the copy cannot be moved over the file",
         [] { Fault<call::MoveFileExA>::Fail(FALSE, ERROR_ACCESS_DENIED); }},
    };
    const std::string path = hostDir_ + "\\settings.ini";
    const std::string old = "[Account]\r\nID=old\r\n";
    // A lock that another process seems to hold is waited for this long, not 10 s.
    tuc_test::SetSetting("TUCMANAGER_SETUP_TIMEOUT_MS", "200");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        ASSERT_TRUE(
            tuc_test::WriteFileBytes(path, std::vector<std::uint8_t>(old.begin(), old.end())));
        HandleLedger::Start();
        c.arm();
        EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "new ", path.c_str()));
        const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(path);
        EXPECT_EQ(old, std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(HandleLedger::OpenHandles().empty()) << "the lock is given back";
        EXPECT_NE("", LastError());

        tuc_test::ResetFaults();  // before the names: the lock's name is worked out by the calls
        EXPECT_EQ(std::vector<std::string>{"settings.ini"}, NamesBesideLock(hostDir_, path));
        EXPECT_EQ(1, platform::ProfileWriteString("Account", "ID", "new ", path.c_str()));
        EXPECT_EQ("new ", ReadId(path));
    }
    tuc_test::RemoveSetting("TUCMANAGER_SETUP_TIMEOUT_MS");
}

// The change is made to a copy, which is on the disk before it replaces the file.
TEST_F(Win32ProfileFaults, AWriteGoesThroughAFlushedCopyMovedOverTheFile) {
    const std::string path = hostDir_ + "\\settings.ini";
    ASSERT_TRUE(tuc_test::WriteText(path, "[Account]\r\nID=old\r\n"));
    Fault<call::CopyFileA>::Watch(nullptr);
    Fault<call::WritePrivateProfileStringA>::Watch(
        [](BOOL, LPCSTR, LPCSTR, LPCSTR, LPCSTR file) { CallLog().push_back(file); });
    Fault<call::FlushFileBuffers>::Watch(nullptr);
    Fault<call::MoveFileExA>::Watch(
        [](BOOL, LPCSTR, LPCSTR, DWORD flags) { CallLog().push_back(std::to_string(flags)); });
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "new", path.c_str()));
    std::vector<std::string> log = tuc_test::CallLog();
    ASSERT_EQ(6u, log.size()) << ::testing::PrintToString(log);
    EXPECT_EQ("CopyFileA", log[0]);
    EXPECT_EQ("WritePrivateProfileStringA", log[1]);
    EXPECT_NE(path, log[2]) << "written to the copy, not to the file";
    EXPECT_EQ(hostDir_ + "\\", log[2].substr(0, hostDir_.size() + 1)) << "the copy lies beside it";
    EXPECT_EQ("FlushFileBuffers", log[3]);
    EXPECT_EQ("MoveFileExA", log[4]);
    EXPECT_EQ(std::to_string(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), log[5]);
    EXPECT_EQ("new", ReadId(path));
}

// A writer that dies after making its copy leaves it; the next writer removes it first.
TEST_F(Win32ProfileFaults, ACopyLeftBehindIsRemovedByTheNextWriter) {
    const std::string path = hostDir_ + "\\settings.ini";
    ASSERT_TRUE(tuc_test::WriteText(path, "[Account]\r\nID=old\r\n"));
    Fault<call::MoveFileExA>::Fail(FALSE, ERROR_ACCESS_DENIED);
    Fault<call::DeleteFileA>::Fail(FALSE, ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "lost", path.c_str()));
    EXPECT_EQ(2u, NamesBesideLock(hostDir_, path).size()) << "the copy was left";

    tuc_test::ResetFaults();
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "kept", path.c_str()));
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, NamesBesideLock(hostDir_, path));
    EXPECT_EQ("kept", ReadId(path));
}

// Windows refuses to write into a read-only file or to replace one, whoever asks; Wine, run
// as root, writes and replaces it all the same (it refuses only to delete it). These stand in
// for the system's refusals, so that a read-only settings file meets them as on Windows.
BOOL WINAPI RefuseReadOnlyWrite(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    const DWORD attributes = GetFileAttributesA(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Fault<call::WritePrivateProfileStringA>::Real(section, key, value, file);
}

BOOL WINAPI RefuseReadOnlyReplace(LPCSTR from, LPCSTR to, DWORD flags) {
    const DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Fault<call::MoveFileExA>::Real(from, to, flags);
}

void RefuseReadOnlyFilesAsWindowsDoes() {
    platform::syscall::Override(
        "WritePrivateProfileStringA",
        reinterpret_cast<platform::syscall::Function>(&RefuseReadOnlyWrite));
    platform::syscall::Override(
        "MoveFileExA", reinterpret_cast<platform::syscall::Function>(&RefuseReadOnlyReplace));
}

// A read-only settings file refuses the write and names itself; it leaves no copy (CopyFileA
// gives the copy the file's read-only attribute, which would have kept it from being changed
// or removed and put it in the way of every later write), and once it is writable again, the
// next write lands.
TEST_F(Win32ProfileFaults, AReadOnlySettingsFileLeavesNoCopyInTheWayOfLaterWrites) {
    const std::string path = hostDir_ + "\\settings.ini";
    ASSERT_TRUE(tuc_test::WriteText(path, "[Account]\r\nID=old\r\n"));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    RefuseReadOnlyFilesAsWindowsDoes();
    EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "refused", path.c_str()));
    EXPECT_EQ("replacing the settings file " + path + ": the file is read-only", LastError());
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, NamesBesideLock(hostDir_, path));
    EXPECT_EQ("old", ReadId(path));

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(1, platform::ProfileWriteString("Account", "ID", "landed", path.c_str()))
        << LastError();
    EXPECT_EQ("landed", ReadId(path));
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, NamesBesideLock(hostDir_, path));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_READONLY);
}

// A copy that a writer left read-only is removed all the same; one that cannot be removed
// is named as the file in the way.
TEST_F(Win32ProfileFaults, AReadOnlyCopyLeftBehindIsRemovedOrNamed) {
    const std::string path = hostDir_ + "\\settings.ini";
    ASSERT_TRUE(tuc_test::WriteText(path, "[Account]\r\nID=old\r\n"));
    Fault<call::MoveFileExA>::Fail(FALSE, ERROR_ACCESS_DENIED);
    Fault<call::DeleteFileA>::Fail(FALSE, ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "lost", path.c_str()));
    std::vector<std::string> names = NamesBesideLock(hostDir_, path);
    ASSERT_EQ(2u, names.size()) << "the copy was left";
    const std::string copy = hostDir_ + "\\" + (names[0] == "settings.ini" ? names[1] : names[0]);
    ASSERT_TRUE(SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_READONLY));

    // Still in the way: the reason names the copy, not the settings file.
    tuc_test::ResetFaults();
    Fault<call::DeleteFileA>::Fail(FALSE, ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "lost", path.c_str()));
    EXPECT_EQ("removing the copy left beside the settings file " + copy + ": Access denied.",
              LastError());

    tuc_test::ResetFaults();
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "kept", path.c_str()))
        << LastError();
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, NamesBesideLock(hostDir_, path));
    EXPECT_EQ("kept", ReadId(path));
}

DWORD WINAPI WriteFromAnotherThread(LPVOID path) {
    return platform::ProfileWriteString("Account", "ID", "thread",
                                        static_cast<const std::string*>(path)->c_str());
}

// Under the settings lock each writer's copy has a name of its own, never the lock file's,
// and no path beside the file is longer than the file's own.
TEST_F(Win32ProfileFaults, EachWriterHasACopyOfItsOwnNoLongerThanTheFile) {
    const std::string path = hostDir_ + "\\settings.ini";
    static std::vector<std::string> copies;
    copies.clear();
    Fault<call::CopyFileA>::Watch([](BOOL, LPCSTR, LPCSTR to, BOOL) { copies.push_back(to); });
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "main", path.c_str()));
    HANDLE thread = CreateThread(nullptr, 0, &WriteFromAnotherThread,
                                 const_cast<std::string*>(&path), 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 20000));
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(1u, result);
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "main", path.c_str()));
    char lock[MAX_PATH] = {};
    ASSERT_TRUE(platform::win32::SettingsLockPath(path.c_str(), lock));
    ASSERT_EQ(3u, copies.size());  // the first had no file to copy, and tried all the same
    EXPECT_NE(copies[0], copies[1]) << "the other thread's copy";
    EXPECT_EQ(copies[0], copies[2]) << "this thread's copy, again";
    for (const std::string& copy : copies) EXPECT_NE(lock, copy);
    EXPECT_LE(std::string(lock).size(), path.size());
    for (const std::string& copy : copies) EXPECT_LE(copy.size(), path.size()) << copy;
}

// ---- The settings lock file ---------------------------------------------------------------
// Only those who may write the settings file can open its lock file, as only those who may
// write the store can open the store's: it is made with the entries of the settings file's
// list that deny or allow writing (of its directory's that deny or allow making a file, while
// the file is still to be made), protected from the directory's inherited ones, and every open
// of it, a reader's too, asks for writing. Wine enforces no access list on files, so what the
// lock file is made with and how it is opened is seen through the table.

// A CreateFileA of the layer's, as asked for.
struct Open {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    std::string list;  // the access list given, as SDDL; "" for none
};

std::vector<Open>& Opens() {
    static std::vector<Open> opens;
    return opens;
}

// The access list of `descriptor` as SDDL, as the system writes it.
std::string ListText(PSECURITY_DESCRIPTOR descriptor) {
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return "unconvertible";
    const std::string list = text;
    LocalFree(text);
    return list;
}

void WatchOpens() {
    Opens().clear();
    Fault<call::CreateFileA>::Watch([](HANDLE, LPCSTR path, DWORD access, DWORD,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                       DWORD flags, HANDLE) {
        Opens().push_back({path, access, disposition, flags,
                           security && security->lpSecurityDescriptor
                               ? ListText(security->lpSecurityDescriptor)
                               : ""});
    });
}

// The list that GetSecurityInfo reports for every file and directory, as SDDL.
const char*& ReportedList() {
    static const char* list = nullptr;
    return list;
}

DWORD WINAPI ReportList(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL* dacl,
                        PACL*, PSECURITY_DESCRIPTOR* descriptor) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(ReportedList(), SDDL_REVISION_1,
                                                              descriptor, nullptr))
        return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    return ERROR_SUCCESS;
}

// `sddl` as the system writes it back.
std::string Normalised(const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return std::string("unparsable: ") + sddl;
    const std::string list = ListText(descriptor);
    LocalFree(descriptor);
    return list;
}

TEST_F(Win32ProfileFaults, TheLockFileIsMadeWithTheSettingsWritersOnlyAndOpenedForWriting) {
    const std::string path = hostDir_ + "\\settings.ini";
    char lock[MAX_PATH] = {};
    ASSERT_TRUE(platform::win32::SettingsLockPath(path.c_str(), lock));
    struct Case {
        const char* what;
        bool fileThere;    // the settings file is there: its list; else its directory's
        const char* list;  // what GetSecurityInfo reports
        const char* made;  // what the lock file is made with
    };
    const Case cases[] = {
        {"the settings file's readers left out, writers and denials kept", true,
         "D:AI(A;;FA;;;BA)(A;ID;FR;;;BU)(A;ID;FW;;;S-1-5-21-1-2-3-1001)(D;;FA;;;AN)(A;;FRFX;;;WD)",
         "D:P(A;;FA;;;BA)(A;;FW;;;S-1-5-21-1-2-3-1001)(D;;FA;;;AN)"},
        {"of the directory, those who may make a file in it; nothing only for what is made there",
         false,
         "D:(A;OICIIO;FA;;;CO)(A;;0x1;;;BU)(A;;0x3;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)"
         "(D;OICIIO;FA;;;AN)",
         "D:P(A;;0x3;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        DeleteFileA(lock);
        DeleteFileA(path.c_str());
        if (c.fileThere) {
            ASSERT_TRUE(tuc_test::WriteText(path, "[Account]\r\nID=old\r\n"));
        }
        ReportedList() = c.list;
        platform::syscall::Override("GetSecurityInfo",
                                    reinterpret_cast<platform::syscall::Function>(&ReportList));
        WatchOpens();
        ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "new", path.c_str()))
            << LastError();
        std::vector<Open> lockOpens;
        const Open* source = nullptr;
        for (const Open& open : Opens()) {
            if (open.path == lock) lockOpens.push_back(open);
            if (open.access == READ_CONTROL && !source) source = &open;
        }
        ASSERT_EQ(2u, lockOpens.size()) << "looked for, then made";
        EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), lockOpens[0].disposition);
        EXPECT_EQ(static_cast<DWORD>(CREATE_NEW), lockOpens[1].disposition);
        EXPECT_EQ(Normalised(c.made), lockOpens[1].list);
        for (const Open& open : lockOpens)
            EXPECT_EQ(static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE), open.access);
        ASSERT_NE(nullptr, source);
        // Without the file, the second READ_CONTROL open is its directory's, as a directory.
        const Open& listed = c.fileThere ? *source : *(source + 1);
        EXPECT_EQ(c.fileThere ? path : hostDir_, listed.path);
        EXPECT_EQ(c.fileThere ? 0u : static_cast<DWORD>(FILE_FLAG_BACKUP_SEMANTICS),
                  listed.flags & FILE_FLAG_BACKUP_SEMANTICS);
    }
    // A lock file that is there is opened for writing, by a writer and a reader alike, and its
    // list left as it is.
    tuc_test::ResetFaults();
    WatchOpens();
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "again", path.c_str()));
    EXPECT_EQ("again", ReadId(path));
    int lockOpens = 0;
    for (const Open& open : Opens()) {
        if (open.path != lock) continue;
        ++lockOpens;
        EXPECT_EQ(static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE), open.access);
        EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), open.disposition);
    }
    EXPECT_EQ(2, lockOpens);
}

// The lock file whose opens DenyLockWrites refuses, and how many there were.
std::string& DeniedLockPath() {
    static std::string path;
    return path;
}
int& DeniedLockOpens() {
    static int opens = 0;
    return opens;
}

// CreateFileA as for an account that may not write DeniedLockPath(): an open for writing is
// refused, and one for reading alone is a failure of the test.
HANDLE WINAPI DenyLockWrites(LPCSTR file, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
    if (file && DeniedLockPath() == file) {
        ++DeniedLockOpens();
        if (access & GENERIC_WRITE) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ADD_FAILURE() << "the lock file opened without asking for writing";
    }
    return Fault<call::CreateFileA>::Real(file, access, share, security, disposition, flags, model);
}

// An account that may not open the lock file for writing (one that may only read the
// settings) gets no lock: a write is refused, naming the lock file, and never takes it through
// a handle for reading alone, which would let such an account hold every writer up; a read
// reads the file without the lock, and records nothing.
TEST_F(Win32ProfileFaults, ALockFileThatCannotBeOpenedForWritingIsNeverLockedForReading) {
    const std::string path = hostDir_ + "\\settings.ini";
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "old", path.c_str()));
    char lock[MAX_PATH] = {};
    ASSERT_TRUE(platform::win32::SettingsLockPath(path.c_str(), lock));
    DeniedLockPath() = lock;
    DeniedLockOpens() = 0;
    platform::syscall::Override("CreateFileA",
                                reinterpret_cast<platform::syscall::Function>(&DenyLockWrites));
    EXPECT_EQ(0, platform::ProfileWriteString("Account", "ID", "new", path.c_str()));
    char reason[256] = {};
    platform::DescribeOsError(ERROR_ACCESS_DENIED, reason, sizeof reason);
    EXPECT_EQ("opening the settings lock file for writing " + DeniedLockPath() + ": " + reason,
              LastError());
    tuc::RecordFailureReason("an earlier step", nullptr, "its own reason");
    EXPECT_EQ("old", ReadId(path));
    EXPECT_EQ("an earlier step: its own reason", LastError());
    EXPECT_EQ(2, DeniedLockOpens());
}

}  // namespace
