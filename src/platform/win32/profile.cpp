// profile.cpp - profile (INI) strings on Win32.
//
// The platform's private-profile service, with what it takes for a host to see what the POSIX
// service gives it:
//  - A section, key or value with a line break is refused.
//  - Values that the platform's reader would change (white space at either end, matching
//    quotes at both ends) are written inside double quotes, which that reader removes again,
//    by the same rule as the POSIX writer (ini_file.cpp).
//  - Reads and writes of one settings file take turns across processes under a named mutex
//    made from the file's full path; the platform's read-modify-write takes no lock of its
//    own, so concurrent writers of different keys lost each other's updates.
//  - The platform's writer truncates the file and writes it anew, so a reader at that moment
//    saw nothing and a writer killed in the middle left part of the file. A write is therefore
//    made, with the platform's own call, to a copy beside the file, which is flushed and then
//    moved over the file: the file is always whole, the old one or the new.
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

// ---- The settings lock ------------------------------------------------------------------

constexpr char kLockPrefix[] = "tucmanager.settings.";

// The 64-bit FNV-1a hash, over its UTF-16LE bytes, of the file that the profile calls use
// for `path`: the path in the ANSI code page, in the Windows directory when it is a bare file
// name (where the profile calls look for it), made full by GetFullPathNameW and upper-cased
// as the file system compares names. False when the path cannot be made full.
bool PathHash(const char* path, std::uint64_t* hash) {
    constexpr int kWide = 32768;  // the longest path the wide calls take, terminator included
    HANDLE heap = GetProcessHeap();
    wchar_t* given = static_cast<wchar_t*>(sys::HeapAlloc(heap, 0, 2 * kWide * sizeof(wchar_t)));
    if (!given) return false;
    wchar_t* full = given + kWide;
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
        *hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < folded; ++i) {
            const unsigned unit = static_cast<unsigned>(given[i]) & 0xFFFFu;
            *hash = (*hash ^ (unit & 0xFFu)) * 0x100000001b3ull;
            *hash = (*hash ^ (unit >> 8)) * 0x100000001b3ull;
        }
    }
    HeapFree(heap, 0, given);
    return folded > 0;
}

// Writes the first `count` of the 16 lowercase hex digits of `hash` to `out`.
void HexDigits(std::uint64_t hash, int count, char* out) {
    for (int i = 0; i < count; ++i) out[i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
}

// The settings lock of the file `path`, held: the mutex named by the prefix and the 16 digits
// of PathHash (a hash, since a mutex name may not hold the path's backslashes). Null when it
// cannot be made or taken.
HANDLE SettingsLock(std::uint64_t hash) {
    char name[sizeof kLockPrefix + 16];
    std::memcpy(name, kLockPrefix, sizeof kLockPrefix - 1);
    HexDigits(hash, 16, name + sizeof kLockPrefix - 1);
    name[sizeof name - 1] = '\0';
    return win32::NamedMutexAcquire(name);
}

// ---- The write through a copy ----------------------------------------------------------

// The length of the directory part of `path`, separator included: 0 for a bare name. Walks
// by characters of the ANSI code page, so that the trail byte 0x5C of a double-byte character
// is not taken for a backslash.
std::size_t DirectoryPartLength(const char* path) {
    std::size_t part = 0;
    for (std::size_t i = 0; path[i];) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1]) {
            i += 2;
            continue;
        }
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') part = i + 1;
        ++i;
    }
    return part;
}

// The file that the profile calls use for `path` (a bare name lies in the Windows directory)
// into `file`, and its copy beside it into `copy`: "~" and hex digits of the path's hash, as
// many as the file's own name has characters less one, so that the copy's path is never
// longer than the file's and a copy left behind is found again by the next writer. False
// when the paths do not fit.
bool CopyPaths(const char* path, std::uint64_t hash, char (&file)[MAX_PATH],
               char (&copy)[MAX_PATH]) {
    std::size_t used = 0;
    if (DirectoryPartLength(path) == 0) {
        used = sys::GetWindowsDirectoryA(file, MAX_PATH);
        if (used == 0 || used + 1 >= MAX_PATH) return false;
        file[used++] = '\\';
    }
    const std::size_t length = std::strlen(path);
    if (used + length + 1 > MAX_PATH) return false;
    std::memcpy(file + used, path, length + 1);
    const std::size_t directory = DirectoryPartLength(file);
    const std::size_t nameLength = used + length - directory;
    if (nameLength == 0) return false;
    std::memcpy(copy, file, directory);
    copy[directory] = '~';
    const int digits = nameLength - 1 < 16 ? static_cast<int>(nameLength - 1) : 16;
    HexDigits(hash, digits, copy + directory + 1);
    copy[directory + 1 + digits] = '\0';
    return true;
}

// Applies one profile write to the file `path` through a copy beside it, under the lock: the
// copy left by a writer that was killed is removed, the file copied, the change made to the
// copy by the platform's call (so the platform's own rules apply), the copy flushed and moved
// over the file. False, with the file as it was and no copy left, on any failure.
bool WriteThroughCopy(const char* section, const char* key, const char* value, const char* path,
                      std::uint64_t hash) {
    char file[MAX_PATH];
    char copy[MAX_PATH];
    if (!CopyPaths(path, hash, file, copy)) {
        tuc::RecordFailureReason("naming a copy beside", path, "too long for a path");
        return false;
    }
    path = file;

    sys::DeleteFileA(copy);
    bool fileExists = true;
    if (!sys::CopyFileA(path, copy, FALSE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            tuc::RecordFailure("copying the settings file", path, static_cast<int>(error));
            sys::DeleteFileA(copy);
            return false;
        }
        fileExists = false;
    }
    if (!sys::WritePrivateProfileStringA(section, key, value, copy)) {
        tuc::RecordFailure("writing the settings file", copy, static_cast<int>(GetLastError()));
        sys::DeleteFileA(copy);
        return false;
    }
    // Removing a key from a file that is not there makes no copy, and nothing is to be done.
    if (!fileExists && !value) {
        std::uint64_t ignored = 0;
        if (FileLength(copy, &ignored) == FileLookup::kMissing) return true;
    }
    // The copy's bytes reach the disk before its name does, so that a crash after the move
    // cannot leave a settings file whose bytes were lost.
    if (!win32::FlushFile(copy)) {  // the failure recorded
        sys::DeleteFileA(copy);
        return false;
    }
    if (!sys::MoveFileExA(copy, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        tuc::RecordFailure("replacing the settings file", path, static_cast<int>(GetLastError()));
        sys::DeleteFileA(copy);
        return false;
    }
    return true;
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
    // Under the writers' lock, so that a write never replaces the file while it is read.
    // Without the lock the read is still made: the file is whole at every moment.
    std::uint64_t hash = 0;
    HANDLE lock = PathHash(path, &hash) ? SettingsLock(hash) : nullptr;
    const DWORD n = sys::GetPrivateProfileStringA(section, key, fallback, out,
                                                  static_cast<DWORD>(capacity), path);
    win32::NamedMutexRelease(lock);
    return static_cast<int>(n);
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

    // An abandoned lock is taken too: its last holder died mid-write, which at worst left a
    // copy beside the file, and the file itself whole.
    int result = 0;
    std::uint64_t hash = 0;
    HANDLE lock = PathHash(path, &hash) ? SettingsLock(hash) : nullptr;
    if (lock) {
        result = WriteThroughCopy(section, key, written, path, hash) ? 1 : 0;
        win32::NamedMutexRelease(lock);
    } else {
        RecordFailure("taking the settings lock for", path, GetLastError());
    }
    if (quoted) HeapFree(heap, 0, quoted);
    return result;
}

}  // namespace platform
}  // namespace tuc
