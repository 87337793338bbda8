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
//    byte-range lock on a lock file of its own beside it (settings_lock.cpp; named objects are
//    per session, and the settings file itself is replaced by every write); the platform's
//    read-modify-write takes no lock of its own, so concurrent writers of different keys lost
//    each other's updates.
//  - The platform's writer truncates the file and writes it anew, so a reader at that moment
//    saw nothing and a writer killed in the middle left part of the file. A write is therefore
//    made, with the platform's own call, to a copy beside the file, read back, flushed and
//    then moved over the file: the file is always whole, the old one or the new, and a
//    success is reported only for a value that the platform's reader gives back as given.
#include <cstdint>
#include <cstring>

#include "common/last_error.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;
using win32::SettingsNames;

namespace {

// A line break would end the line early and let the rest become lines of their own (another
// key, another section): such texts are refused, as the POSIX service refuses them.
bool HasLineBreak(const char* text) {
    for (; text && *text; ++text) {
        if (*text == '\r' || *text == '\n') return true;
    }
    return false;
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
    char left[MAX_PATH];
    if (win32::CopyNamedInLockFile(lock, names, left)) RemoveCopy(left);
    win32::NameCopyInLockFile(lock, names, copy);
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
    if (!win32::CopyName(names, copy)) {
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
        lock = win32::NameSettings(path, &names) ? win32::TakeSettingsLock(names, false) : nullptr;
    }
    const DWORD n = sys::GetPrivateProfileStringA(section, key, fallback, out,
                                                  static_cast<DWORD>(capacity), path);
    win32::GiveSettingsLock(lock);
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
    if (!win32::NameSettings(path, &names)) {
        RecordFailureReason("naming the settings lock file beside", path,
                            "the path cannot be made full, or a name beside it would not fit");
    } else if (HANDLE lock = win32::TakeSettingsLock(names, true)) {  // the failure recorded
        result = WriteThroughCopy(section, key, value, written, lock, names) ? 1 : 0;
        win32::GiveSettingsLock(lock);
    }
    if (quoted) HeapFree(heap, 0, quoted);
    return result;
}

}  // namespace platform
}  // namespace tuc
