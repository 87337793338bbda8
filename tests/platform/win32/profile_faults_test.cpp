// profile_faults_test.cpp - a settings write on Win32 when one chosen call fails: 0, the old
// file as it was, and the write lock given back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "syscall_faults.h"

namespace {

namespace call = tuc_test::call;
namespace platform = tuc::platform;
using tuc_test::Fault;
using tuc_test::HandleLedger;

using Win32ProfileFaults = tuc_test::SyscallFaultTest;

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
    };
    const std::string path = root_ + "\\settings.ini";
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

        tuc_test::ResetFaults();
        EXPECT_EQ(1, platform::ProfileWriteString("Account", "ID", "new ", path.c_str()));
        char value[16] = {};
        platform::ProfileGetString("Account", "ID", "", value, sizeof value, path.c_str());
        EXPECT_STREQ("new ", value);
    }
}

}  // namespace
