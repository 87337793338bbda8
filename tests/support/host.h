// host.h - what the test programs ask of the operating system that differs between the
// platforms, as plain calls: the program's own path, environment settings, and waiting to be
// ended. Free of GoogleTest.
#ifndef TUCMANAGER_TESTS_SUPPORT_HOST_H
#define TUCMANAGER_TESTS_SUPPORT_HOST_H

#include <string>

namespace tuc_test {

// "posix" or "windows": the name of the platform in file names of expected results.
extern const char kPlatformName[];

// The characters that end a directory in a path: "/" on POSIX, "\\/" on Windows.
extern const char kDirectorySeparators[];

// The full path of the running executable ("" when it cannot be had).
std::string ExecutablePath();
// The directory that holds it, without a separator at the end.
std::string ExecutableDirectory();

// A path that the build wrote (a source or build directory) as this program must name it:
// unchanged on POSIX; under Wine the Unix root is drive Z:.
std::string PathFromBuild(const std::string& path);

// Environment settings, in the process environment that the library and the children see.
// An empty value is a value, not a removal.
void SetSetting(const char* name, const std::string& value);
void RemoveSetting(const char* name);

// Blocks until the process is ended from outside.
[[noreturn]] void WaitForever();

// Sleeps for about `ms` milliseconds.
void SleepMs(int ms);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_HOST_H
