// test_dirs.cpp - per-test directories on POSIX: every part of the tree is the test's own.
#include "support/test_dirs.h"

#include "support/host.h"

namespace tuc_test {

void IsolatedDirs::SetUp() {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    hostDir_ = root_ + "/host";
    ASSERT_TRUE(MakeDir(hostDir_));
    SetSetting("TUCMANAGER_HOST_DIR", hostDir_);
    ASSERT_TRUE(UseStoreDirsIn(root_));
}

void IsolatedDirs::TearDown() {
    RemoveTree(root_);
}

bool IsolatedDirs::UseStoreDirsIn(const std::string& base) {
    systemDir_ = base + "/system";
    objectDir_ = base + "/objects";
    if (!MakeDir(systemDir_)) return false;
    SetSetting("TUCMANAGER_SYSTEM_DIR", systemDir_);
    SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
    return true;
}

// A new tree beside the first, so that no file and no named object of before is seen.
bool IsolatedDirs::FreshStoreDirs(const std::string& name) {
    const std::string base = root_ + "/" + name;
    return MakeDir(base) && UseStoreDirsIn(base);
}

}  // namespace tuc_test
