// path_faults_test.cpp - the host's directory on Win32 under a double-byte ANSI code page.
//
// Wine takes its ANSI code page from the machine's locale, and this machine has none but C,
// so the code page is 932 or 936 for the layer alone: its WideCharToMultiByte is given that
// code page in place of CP_ACP, and its executable's path comes from the table as well.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "syscall_faults.h"

namespace {

namespace call = tuc_test::call;
namespace platform = tuc::platform;
using tuc_test::Fault;

UINT g_codePage = 0;                    // the code page that stands for CP_ACP
const wchar_t* g_executable = nullptr;  // what GetModuleFileNameW gives

int WINAPI ToCodePage(UINT codePage, DWORD flags, LPCWCH wide, int length, LPSTR out, int size,
                      LPCCH fallback, LPBOOL usedFallback) {
    return Fault<call::WideCharToMultiByte>::Real(codePage == CP_ACP ? g_codePage : codePage, flags,
                                                  wide, length, out, size, fallback, usedFallback);
}

DWORD WINAPI ExecutableIn(HMODULE, LPWSTR out, DWORD size) {
    const DWORD n = static_cast<DWORD>(std::wcslen(g_executable));
    if (n >= size) return size;
    std::wcscpy(out, g_executable);
    return n;
}

using Win32PathFaults = tuc_test::SyscallFaultTest;

// The trail byte of 表 (932: 95 5C) and of 乗 (936: 81 5C) is the backslash's: a byte-wise cut
// at the last separator, or a trim of trailing ones, took the character apart and put the
// settings file and the backup into the parent directory.
TEST_F(Win32PathFaults, ADoubleByteCharacterEndingInTheBackslashByteStaysWhole) {
    struct Case {
        UINT codePage;
        const wchar_t* executable;
        const wchar_t* setting;
        std::string expected;
    };
    const Case cases[] = {
        {932, L"C:\\\u8868\\probe.exe", nullptr, "C:\\\x95\x5c"},
        {932, nullptr, L"C:\\\u8868\\", "C:\\\x95\x5c"},
        {932, nullptr, L"C:\\\u8868", "C:\\\x95\x5c"},
        {936, L"C:\\\u4e57\\probe.exe", nullptr, "C:\\\x81\x5c"},
        {936, nullptr, L"C:\\\u4e57\\\\", "C:\\\x81\x5c"},
        {932, L"C:\\\u8868\\\u8868\\probe.exe", nullptr, "C:\\\x95\x5c\\\x95\x5c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        tuc_test::ResetFaults();
        g_codePage = c.codePage;
        ASSERT_TRUE(platform::syscall::Override(
            "WideCharToMultiByte", reinterpret_cast<platform::syscall::Function>(&ToCodePage)));
        if (c.executable) {
            g_executable = c.executable;
            ASSERT_TRUE(platform::syscall::Override(
                "GetModuleFileNameW",
                reinterpret_cast<platform::syscall::Function>(&ExecutableIn)));
        }
        SetEnvironmentVariableW(L"TUCMANAGER_HOST_DIR", c.setting);
        char directory[platform::kPathCapacity];
        EXPECT_TRUE(
            platform::HostDirectory(directory, sizeof directory, platform::kSettingsDirectories));
        EXPECT_EQ(c.expected, directory);
    }
    SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
}

}  // namespace
