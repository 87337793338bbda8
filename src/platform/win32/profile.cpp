// profile.cpp - profile (INI) strings on Win32.
//
// The platform's private-profile service, with what it takes for a host to see what the POSIX
// service gives it:
//  - A section, key or value with a line break is refused, and so is a value longer than
//    ini::kLongestValue (the platform dropped or cut values of 32 767 bytes or more).
//  - Values that the platform's reader would change (white space or 0x1A at either end,
//    matching quotes at both ends) are written inside double quotes, which that reader
//    removes again, by the rule of the POSIX writer (ini_file.cpp).
//  - Reads and writes of one settings file take turns across processes and sessions under a
//    byte-range lock on a lock file of its own beside it (named objects are per session, and
//    the settings file itself is replaced by every write); the platform's read-modify-write
//    takes no lock of its own, so concurrent writers of different keys lost each other's
//    updates.
//  - The platform's writer truncates the file and writes it anew, so a reader at that moment
//    saw nothing and a writer killed in the middle left part of the file. A write is therefore
//    made, with the platform's own call, to a copy beside the file, read back, flushed and
//    then moved over the file: the file is always whole, the old one or the new, and a
//    success is reported only for a value that the platform's reader gives back as given.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/last_error.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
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

// ---- Names beside the settings file ------------------------------------------------------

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

// Where one settings file's turn-taking and copies live: names beside it of "~" and hex
// digits, as many as the file's own name has characters less one (16 at most), so that no
// path beside it is longer than the file's own and all of them fit where it fits.
struct SettingsNames {
    char file[MAX_PATH];    // the file the profile calls use (a bare name: the Windows directory)
    char lock[MAX_PATH];    // the lock file: "~" and the digits of the path's hash
    std::size_t directory;  // length of the directory part of all of them, separator included
    int digits;             // hex digits after the "~"
    std::uint64_t hash;     // PathHash of the file
};

// Fills `names` for `path`; false when the path cannot be made full or does not fit (nothing
// recorded).
bool NameSettings(const char* path, SettingsNames* names) {
    if (!PathHash(path, &names->hash)) return false;
    std::size_t used = 0;
    if (DirectoryPartLength(path) == 0) {
        used = sys::GetWindowsDirectoryA(names->file, MAX_PATH);
        if (used == 0 || used + 1 >= MAX_PATH) return false;
        names->file[used++] = '\\';
    }
    const std::size_t length = std::strlen(path);
    if (used + length + 1 > MAX_PATH) return false;
    std::memcpy(names->file + used, path, length + 1);
    names->directory = DirectoryPartLength(names->file);
    const std::size_t nameLength = used + length - names->directory;
    if (nameLength == 0) return false;
    names->digits = nameLength - 1 < 16 ? static_cast<int>(nameLength - 1) : 16;
    std::memcpy(names->lock, names->file, names->directory);
    names->lock[names->directory] = '~';
    HexDigits(names->hash, names->digits, names->lock + names->directory + 1);
    names->lock[names->directory + 1 + names->digits] = '\0';
    return true;
}

// This writer's copy of the file: "~" and digits of the path's hash with the process and the
// thread folded in, so that writers never take each other's copy for their own, and never
// the lock file's name. False for a file whose name leaves no room for a name of its own.
bool CopyName(const SettingsNames& names, char (&copy)[MAX_PATH]) {
    if (names.digits == 0) return false;
    std::uint64_t mixed = names.hash;
    const std::uint64_t who =
        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) | GetCurrentThreadId();
    for (int round = 0;; ++round) {
        for (int shift = 0; shift < 64; shift += 8) {
            mixed = (mixed ^ ((who >> shift) & 0xFFu)) * 0x100000001b3ull;
        }
        mixed ^= mixed >> 29;  // the leading digits, which are the ones kept, depend on all
        mixed *= 0xbf58476d1ce4e5b9ull;
        mixed ^= mixed >> 32;
        std::memcpy(copy, names.lock, names.directory + 1);
        HexDigits(mixed, names.digits, copy + names.directory + 1);
        copy[names.directory + 1 + names.digits] = '\0';
        if (std::strcmp(copy, names.lock) != 0 || round == 64) break;
    }
    return std::strcmp(copy, names.lock) != 0;
}

// ---- The settings lock -------------------------------------------------------------------
// One byte, at 4 GiB, of the lock file beside the settings file: every process of every
// session that writes or reads the file through this library meets it, and the system gives
// it back when its process dies. The file's first bytes name the copy that its last writer
// made, so that a copy left by a writer that died is found and removed by the next one.
//
// Only those who may write the settings file can open the lock file, as only those who may
// write the store can open the store's (LockFileSecurity): it is made with the write entries
// of the settings file's list (of its directory's, for a file still to be made) and opened
// for reading and writing, never for reading alone, so that a program that may only read the
// settings cannot hold every reader and writer up by locking the byte. A holder that can is
// waited for no longer than TUCMANAGER_SETUP_TIMEOUT_MS.

constexpr DWORD kLockOffsetHigh = 1;
constexpr DWORD kRecordSize = 1 + 16 + 1;  // "~", up to 16 digits, the terminator
constexpr DWORD kLockAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

OVERLAPPED At(DWORD offsetHigh) {
    OVERLAPPED at = {};
    at.OffsetHigh = offsetHigh;
    return at;
}

// Opens, for READ_CONTROL, what a new lock file of `names` takes its access list from: the
// settings file, or where it is missing yet its directory (`*directory`), whose name goes to
// `path` (without its last separator, but for a drive's root). INVALID_HANDLE_VALUE when
// neither can be opened, the failure recorded under `*step`, which names the list read.
HANDLE OpenListSource(const SettingsNames& names, char (&path)[MAX_PATH], bool* directory,
                      const char** step) {
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    std::memcpy(path, names.file, sizeof path);
    *directory = false;
    *step = "reading the access list of the settings file";
    HANDLE source = sys::CreateFileA(path, READ_CONTROL, kAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        std::size_t length = names.directory;
        if (length > 1 && path[length - 2] != ':') --length;
        path[length] = '\0';
        *directory = true;
        *step = "reading the access list of the settings file's directory";
        // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS.
        source = sys::CreateFileA(path, READ_CONTROL, kAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (source == INVALID_HANDLE_VALUE) RecordFailure(*step, path, GetLastError());
    return source;
}

// Opens the lock file of `names` for reading and writing; a writer makes a missing one, with
// the access list above. Null when it cannot, the failure recorded for a writer (a reader
// reads without the lock).
HANDLE OpenSettingsLock(const SettingsNames& names, bool writer) {
    // A second round opens what another writer made between the two calls of the first.
    for (int round = 0; round < 2; ++round) {
        HANDLE lock = sys::CreateFileA(names.lock, kLockAccess, kLockSharing, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock != INVALID_HANDLE_VALUE) return lock;
        DWORD error = GetLastError();
        if (!writer) return nullptr;
        if (error != ERROR_FILE_NOT_FOUND) {
            RecordFailure("opening the settings lock file for writing", names.lock, error);
            return nullptr;
        }
        char from[MAX_PATH];
        bool directory = false;
        const char* step = nullptr;
        HANDLE source = OpenListSource(names, from, &directory, &step);
        if (source == INVALID_HANDLE_VALUE) return nullptr;
        win32::LockFileSecurity security(source, from, step,
                                         "building the access list of the settings lock file from",
                                         directory);
        sys::CloseHandle(source);
        if (security.Refused()) return nullptr;
        lock = sys::CreateFileA(names.lock, kLockAccess, kLockSharing, security.Get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock != INVALID_HANDLE_VALUE) return lock;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS || round > 0) {
            RecordFailure("making the settings lock file", names.lock, error);
            return nullptr;
        }
    }
    return nullptr;
}

// Opens the lock file of `names` and takes its lock, exclusive for a writer and shared for a
// reader, waiting for another holder no longer than SetupTimeout. Null when it cannot be had,
// the failure recorded for a writer.
HANDLE TakeSettingsLock(const SettingsNames& names, bool writer) {
    HANDLE lock = OpenSettingsLock(names, writer);
    if (!lock) return nullptr;
    constexpr char kStep[] = "taking the settings lock";
    const DWORD flags = (writer ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    const DWORD start = GetTickCount();
    long timeout = -1;  // looked up only when there is a wait
    DWORD pause = 1;    // grows to 50 ms: a writer holds it for a moment, a stall costs nothing
    for (;;) {
        OVERLAPPED range = At(kLockOffsetHigh);
        if (sys::LockFileEx(lock, flags, 0, 1, 0, &range)) return lock;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) {
            if (writer) RecordFailure(kStep, names.lock, error);
            break;
        }
        if (timeout < 0 && !SetupTimeout(&timeout)) break;
        if (GetTickCount() - start >= static_cast<DWORD>(timeout)) {
            // The system does not tell which process holds a range.
            char reason[320];
            std::snprintf(reason, sizeof reason,
                          "another process has held it for more than %ld ms "
                          "(" TUC_SETTING_SETUP_TIMEOUT_MS
                          "); it may be stopped or hung, or hold it on purpose: let it go on or "
                          "end it, then try again",
                          timeout);
            if (writer) RecordFailureReason(kStep, names.lock, reason);
            break;
        }
        Sleep(pause);
        pause = pause < 25 ? pause * 2 : 50;
    }
    sys::CloseHandle(lock);
    return nullptr;
}

void GiveSettingsLock(HANDLE lock) {
    if (!lock) return;
    OVERLAPPED range = At(kLockOffsetHigh);
    sys::UnlockFileEx(lock, 0, 1, 0, &range);
    sys::CloseHandle(lock);
}

// ---- The write through a copy ----------------------------------------------------------

// Removes the file `copy`, read-only or not. True when it is gone (or was never there);
// false, with the copy named in the failure, when it stays in the way.
bool RemoveCopy(const char* copy) {
    const DWORD attributes = sys::GetFileAttributesA(copy);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        sys::SetFileAttributesA(copy, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (sys::DeleteFileA(copy)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    RecordFailure("removing the copy left beside the settings file", copy, static_cast<int>(error));
    return false;
}

// Under the lock: removes the copy that the lock file names, a writer's that died before it
// could remove it, and names `copy` there in its place.
void TakeOverCopies(HANDLE lock, const SettingsNames& names, const char* copy) {
    char record[kRecordSize] = {};
    OVERLAPPED start = At(0);
    DWORD got = 0;
    if (sys::ReadFile(lock, record, kRecordSize, &got, &start) && got == kRecordSize &&
        record[0] == '~' && record[kRecordSize - 1] == '\0' &&
        std::strlen(record) == static_cast<std::size_t>(names.digits) + 1 &&
        std::strspn(record + 1, "0123456789abcdef") == static_cast<std::size_t>(names.digits) &&
        std::strcmp(record, names.lock + names.directory) != 0) {
        char left[MAX_PATH];
        std::memcpy(left, names.lock, names.directory);
        std::memcpy(left + names.directory, record, names.digits + 2);
        RemoveCopy(left);
    }
    std::memset(record, 0, sizeof record);
    std::strcpy(record, copy + names.directory);
    start = At(0);
    DWORD put = 0;
    sys::WriteFile(lock, record, kRecordSize, &put, &start);
}

// Whether the key in the copy now reads back, through the platform's reader, as `expected`.
// The platform's writer reported success for values that it had dropped or cut. (A removal
// is the platform's own: it removes the first entry of a key, and a second one may remain.)
// False with the failure recorded, naming the settings file `path`.
bool ReadsBack(const char* section, const char* key, const char* expected, const char* copy,
               const char* path) {
    const std::size_t n = std::strlen(expected);
    HANDLE heap = GetProcessHeap();
    char* out = static_cast<char*>(sys::HeapAlloc(heap, 0, n + 2));
    if (!out) {
        tuc::RecordFailure("reading back the copy of the settings file", copy,
                           static_cast<int>(GetLastError()));
        return false;
    }
    // A default other than the value, so that a key that is missing never matches.
    const DWORD got = sys::GetPrivateProfileStringA(section, key, n == 0 ? "?" : "", out,
                                                    static_cast<DWORD>(n + 2), copy);
    const bool same = got == n && std::memcmp(out, expected, n) == 0;
    HeapFree(heap, 0, out);
    if (!same) {
        tuc::RecordFailureReason("writing the settings file", path,
                                 "the system's profile call did not store the value as given");
    }
    return same;
}

// Applies one profile write to the file of `names` through a copy beside it, under the lock
// `lock`: the copy left by a writer that died is removed, the file copied (never read-only),
// the change made to the copy by the platform's call (so the platform's own rules apply) and
// read back, the copy flushed and moved over the file. `value` is what the host gave, and
// `written` what is handed to the platform (quoted where needed). False, with the file as it
// was and no copy left, on any failure.
bool WriteThroughCopy(const char* section, const char* key, const char* value, const char* written,
                      HANDLE lock, const SettingsNames& names) {
    char copy[MAX_PATH];
    if (!CopyName(names, copy)) {
        tuc::RecordFailureReason("naming a copy beside", names.file,
                                 "the file's name is too short for a copy of its own");
        return false;
    }
    const char* path = names.file;
    TakeOverCopies(lock, names, copy);
    if (!RemoveCopy(copy)) return false;

    bool fileExists = true;
    if (!sys::CopyFileA(path, copy, FALSE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            tuc::RecordFailure("copying the settings file", path, static_cast<int>(error));
            RemoveCopy(copy);
            return false;
        }
        fileExists = false;
    }
    // CopyFileA gives the copy the file's attributes: a read-only copy could be neither
    // changed nor removed, and would stand in the way of every later write.
    const DWORD attributes = fileExists ? sys::GetFileAttributesA(copy) : 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !sys::SetFileAttributesA(copy, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        tuc::RecordFailure("making the copy writable", copy, static_cast<int>(GetLastError()));
        RemoveCopy(copy);
        return false;
    }
    if (!sys::WritePrivateProfileStringA(section, key, written, copy)) {
        tuc::RecordFailure("writing the settings file", copy, static_cast<int>(GetLastError()));
        RemoveCopy(copy);
        return false;
    }
    // Removing a key from a file that is not there makes no copy, and nothing is to be done.
    if (!fileExists && !value) {
        std::uint64_t ignored = 0;
        if (FileLength(copy, &ignored) == FileLookup::kMissing) return true;
    }
    if (value && !ReadsBack(section, key, value, copy, path)) {
        RemoveCopy(copy);
        return false;
    }
    // The copy's bytes reach the disk before its name does, so that a crash after the move
    // cannot leave a settings file whose bytes were lost.
    if (!win32::FlushFile(copy)) {  // the failure recorded
        RemoveCopy(copy);
        return false;
    }
    if (!sys::MoveFileExA(copy, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        const DWORD old = sys::GetFileAttributesA(path);
        if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
            tuc::RecordFailureReason("replacing the settings file", path, "the file is read-only");
        } else {
            tuc::RecordFailure("replacing the settings file", path, static_cast<int>(error));
        }
        RemoveCopy(copy);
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
    // Under the writers' lock (shared among readers), so that a write never replaces the file
    // while it is read. Without the lock (no writer has made its file yet, this account may
    // not write it, or another held it past the bound) the read is still made: the file is
    // whole at every moment. A read records no failure: it succeeds either way.
    SettingsNames names;
    HANDLE lock = nullptr;
    {
        tuc::FailuresUnrecorded quiet;
        lock = NameSettings(path, &names) ? TakeSettingsLock(names, false) : nullptr;
    }
    const DWORD n = sys::GetPrivateProfileStringA(section, key, fallback, out,
                                                  static_cast<DWORD>(capacity), path);
    GiveSettingsLock(lock);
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
    const std::size_t n = value ? std::strlen(value) : 0;
    if (n > ini::kLongestValue) {
        RecordFailureReason(kStep, path, ini::kValueTooLong);
        return 0;
    }

    const char* written = value;
    char* quoted = nullptr;
    HANDLE heap = GetProcessHeap();
    // Quoting a value that the platform's reader would have kept whole does no harm: that
    // reader removes the quotes all the same.
    if (value && ini::NeedsQuotes(value, n, ini::Reader::kWindows)) {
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

    // The lock of a writer that died is given back by the system: at worst it left a copy
    // beside the file, which the next writer removes, and the file itself whole.
    int result = 0;
    SettingsNames names;
    if (!NameSettings(path, &names)) {
        RecordFailureReason("naming the settings lock file beside", path,
                            "the path cannot be made full, or a name beside it would not fit");
    } else if (HANDLE lock = TakeSettingsLock(names, true)) {  // the failure recorded
        result = WriteThroughCopy(section, key, value, written, lock, names) ? 1 : 0;
        GiveSettingsLock(lock);
    }
    if (quoted) HeapFree(heap, 0, quoted);
    return result;
}

namespace win32 {

bool SettingsLockPath(const char* path, char (&out)[MAX_PATH]) {
    SettingsNames names;
    if (!path || !NameSettings(path, &names)) return false;
    std::memcpy(out, names.lock, sizeof out);
    return true;
}

}  // namespace win32

}  // namespace platform
}  // namespace tuc
