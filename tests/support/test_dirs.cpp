// test_dirs.cpp - per-test directories and whole-file helpers.
#include "support/test_dirs.h"

#include <cstdio>
#include <cstdlib>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tuc_test {

// Gives each test a directory tree of its own: SetUp creates it and points the environment at its
// parts, and TearDown deletes it through root_.
std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tuctest.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::string();
    return std::string(buffer.data());
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // FTW_DEPTH visits a directory after its contents, when remove can delete it; FTW_PHYS removes
    // symbolic links themselves instead of following them. A failed remove returns nonzero, which
    // stops the walk.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void IsolatedDirs::SetUp() {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    systemDir_ = root_ + "/system";
    objectDir_ = root_ + "/objects";
    hostDir_ = root_ + "/host";
    // The object directory is only named in the settings, not created here.
    ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
    ASSERT_EQ(0, mkdir(hostDir_.c_str(), 0700));
    setenv("TUCMANAGER_SYSTEM_DIR", systemDir_.c_str(), 1);
    setenv("TUCMANAGER_OBJECT_DIR", objectDir_.c_str(), 1);
    setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
}

void IsolatedDirs::TearDown() {
    RemoveTree(root_);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace tuc_test
