// directories_test.cpp - the paths and settings of the Win32 layer (directories.cpp): the
// system directory, the host directory from its setting or the executable, a host directory
// that the ANSI code page cannot name, and a setting read whole or refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "platform/platform.h"
#include "platform_fixture.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

namespace platform = tuc::platform;
using tuc_test::Win32Platform;

// ---- Paths ----------------------------------------------------------------------------

TEST_F(Win32Platform, SystemDirectoryIsTheSystemsOwn) {
    char expected[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemDirectoryA(expected, sizeof expected), 0u);
    char directory[platform::kPathCapacity];
    ASSERT_TRUE(
        platform::SystemDirectory(directory, sizeof directory, platform::kSettingsDirectories));
    EXPECT_STREQ(expected, directory);
    char tiny[4];
    EXPECT_FALSE(platform::SystemDirectory(tiny, sizeof tiny, platform::kSettingsDirectories));
    EXPECT_EQ(0, tiny[0]);
}

TEST_F(Win32Platform, HostDirectoryFromTheSettingOrTheExecutable) {
    const std::string executable = tuc_test::ExecutableDirectory();
    ASSERT_FALSE(executable.empty());
    struct Case {
        const char* setting;  // null: unset
        std::string expected;
        bool ok;
    };
    const std::string tooLong(300, 'h');
    // A separator alone is the root of the current drive, not the start of a UNC path.
    char current[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 2u);
    const std::string drive(current, 2);
    const Case cases[] = {
        {nullptr, executable, true},
        {"", executable, true},
        {"C:\\Apps", "C:\\Apps", true},
        {"C:\\Apps\\\\", "C:\\Apps", true},
        {"C:/Apps/", "C:/Apps", true},
        {"C:\\", "C:", true},
        {"\\", drive, true},
        {"/", drive, true},
        {"\\\\", drive, true},
        {tooLong.c_str(), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", c.setting);
        char directory[platform::kPathCapacity];
        EXPECT_EQ(c.ok, platform::HostDirectory(directory, sizeof directory,
                                                platform::kSettingsDirectories));
        EXPECT_EQ(c.expected, directory);
    }
}

// Runs as a host in a directory of its own: the host directory it finds (or its refusal, as
// tuc_last_error says it) into the file args[0], then tries to set the account.
TUC_CHILD(host_directory_probe) {
    char directory[platform::kPathCapacity] = {};
    const bool found =
        platform::HostDirectory(directory, sizeof directory, platform::kSettingsDirectories);
    char text[512] = {};
    tuc_last_error(text, sizeof text);
    const std::string report = found ? std::string("found ") + directory : std::string(text);
    if (!tuc_test::WriteText(args.at(0), report)) return 2;
    CTucAccount account;
    return account.SetAccount("probe") == 1 ? 1 : 0;
}

// A host in a directory whose name the ANSI code page lacks (fullwidth letters, a letter with
// a circumflex) was handed the best-fit look-alike by GetModuleFileNameA and read and rewrote
// the settings file of that other directory. It now refuses, and says why.
TEST_F(Win32Platform, AHostDirectoryTheCodePageCannotNameIsRefusedNotMappedToALookAlike) {
    struct Case {
        const wchar_t* name;
        const char* lookAlike;
    };
    const Case cases[] = {{L"\uff54\uff45\uff53\uff54", "test"}, {L"\u0109ache", "cache"}};
    const std::string decoy = "[ACCOUNT]\r\nid=decoy\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookAlike);
        const std::string lookAlike = root_ + "\\" + c.lookAlike;
        ASSERT_TRUE(tuc_test::MakeDir(lookAlike));
        ASSERT_TRUE(tuc_test::WriteText(lookAlike + "\\tuclient.ini", decoy));
        std::wstring wideRoot(root_.begin(), root_.end());
        const std::wstring real = wideRoot + L"\\" + c.name;
        ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
        wchar_t self[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        const std::wstring probe = real + L"\\probe.exe";
        ASSERT_TRUE(CopyFileW(self, probe.c_str(), FALSE));

        const std::string reportPath = root_ + "\\report.txt";
        std::wstring command =
            L"probe.exe " + std::wstring(tuc_test::kChildFlag,
                                         tuc_test::kChildFlag + std::strlen(tuc_test::kChildFlag));
        command += L" host_directory_probe " + std::wstring(reportPath.begin(), reportPath.end());
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessW(probe.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        ASSERT_TRUE(started);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
        DWORD exitCode = 99;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        EXPECT_EQ(0u, exitCode) << "the account was set";
        const std::string report = tuc_test::ReadText(reportPath);
        EXPECT_EQ(0u, report.find("finding the host directory ")) << report;
        EXPECT_NE(std::string::npos,
                  report.find(": the path has characters that the ANSI code page cannot "
                              "represent exactly"))
            << report;
        EXPECT_EQ(decoy, tuc_test::ReadText(lookAlike + "\\tuclient.ini"));
        EXPECT_EQ(std::vector<std::string>{"tuclient.ini"}, tuc_test::DirectoryNames(lookAlike));

        // The setting is had as the host gives it, not through the ANSI environment.
        SetEnvironmentVariableW(L"TUCMANAGER_HOST_DIR", real.c_str());
        char directory[platform::kPathCapacity];
        EXPECT_FALSE(
            platform::HostDirectory(directory, sizeof directory, platform::kSettingsDirectories));
        EXPECT_STREQ("", directory);
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        DeleteFileW(probe.c_str());
    }
}

// The platform's call answers 0 both for an empty value and for none; the last error tells
// them apart.
TEST_F(Win32Platform, ReadSettingTellsEmptyFromUnsetAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* value;  // null: unset
        std::size_t capacity;
        platform::SettingLookup lookup;
        std::string out;
    };
    const Case cases[] = {
        {nullptr, 8, platform::SettingLookup::kUnset, ""},
        {"", 8, platform::SettingLookup::kSet, ""},
        {"abc", 8, platform::SettingLookup::kSet, "abc"},
        {"1234567", 8, platform::SettingLookup::kSet, "1234567"},  // with its terminator
        {"12345678", 8, platform::SettingLookup::kTooLong, ""},    // one over
        {"abc", 1, platform::SettingLookup::kTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " in " +
                     std::to_string(c.capacity));
        SetEnvironmentVariableA("TUCMANAGER_TEST_SETTING", c.value);
        char out[8];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.lookup, platform::ReadSetting("TUCMANAGER_TEST_SETTING", out, c.capacity));
        std::string filled(c.capacity, '\0');  // the value, then zeros to the end
        filled.replace(0, c.out.size(), c.out);
        EXPECT_EQ(filled, std::string(out, c.capacity));
    }
    SetEnvironmentVariableA("TUCMANAGER_TEST_SETTING", nullptr);
}

}  // namespace
