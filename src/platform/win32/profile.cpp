// profile.cpp - profile (INI) strings on Win32.
//
// The platform's private-profile service, with what it takes for a host to see what the POSIX
// service gives it:
//  - A section, key or value with a line break is refused.
//  - Values that the platform's reader would change (white space at either end, matching
//    quotes at both ends) are written inside double quotes, which that reader removes again,
//    by the same rule as the POSIX writer (ini_file.cpp).
//  - Writes to one settings file take turns across processes under a named mutex made from
//    the file's full path; the platform's read-modify-write takes no lock of its own, so
//    concurrent writers of different keys lost each other's updates. Reads take no lock.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "common/last_error.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// A line break would end the line early and let the rest become lines of their own (another
// key, another section): such texts are refused, as the POSIX service refuses them.
bool HasLineBreak(const char* text) {
    for (; text && *text; ++text) {
        if (*text == '\r' || *text == '\n') return true;
    }
    return false;
}

// ---- The write lock --------------------------------------------------------------------

constexpr char kLockPrefix[] = "tucmanager.settings.";

// The mutex name for the settings file `path`: the prefix, then the 64-bit FNV-1a hash, in 16
// lowercase hex digits, of the file that the profile calls use, as UTF-16LE bytes: the path
// in the ANSI code page, in the Windows directory when it is a bare file name (where the
// profile calls look for it), made full by GetFullPathNameW and upper-cased as the file
// system compares names. A hash, since a mutex name may not hold the path's backslashes.
// False when the path cannot be made full.
bool LockName(const char* path, char* out, std::size_t capacity) {
    constexpr int kWide = 32768;  // the longest path the wide calls take, terminator included
    if (capacity < sizeof kLockPrefix + 16) return false;
    HANDLE heap = GetProcessHeap();
    wchar_t* given = static_cast<wchar_t*>(sys::HeapAlloc(heap, 0, 2 * kWide * sizeof(wchar_t)));
    if (!given) return false;
    wchar_t* full = given + kWide;
    bool ok = false;
    int n = sys::MultiByteToWideChar(CP_ACP, 0, path, -1, given, kWide);  // terminator counted
    if (n > 1 && !std::wcspbrk(given, L"\\/:")) {
        const UINT directory = sys::GetWindowsDirectoryW(full, kWide);
        if (directory == 0 || directory + 1 + n > static_cast<UINT>(kWide)) {
            n = 0;
        } else {
            full[directory] = L'\\';
            std::memcpy(full + directory + 1, given, n * sizeof(wchar_t));
            n += static_cast<int>(directory) + 1;
            std::memcpy(given, full, n * sizeof(wchar_t));
        }
    }
    const DWORD length = n > 1 ? sys::GetFullPathNameW(given, kWide, full, nullptr) : 0;
    const int folded = length > 0 && length < static_cast<DWORD>(kWide)
                           ? sys::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full,
                                               static_cast<int>(length), given, kWide)
                           : 0;
    if (folded > 0) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < folded; ++i) {
            const unsigned unit = static_cast<unsigned>(given[i]) & 0xFFFFu;
            hash = (hash ^ (unit & 0xFFu)) * 0x100000001b3ull;
            hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
        }
        std::memcpy(out, kLockPrefix, sizeof kLockPrefix - 1);
        char* digits = out + sizeof kLockPrefix - 1;
        for (int i = 0; i < 16; ++i) digits[i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
        digits[16] = '\0';
        ok = true;
    }
    HeapFree(heap, 0, given);
    return ok;
}

}  // namespace

int ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                     int capacity, const char* path) {
    if (!out || capacity <= 0) return 0;
    if (!fallback) fallback = "";
    if (!path) {
        // No file at all reads as a missing file; the service would read win.ini instead.
        lstrcpynA(out, fallback, capacity);
        return lstrlenA(out);
    }
    return static_cast<int>(sys::GetPrivateProfileStringA(section, key, fallback, out,
                                                          static_cast<DWORD>(capacity), path));
}

int ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    constexpr char kStep[] = "writing the settings file";
    if (!path) {  // never win.ini
        RecordFailureReason(kStep, nullptr, "no path");
        return 0;
    }
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        RecordFailureReason(kStep, path, "a section, key or value that the file cannot hold");
        return 0;
    }

    const char* written = value;
    char* quoted = nullptr;
    HANDLE heap = GetProcessHeap();
    if (value) {
        const std::size_t n = std::strlen(value);
        // Quoting a value that the platform's reader would have kept whole does no harm: that
        // reader removes the quotes all the same.
        if (ini::NeedsQuotes(value, n)) {
            quoted = static_cast<char*>(sys::HeapAlloc(heap, 0, n + 3));
            if (!quoted) {
                RecordFailure(kStep, path, GetLastError());
                return 0;
            }
            quoted[0] = '"';
            std::memcpy(quoted + 1, value, n);
            quoted[n + 1] = '"';
            quoted[n + 2] = '\0';
            written = quoted;
        }
    }

    // An abandoned lock is taken too: its last holder died mid-write, which leaves the file no
    // worse than the platform's own write would.
    int result = 0;
    char lockName[64];
    HANDLE lock =
        LockName(path, lockName, sizeof lockName) ? win32::NamedMutexAcquire(lockName) : nullptr;
    if (lock) {
        result = sys::WritePrivateProfileStringA(section, key, written, path) ? 1 : 0;
        if (!result) RecordFailure(kStep, path, GetLastError());
        win32::NamedMutexRelease(lock);
    } else {
        RecordFailure("taking the settings lock for", path, GetLastError());
    }
    if (quoted) HeapFree(heap, 0, quoted);
    return result;
}

}  // namespace platform
}  // namespace tuc
