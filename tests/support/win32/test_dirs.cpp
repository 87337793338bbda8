// test_dirs.cpp - per-test directories and whole-file helpers on Windows.
//
// The store file lives in the real system directory and the named objects are the system's
// own, so a test is isolated by running in a Wine prefix of its own (scripts/wine-run.sh
// makes one per test process); within a process, SetUp and TearDown remove the store file so
// that tests run one after the other start from nothing as well.
#include "support/test_dirs.h"

#include <cstdio>
#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tuc_test {

namespace {

void SetSetting(const char* name, const std::string& value) {
    // Both the process environment (read by the library) and the run-time's copy (getenv).
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
}

std::string SystemDirectoryPath() {
    char directory[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryA(directory, sizeof directory);
    return n > 0 && n < sizeof directory ? std::string(directory, n) : std::string();
}

}  // namespace

std::string MakeTempDir() {
    char base[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) return std::string();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH + 32];
        std::snprintf(name, sizeof name, "%stuctest.%lu.%u", base, GetCurrentProcessId(),
                      ++counter);
        if (CreateDirectoryA(name, nullptr)) return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..") continue;
            const std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

void IsolatedDirs::SetUp() {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    systemDir_ = SystemDirectoryPath();
    ASSERT_FALSE(systemDir_.empty());
    objectDir_ = root_ + "\\objects";  // the named objects need no directory here
    hostDir_ = root_ + "\\host";
    ASSERT_TRUE(CreateDirectoryA(hostDir_.c_str(), nullptr));
    DeleteFileA(StorePath().c_str());
    SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
}

void IsolatedDirs::TearDown() {
    DeleteFileA(StorePath().c_str());
    RemoveTree(root_);
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tuc_test
