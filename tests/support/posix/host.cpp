// host.cpp - the program's path, settings and waiting on POSIX.
#include "support/host.h"

#include <cerrno>
#include <cstdlib>

#include <time.h>
#include <unistd.h>

namespace tuc_test {

// Finds the running binary through /proc and keeps settings in the process environment, which
// children started later inherit.
const char kPlatformName[] = "posix";
const char kDirectorySeparators[] = "/";

std::string ExecutablePath() {
    char path[4096] = {};
    // readlink adds no terminator, so the string is built from the returned count; a failed call
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string PathFromBuild(const std::string& path) {
    return path;
}

void SetSetting(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void RemoveSetting(const char* name) {
    unsetenv(name);
}

void WaitForever() {
    for (;;) pause();
}

void SleepMs(int ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000L * 1000L};
    // A signal handler ends nanosleep early with the unslept time in left, so the loop sleeps only
    // that; 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace tuc_test
