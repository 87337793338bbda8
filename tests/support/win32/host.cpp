// host.cpp - the program's path, settings and waiting on Windows.
#include "support/host.h"

#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tuc_test {

const char kPlatformName[] = "windows";
const char kDirectorySeparators[] = "\\/";

std::string ExecutablePath() {
    char path[32768] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const std::size_t separator = path.find_last_of(kDirectorySeparators);
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string PathFromBuild(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// The library reads the process environment; the run-time keeps a copy of its own for
// getenv, which is kept in step. The run-time cannot hold an empty value (setting one
// removes the variable from both), so the process environment is set after it.
void SetSetting(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

void RemoveSetting(const char* name) {
    SetEnvironmentVariableA(name, nullptr);
    _putenv_s(name, "");
}

void WaitForever() {
    for (;;) Sleep(INFINITE);
}

void SleepMs(int ms) {
    Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}

}  // namespace tuc_test
