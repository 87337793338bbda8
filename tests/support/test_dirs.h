// test_dirs.h - a private system directory, object directory and host directory per test.
#ifndef TUCMANAGER_TESTS_TEST_DIRS_H
#define TUCMANAGER_TESTS_TEST_DIRS_H

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "support/files.h"

namespace tuc_test {

// Makes a fresh temporary directory tree and points TUCMANAGER_SYSTEM_DIR,
// TUCMANAGER_OBJECT_DIR and TUCMANAGER_HOST_DIR at its parts; removes it all afterwards.
// Children started afterwards inherit the settings.
class IsolatedDirs : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the store over within the test: afterwards no store file and no named object of
    // before is seen (on POSIX a new system and object directory below root_/name; on Windows,
    // whose system directory is the real one, its store file is removed). False on failure.
    bool FreshStoreDirs(const std::string& name);

    std::string root_;       // the whole tree
    std::string systemDir_;  // holds the store file
    std::string objectDir_;  // holds the named objects
    std::string hostDir_;    // stands for the host executable's directory
    std::string StorePath() const { return systemDir_ + "/wevtucinfo.dat"; }
    std::string BackupPath() const { return hostDir_ + "/wevtucinfohistory.dat"; }
    // The settings file of the host directory, joined as the library joins it.
    std::string SettingsPath() const {
        return hostDir_ + tuc::platform::kPathSeparator + "tuclient.ini";
    }

private:
    bool UseStoreDirsIn(const std::string& base);
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_TEST_DIRS_H
