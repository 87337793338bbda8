// platform_fixture.h - the fixture of the Win32Platform tests of win32_platform_test, which
// lie in one file per source file of the Win32 layer that they test: security_test.cpp,
// store_lock_test.cpp, lock_handles_test.cpp, mapping_test.cpp, directories_test.cpp and
// files_test.cpp.
#ifndef TUCMANAGER_TESTS_PLATFORM_WIN32_PLATFORM_FIXTURE_H
#define TUCMANAGER_TESTS_PLATFORM_WIN32_PLATFORM_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_util.h"
#include "support/test_dirs.h"

namespace tuc_test {

// A test with its own directories; the share setting that a test sets is taken back after it.
// Outside an unnamed namespace: every file's Win32Platform tests share this one class.
class Win32Platform : public IsolatedDirs {
protected:
    void TearDown() override {
        SetEnvironmentVariableA(tuc::platform::win32::kShareSidSetting, nullptr);
        IsolatedDirs::TearDown();
    }

    // A file of `size` zero bytes in the test's directory, opened as the store would open it.
    HANDLE SharedFile(const std::string& name, std::size_t size) {
        const std::string path = root_ + "\\" + name;
        EXPECT_TRUE(WriteFileBytes(path, std::vector<std::uint8_t>(size)));
        return tuc::platform::win32::StoreFileOpen(path.c_str());
    }
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_PLATFORM_WIN32_PLATFORM_FIXTURE_H
