// test_dirs.h - a private system directory, object directory and host directory per test.
#ifndef TUCMANAGER_TESTS_TEST_DIRS_H
#define TUCMANAGER_TESTS_TEST_DIRS_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tuc_test {

// Makes a fresh temporary directory tree and points TUCMANAGER_SYSTEM_DIR,
// TUCMANAGER_OBJECT_DIR and TUCMANAGER_HOST_DIR at its parts; removes it all afterwards.
// Children started afterwards inherit the settings.
class IsolatedDirs : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string root_;       // the whole tree
    std::string systemDir_;  // holds the store file
    std::string objectDir_;  // holds the named objects
    std::string hostDir_;    // stands for the host executable's directory
    std::string StorePath() const { return systemDir_ + "/wevtucinfo.dat"; }
    std::string BackupPath() const { return hostDir_ + "/wevtucinfohistory.dat"; }
};

// Whole-file helpers for fixtures.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);
std::string MakeTempDir();
void RemoveTree(const std::string& path);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_TEST_DIRS_H
