// directories.cpp - paths and directories on Win32: the system directory and the host's.
#include <cstring>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

SettingLookup ReadSetting(const char* name, char* out, std::size_t capacity) {
    if (out) std::memset(out, 0, capacity);
    if (!name) return SettingLookup::kUnset;
    // A value that fits comes back with its length; one that does not, with the size it
    // needs; a missing one, and an empty one, with 0, told apart by the last error.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = sys::GetEnvironmentVariableA(name, out, static_cast<DWORD>(capacity));
    if (n == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? SettingLookup::kUnset
                                                        : SettingLookup::kSet;
    }
    if (n >= capacity) {
        if (out) std::memset(out, 0, capacity);
        return SettingLookup::kTooLong;
    }
    return SettingLookup::kSet;
}

bool SystemDirectory(char* out, std::size_t capacity) {
    char directory[MAX_PATH + 1] = {};
    const UINT n = sys::GetSystemDirectoryA(directory, sizeof directory);
    if (n == 0 || n >= sizeof directory) {
        RecordFailure("finding the system directory", nullptr, n == 0 ? GetLastError() : 0);
        std::memset(out, 0, capacity);
        return false;
    }
    if (CopyPathText(out, capacity, directory, n)) return true;
    RecordFailureReason("finding the system directory", directory, "too long for a path");
    return false;
}

bool HostDirectory(char* out, std::size_t capacity) {
    // The same setting as on every platform, so that tests and tools can stand in for the
    // host's directory.
    char setting[MAX_PATH + 1];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_HOST_DIR", setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading TUCMANAGER_HOST_DIR", nullptr, "the value is too long");
        std::memset(out, 0, capacity);
        return false;
    }
    if (lookup == SettingLookup::kSet && setting[0]) {
        if (CopyPathText(out, capacity, setting, std::strlen(setting))) return true;
        RecordFailureReason("finding the host directory", setting, "too long for a path");
        return false;
    }

    // The executable of the process, not this DLL: the null module. Its full form has
    // backslashes whatever the loader reported ('/' separators, a bare name in the current
    // directory).
    char executable[32768] = {};
    const DWORD n = sys::GetModuleFileNameA(nullptr, executable, sizeof executable);
    if (n == 0 || n >= sizeof executable) {
        RecordFailure("reading the executable's path", nullptr, n == 0 ? GetLastError() : 0);
        std::memset(out, 0, capacity);
        return false;
    }
    char full[32768] = {};
    char* name = nullptr;
    const DWORD m = sys::GetFullPathNameA(executable, sizeof full, full, &name);
    if (m == 0 || m >= sizeof full) {
        RecordFailure("making the executable's path full", executable, m == 0 ? GetLastError() : 0);
        std::memset(out, 0, capacity);
        return false;
    }
    const char* cut = std::strrchr(full, '\\');
    if (!cut) {
        RecordFailureReason("finding the host directory", full, "no directory in the path");
        std::memset(out, 0, capacity);
        return false;
    }
    // "C:\host.exe" lies in "C:\", which becomes "C:" and joins back to "C:\name".
    if (CopyPathText(out, capacity, full, static_cast<std::size_t>(cut - full))) return true;
    RecordFailureReason("finding the host directory", full, "too long for a path");
    return false;
}

}  // namespace platform
}  // namespace tuc
