// profile_faults_test.cpp - a settings write on Win32 when one chosen call fails: 0, the old
// file as it was, no copy left beside it, and the settings lock given back; and the order of
// the write through a copy.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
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

TEST_F(Win32ProfileFaults, AFailedWriteReportsZeroAndLeavesTheOldFile) {
    struct Case {
        const char* what;
        void (*arm)();
    };
    const Case cases[] = {
        {"the platform's write fails",
         [] { Fault<call::WritePrivateProfileStringA>::Fail(FALSE, ERROR_ACCESS_DENIED); }},
        {"write lock cannot be made",
         [] { Fault<call::CreateMutexA>::Fail(nullptr, ERROR_ACCESS_DENIED); }},
        {"write lock cannot be waited for",
         [] { Fault<call::WaitForSingleObject>::Fail(WAIT_FAILED, ERROR_INVALID_HANDLE); }},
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
        {"the copy cannot be flushed",
         [] { Fault<call::FlushFileBuffers>::Fail(FALSE, ERROR_IO_DEVICE); }},
        {"the copy cannot be moved over the file",
         [] { Fault<call::MoveFileExA>::Fail(FALSE, ERROR_ACCESS_DENIED); }},
    };
    const std::string path = hostDir_ + "\\settings.ini";
    const std::string old = "[Account]\r\nID=old\r\n";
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
        EXPECT_EQ(std::vector<std::string>{"settings.ini"}, tuc_test::DirectoryNames(hostDir_));

        tuc_test::ResetFaults();
        EXPECT_EQ(1, platform::ProfileWriteString("Account", "ID", "new ", path.c_str()));
        EXPECT_EQ("new ", ReadId(path));
    }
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
    ASSERT_EQ(6u, log.size());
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
    EXPECT_EQ(2u, tuc_test::DirectoryNames(hostDir_).size()) << "the copy was left";

    tuc_test::ResetFaults();
    ASSERT_EQ(1, platform::ProfileWriteString("Account", "ID", "kept", path.c_str()));
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, tuc_test::DirectoryNames(hostDir_));
    EXPECT_EQ("kept", ReadId(path));
}

}  // namespace
