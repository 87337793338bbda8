// settings_lock.cpp - the turns that a settings file's readers and writers take on Win32.
//
// One byte, at 4 GiB, of a lock file beside the settings file: every process of every session
// that writes or reads the file through this library meets it, and the system gives it back
// when its process dies. The file's first bytes name the copy that its last writer made, so
// that a copy left by a writer that died is found and removed by the next one. The names of
// the lock file and of each writer's copy are drawn from a hash of the file's full path.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;
using win32::SettingsNames;

namespace {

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

}  // namespace

namespace win32 {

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
}  // namespace win32

namespace {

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

}  // namespace

namespace win32 {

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

bool CopyNamedInLockFile(HANDLE lock, const SettingsNames& names, char (&left)[MAX_PATH]) {
    char record[kRecordSize] = {};
    OVERLAPPED start = At(0);
    DWORD got = 0;
    if (!sys::ReadFile(lock, record, kRecordSize, &got, &start) || got != kRecordSize ||
        record[0] != '~' || record[kRecordSize - 1] != '\0' ||
        std::strlen(record) != static_cast<std::size_t>(names.digits) + 1 ||
        std::strspn(record + 1, "0123456789abcdef") != static_cast<std::size_t>(names.digits) ||
        std::strcmp(record, names.lock + names.directory) == 0) {
        return false;
    }
    std::memcpy(left, names.lock, names.directory);
    std::memcpy(left + names.directory, record, names.digits + 2);
    return true;
}

void NameCopyInLockFile(HANDLE lock, const SettingsNames& names, const char* copy) {
    char record[kRecordSize] = {};
    std::strcpy(record, copy + names.directory);
    OVERLAPPED start = At(0);
    DWORD put = 0;
    sys::WriteFile(lock, record, kRecordSize, &put, &start);
}

bool SettingsLockPath(const char* path, char (&out)[MAX_PATH]) {
    SettingsNames names;
    if (!path || !NameSettings(path, &names)) return false;
    std::memcpy(out, names.lock, sizeof out);
    return true;
}

}  // namespace win32

}  // namespace platform
}  // namespace tuc
