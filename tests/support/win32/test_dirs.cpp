// test_dirs.cpp - per-test directories on Windows.
//
// The store file lives in the real system directory and the named objects are the system's
// own, so a test is isolated by running in a Wine prefix of its own (scripts/wine-run.sh
// makes one per test process); within a process, SetUp and TearDown remove the store file so
// that tests run one after the other start from nothing as well.
#include "support/test_dirs.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "support/host.h"

namespace tuc_test {

namespace {

std::string SystemDirectoryPath() {
    char directory[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryA(directory, sizeof directory);
    return n > 0 && n < sizeof directory ? std::string(directory, n) : std::string();
}

}  // namespace

void IsolatedDirs::SetUp() {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    systemDir_ = SystemDirectoryPath();
    ASSERT_FALSE(systemDir_.empty());
    objectDir_ = root_ + "\\objects";  // the named objects need no directory here
    hostDir_ = root_ + "\\host";
    ASSERT_TRUE(MakeDir(hostDir_));
    DeleteFileA(StorePath().c_str());
    SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
}

void IsolatedDirs::TearDown() {
    DeleteFileA(StorePath().c_str());
    RemoveTree(root_);
}

// One real system directory: no store file, and (with every child ended) no mapping either.
bool IsolatedDirs::FreshStoreDirs(const std::string&) {
    DeleteFileA(StorePath().c_str());
    return !FileExists(StorePath());
}

}  // namespace tuc_test
