// directories.cpp - paths and directories on Win32: the system directory and the host's.
#include <cstring>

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
        std::memset(out, 0, capacity);
        return false;
    }
    return CopyPathText(out, capacity, directory, n);
}

bool HostDirectory(char* out, std::size_t capacity) {
    // The same setting as on every platform, so that tests and tools can stand in for the
    // host's directory.
    char setting[MAX_PATH + 1];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_HOST_DIR", setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        std::memset(out, 0, capacity);
        return false;
    }
    if (lookup == SettingLookup::kSet && setting[0]) {
        return CopyPathText(out, capacity, setting, std::strlen(setting));
    }

    // The executable of the process, not this DLL: the null module. Its full form has
    // backslashes whatever the loader reported ('/' separators, a bare name in the current
    // directory).
    char executable[32768] = {};
    const DWORD n = sys::GetModuleFileNameA(nullptr, executable, sizeof executable);
    char full[32768] = {};
    char* name = nullptr;
    const DWORD m = n == 0 || n >= sizeof executable
                        ? 0
                        : sys::GetFullPathNameA(executable, sizeof full, full, &name);
    const char* cut = m == 0 || m >= sizeof full ? nullptr : std::strrchr(full, '\\');
    if (!cut) {
        std::memset(out, 0, capacity);
        return false;
    }
    // "C:\host.exe" lies in "C:\", which becomes "C:" and joins back to "C:\name".
    return CopyPathText(out, capacity, full, static_cast<std::size_t>(cut - full));
}

}  // namespace platform
}  // namespace tuc
