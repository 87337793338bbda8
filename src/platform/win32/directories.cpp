// directories.cpp - paths and directories on Win32: the system directory and the host's.
//
// The host's directory is had and cut as UTF-16, and handed on in the ANSI code page only when
// that names the same directory.
#include <cstring>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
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

// The store lies in the platform's system directory, whatever directory a caller names.
bool SystemDirectory(char* out, std::size_t capacity, const Directories&) {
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

namespace {

bool IsWideSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Writes the first `length` UTF-16 units of `path` into a zero-filled `out` in the ANSI code
// page, exactly or not at all: the ANSI calls would map a character that the code page lacks
// to a look-alike ("C:\\ｔｅｓｔ" to "C:\\test", "ĉ" to "c") and so name another file.
// False, with the failure recorded and `out` all zeros, when a character has no exact form or
// the text does not fit with its terminator.
bool ExactAnsiPath(const wchar_t* path, int length, char* out, std::size_t capacity) {
    std::memset(out, 0, capacity);
    constexpr char kStep[] = "finding the host directory";
    if (length <= 0 || capacity < 2) return false;
    // A UTF-8 code page holds every character, and takes neither the flag nor the question.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL inexact = FALSE;
    const int n = sys::WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, path, length,
                                           out, static_cast<int>(capacity - 1), nullptr,
                                           utf8 ? nullptr : &inexact);
    if (n <= 0 || inexact) {
        const DWORD error = GetLastError();
        // The path as the code page shows it, for the message.
        char shown[kPathCapacity] = {};
        sys::WideCharToMultiByte(CP_ACP, 0, path, length, shown, sizeof shown - 1, nullptr,
                                 nullptr);
        std::memset(out, 0, capacity);
        if (n > 0) {
            tuc::RecordFailureReason(kStep, shown,
                                     "the path has characters that the ANSI code page cannot "
                                     "represent exactly");
        } else {
            tuc::RecordFailure(kStep, shown, static_cast<int>(error));
        }
        return false;
    }
    return true;
}

// A host directory that a caller names in place of the setting, in the ANSI code
// page as every path of this library, as UTF-16 in `path` with its length in `*n` (0 for an
// empty one, which stands for the executable's directory as an empty setting does). False,
// recorded, when it is too long or no text of the code page.
bool WidenGiven(const char* given, wchar_t* path, DWORD capacity, DWORD* n) {
    *n = 0;
    const int length = static_cast<int>(std::strlen(given));
    if (length == 0) return true;
    const int wide = sys::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, given, length, path,
                                              static_cast<int>(capacity) - 1);
    if (wide <= 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_INSUFFICIENT_BUFFER) {
            RecordFailureReason("reading the given host directory", nullptr,
                                "the value is too long");
        } else {
            RecordFailure("reading the given host directory", given, static_cast<int>(error));
        }
        return false;
    }
    *n = static_cast<DWORD>(wide);
    return true;
}

}  // namespace

bool HostDirectory(char* out, std::size_t capacity, const Directories& at) {
    std::memset(out, 0, capacity);
    // Paths are had as UTF-16 and cut there, so that neither a best-fit mapping nor the trail
    // byte 0x5C of a double-byte character (which a byte-wise cut takes for a backslash) can
    // turn the host's directory into another.
    constexpr DWORD kLongest = 1024;  // longer, its directory cannot fit kPathCapacity bytes
    wchar_t path[kLongest];

    // The same setting as on every platform, so that tests and tools can stand in for the
    // host's directory.
    const char* given = at.host;
    DWORD n = 0;
    if (given && !WidenGiven(given, path, kLongest, &n)) return false;
    SetLastError(ERROR_SUCCESS);
    if (!given) n = sys::GetEnvironmentVariableW(L"" TUC_SETTING_HOST_DIR, path, kLongest);
    if (n >= kLongest) {
        RecordFailureReason("reading " TUC_SETTING_HOST_DIR, nullptr, "the value is too long");
        return false;
    }
    if (n > 0) {
        while (n > 1 && IsWideSeparator(path[n - 1])) --n;
        if (n == 1 && IsWideSeparator(path[0])) {
            // "\" or "/" alone: the root of the current drive, not the start of a UNC path.
            n = sys::GetFullPathNameW(L"\\", kLongest, path, nullptr);
            if (n == 0 || n >= kLongest) {
                RecordFailure("finding the root of the current drive", nullptr,
                              n == 0 ? static_cast<int>(GetLastError()) : 0);
                return false;
            }
            while (n > 1 && IsWideSeparator(path[n - 1])) --n;
        }
        return ExactAnsiPath(path, static_cast<int>(n), out, capacity);
    }

    // The executable of the process, not this DLL: the null module. Its full form has
    // backslashes whatever the loader reported ('/' separators, a bare name in the current
    // directory).
    n = sys::GetModuleFileNameW(nullptr, path, kLongest);
    if (n == 0 || n >= kLongest) {
        RecordFailure("reading the executable's path", nullptr,
                      n == 0 ? static_cast<int>(GetLastError()) : 0);
        return false;
    }
    wchar_t full[kLongest];
    n = sys::GetFullPathNameW(path, kLongest, full, nullptr);
    if (n == 0 || n >= kLongest) {
        RecordFailure("making the executable's path full", nullptr,
                      n == 0 ? static_cast<int>(GetLastError()) : 0);
        return false;
    }
    int cut = static_cast<int>(n);
    while (cut > 0 && full[cut - 1] != L'\\') --cut;
    if (cut == 0) {
        RecordFailureReason("finding the host directory", nullptr, "no directory in the path");
        return false;
    }
    // "C:\\host.exe" lies in "C:\\", which becomes "C:" and joins back to "C:\\name".
    return ExactAnsiPath(full, cut - 1, out, capacity);
}

}  // namespace platform
}  // namespace tuc
