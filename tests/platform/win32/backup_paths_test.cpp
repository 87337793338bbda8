// backup_paths_test.cpp - BakFile on Win32 for every backup path within the library's 260-byte
// bound, and the host directory from an executable path in each form the loader may report.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "store/store_probe.h"
#include "support/files.h"
#include "syscall_faults.h"

namespace {

namespace platform = tuc::platform;

// The host directory is passed through an environment variable, which belongs to the whole
// process, and the tests here point it elsewhere or clear it. TearDown puts hostDir_ back before
// the base class does its own clean-up.
class Win32BackupPaths : public tuc_test::SyscallFaultTest {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        SyscallFaultTest::TearDown();
    }
};

// Each length is that of the whole backup path without its terminator. The suffix is 22
// characters, so 259 needs a directory of 237, still short enough for CreateDirectoryA, which
// refuses directory paths near MAX_PATH.
TEST_F(Win32BackupPaths, EveryBackupPathWithinTheBoundIsWritten) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::size_t suffix = 1 + std::strlen(tuc::kBackupFileName);  // "\wevtucinfohistory.dat"
    // 259 characters and the terminator are the bound; the temporary beside the backup once
    // made the longest of them fail.
    for (std::size_t length : {platform::kPathCapacity - 1, platform::kPathCapacity - 2,
                               std::size_t(MAX_PATH - 12), std::size_t(200)}) {
        SCOPED_TRACE(length);
        std::string directory = root_ + "\\b" + std::to_string(length) + "-";
        // Pads the name until directory plus suffix is exactly `length`. The subtraction is
        // unsigned, so root_ must leave room: for 200 the directory is 178 characters, of which
        // "\b200-" takes 6, leaving at most 172 for root_.
        directory += std::string(length - suffix - directory.size(), 'd');
        ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr)) << GetLastError();
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", directory.c_str());
        char path[platform::kPathCapacity] = {};
        ASSERT_EQ(static_cast<int>(length), store.GetBackupPath(path, sizeof path));
        EXPECT_EQ(TUCRET_OK, store.BakFile());
        EXPECT_EQ(tuc_test::ReadFileBytes(StorePath()), tuc_test::ReadFileBytes(path));
        EXPECT_EQ(std::vector<std::string>{tuc::kBackupFileName},
                  tuc_test::DirectoryNames(directory))
            << "no temporary is left";
    }
    store.fini();
}

// What GetModuleFileNameW reports in the case at hand (the tests' paths are ASCII).
std::string g_executable;

// Follows the success convention of GetModuleFileNameW: the terminator is written but not counted
// in the result. A path of 259 characters fits a size of 260; one of 260 does not and gives 0.
DWORD WINAPI ReportExecutable(HMODULE, LPWSTR out, DWORD size) {
    if (g_executable.size() >= size) return 0;
    for (std::size_t i = 0; i <= g_executable.size(); ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(g_executable.c_str()[i]));
    return static_cast<DWORD>(g_executable.size());
}

TEST_F(Win32BackupPaths, HostDirectoryComesFromAnyFormOfTheExecutablePath) {
    std::string forward = hostDir_;
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    struct Case {
        const char* what;
        std::string executable;
    };
    const Case cases[] = {
        {"backslashes", hostDir_ + "\\host.exe"},
        {"forward slashes, no backslash", forward + "/host.exe"},
        {"a bare name in the current directory", "host.exe"},
    };
    // The bare name "host.exe" carries no directory, so only the current directory can lead to
    // hostDir_.
    ASSERT_TRUE(SetCurrentDirectoryA(hostDir_.c_str()));
    // With the variable set, the executable path would not decide the directory.
    SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", nullptr);
    ASSERT_TRUE(platform::syscall::Override(
        "GetModuleFileNameW", reinterpret_cast<platform::syscall::Function>(&ReportExecutable)));
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_executable = c.executable;
        // Removes the previous case's backup, so that the file read below must come from this
        // BakFile.
        DeleteFileA(BackupPath().c_str());
        char path[platform::kPathCapacity] = {};
        EXPECT_LT(0, store.GetBackupPath(path, sizeof path));
        // Case is ignored but separators are not: the forward-slash case must also come back with
        // backslashes.
        EXPECT_STRCASEEQ((hostDir_ + "\\" + tuc::kBackupFileName).c_str(), path);
        EXPECT_EQ(TUCRET_OK, store.BakFile());
        EXPECT_EQ(tuc_test::ReadFileBytes(StorePath()), tuc_test::ReadFileBytes(BackupPath()));
    }
    store.fini();
    // Windows does not remove a directory that is a process's current one, so the test steps out
    // of hostDir_ before the clean-up.
    SetCurrentDirectoryA(root_.c_str());
}

}  // namespace
