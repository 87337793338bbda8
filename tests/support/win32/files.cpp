// files.cpp - directories and temporary trees on Windows.
#include "support/files.h"

#include <algorithm>
#include <cstdio>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tuc_test {

// Builds and removes test trees with the ANSI Win32 calls: MakeTempDir creates a directory under a
// new name, and RemoveTree recurses over what DirectoryNames lists. Failures come back as false or
// an empty result, but RemoveTree reports none.
bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDir(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string MakeTempDir() {
    char base[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof base, base);
    // When the buffer is too small, GetTempPathA returns the size it needs, so a large n is a
    // failure just as 0 is.
    if (n == 0 || n >= sizeof base) return std::string();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH + 32];
        // The base already ends in a backslash; process 812 first tries tuctest.812.1 below it.
        std::snprintf(name, sizeof name, "%stuctest.%lu.%u", base, GetCurrentProcessId(),
                      ++counter);
        if (CreateDirectoryA(name, nullptr)) return name;
        // Only a name already taken is worth another try with the next number.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileA refuses a read-only file, so its attributes are reset first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        return;
    }
    // RemoveDirectoryA takes only an empty directory, so the entries go first.
    for (const std::string& name : DirectoryNames(path)) RemoveTree(path + "\\" + name);
    RemoveDirectoryA(path.c_str());
}

}  // namespace tuc_test
