// platform.h - the one seam between tucmanager and the operating system.
//
// The store (src/store), the settings (src/account) and the C interface (src/capi) call nothing
// but what is declared here, and it declares nothing that they do not call: what the layer's
// own files and its tests share besides is in platform_internal.h. Each call is implemented
// once per platform: src/platform/posix for Linux and other POSIX systems, src/platform/win32
// for Windows. What is common to both lives in common.cpp.
//
// Divisions: paths and directories; clock; the store's lock; the store; files; profile (INI)
// strings. Both platform folders name their files by division, alike where the division is
// alike: directories, clock, the lock (lock_handles for the handles and their close,
// lock_threads for the threads that take it; on POSIX mutex for its file, lock_files and
// lock_word; on Windows store_lock for its hold across sessions), the store (mapping for the
// opening, store_setup for the file made whole; on POSIX registration and store_files, on
// Windows views), files, profile, errors, and security for who may use what the layer makes and
// opens. Add new calls to the right division, in both implementations.
#ifndef TUCMANAGER_PLATFORM_PLATFORM_H
#define TUCMANAGER_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "common/directories.h"

namespace tuc {
namespace platform {

// Size of every path buffer, terminator included: TUC_PATH_MAX_BYTES, the bound of the public
// interface's paths.
constexpr std::size_t kPathCapacity = 260;

// ---- Paths and directories ----------------------------------------------------------------

// Where a store's files lie when a caller names them (common/directories.h).
using tuc::Directories;
using tuc::kSettingsDirectories;

// The directory that holds the store file (no trailing separator). False when it cannot be
// found or does not fit `capacity` bytes with its terminator; `out` is then an empty text.
bool SystemDirectory(char* out, std::size_t capacity, const Directories& at);

// The directory of the host: the directory of the process's own executable, or the setting
// (or `at.host`) that stands for it. Same contract as SystemDirectory; on Windows also false
// (the failure recorded) when the ANSI code page cannot name the directory exactly.
bool HostDirectory(char* out, std::size_t capacity, const Directories& at);

// Joins `directory`, the separator and `name` into a zero-filled `out` of `capacity` bytes.
// False, with `out` all zeros, when the whole path and its terminator would not fit.
bool JoinPath(char* out, std::size_t capacity, const char* directory, const char* name);

// Settings: every TUCMANAGER_* setting of the library (the process environment) is read
// through this one call, on every platform; only the Win32 HostDirectory reads its setting as
// UTF-16, so that the ANSI environment's best-fit mapping cannot change the path.
enum class SettingLookup { kSet, kUnset, kTooLong };

// Copies the value of the setting `name` into a zero-filled `out` of `capacity` bytes. kSet
// when it is set (an empty value included), kUnset when it is not; kTooLong when the value
// and its terminator do not fit, and a caller must then not fall back to a default.
// `out` is an empty text unless the result is kSet.
SettingLookup ReadSetting(const char* name, char* out, std::size_t capacity);

// ---- Clock ---------------------------------------------------------------------------------

// Seconds since 1970-01-01 00:00 UTC as a 32-bit signed count. Cheap: no system call where
// the platform offers a user-space clock.
std::int32_t Time32();

// ---- The store's lock ----------------------------------------------------------------------
// One lock per store, met by every process of the machine that uses the store, whatever its
// user or session; recursive for the thread that holds it; an owner that ends holding it
// (thread or process, killed included) never keeps it from the next, whose lock obtains it as
// after a normal release. Each object opens a handle of its own, shared by its copies, which
// counts the levels taken through it: an unlock gives up one of those, and by a thread that
// holds none through it releases nothing.

using StoreLockHandle = void*;

// Opens the lock of the store whose named objects go by `name`, in the object directory of
// `at`; null, recorded, on failure.
StoreLockHandle StoreLockOpen(const char* name, const Directories& at);
void StoreLock(StoreLockHandle lock);  // waits without limit
// Waits at most `milliseconds` (0 or less: only tries); true when the caller now holds the
// lock, from an owner that ended holding it too. Not on a draw's path, so its system calls go
// through the table.
bool StoreTryLock(StoreLockHandle lock, int milliseconds);
void StoreUnlock(StoreLockHandle lock);

// Copies of an object share its handle, each as one holder in this process: StoreLockShare
// adds one (false, adding none, when it cannot be recorded). StoreLockClose drops one; the
// last gives up the levels that the calling thread took through the handle (never those taken
// through another handle) and closes it, true. While another thread holds the lock through
// the handle, or is in a call on it, the handle is left to that thread instead, whose last
// unlock or call out releases the lock and the handle, and StoreLockClose returns false: the
// caller keeps the handle, so that the holder can still unlock it. The lock lives on for other
// processes.
bool StoreLockShare(StoreLockHandle lock);
bool StoreLockClose(StoreLockHandle lock);
// Makes `*lock` a handle that an object can lock through, for the store of `name`: one that
// StoreLockClose left to another thread is let go first and a new one opened, as is one for
// an object that has none. False, recorded, while another thread still holds the lock through
// the handle that was left, or when none can be opened.
bool StoreLockReady(StoreLockHandle* lock, const char* name, const Directories& at);

// ---- The store ------------------------------------------------------------------------------
// The store file holds the record that every process of the machine shares through a mapping
// of it. While any process maps the store, its live mapping is the record, whatever the file at
// the store's path looks like now: it is never replaced under them. A store that no process
// maps is made whole from the fresh image first. Making the store and its mapping is
// serialised among all processes by a set-up lock of the platform's own, which waits for another
// holder no longer than SetupTimeout (platform_internal.h) says; a platform may join a live
// mapping without it, where joining makes nothing.

// What the store is, in the store's own terms.
struct StoreShape {
    // The store file, of which alone a live mapping is taken. Null: the file `file` in the
    // system directory of `at`, which the opening finds and checks with its other directories.
    const char* path;
    const char* file;
    const char* name;  // the name under which processes find the live mapping
    // What a new store file holds, `size` bytes: a file of another length is replaced by it,
    // but one of just its first `recordSize` bytes (the record alone) keeps them and gains the
    // rest. Null: the file at `from` is mapped as it is found.
    const void* image;
    std::size_t size;        // the store file's length
    std::size_t recordSize;  // the bytes every view must hold whole
    const char* from;        // the file to map when no process maps the store; null: the store
    Directories at;          // where its named objects lie (StoreLockOpen's `at`)
};

enum class StoreResult {
    kOk,
    kFileFailed,     // the store file could not be checked, made, opened or locked
    kMappingFailed,  // no set-up lock, no mapping, or a mapping that is not the store's own
    kViewFailed,     // the mapping could not be viewed whole
};

// Maps the store for an object whose lock is `lock`, and binds it so that every process of
// the store locks one lock. kOk with the view in `*view` (at least `recordSize` bytes, writes
// reaching the file with no further call); otherwise `*view` is null and the reason is
// recorded.
StoreResult StoreMap(const StoreShape& store, StoreLockHandle lock, void** view);
// Adds a holder of `view`, for a copy that shares it (as StoreLockShare); false, adding none,
// when it cannot be recorded.
bool StoreShare(void* view);
// Drops one holder of `view`; the last releases it. The mapping goes when the last view of it
// in every process has gone.
void StoreRelease(void* view);
// StoreRelease, once no thread is using `view` under `lock`: at once, unless StoreLockClose
// left that handle to another thread that holds the lock through it; then with the holder's
// last unlock, so that a fini from another thread never unmaps what the holder draws on.
void StoreReleaseAfterLock(StoreLockHandle lock, void* view);

// ---- Files ----------------------------------------------------------------------------------

enum class FileLookup { kFound, kMissing, kError };

// Copies `from` to `to`, replacing `to`; a reader of `to` sees the old copy or the new one,
// never a part. False on any failure.
bool FileCopy(const char* from, const char* to);

// Reads the regular file at `path` (never through a link, never waiting on a FIFO) into `data`
// when it holds at most `capacity` bytes: kFound with its length in `length`, above `capacity`
// for a longer file (whose bytes are then not all read); kMissing when there is none; kError,
// recorded, when it cannot be read.
FileLookup FileReadSmall(const char* path, void* data, std::size_t capacity, std::uint64_t* length);

// ---- Profile (INI) strings -----------------------------------------------------------------

// Copies the value of `key` in `section` of the INI file `path` into `out` (cut to
// capacity - 1 characters, always terminated), or `fallback` when the file, the section or
// the key is missing. Returns the characters copied, terminator not counted.
int ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                     int capacity, const char* path);

// Sets `key` in `section` to `value`, creating the file, section and key as needed; a null
// `value` removes the key. Nonzero on success, 0 on failure; a value longer than
// ini::kLongestValue (TUC_SETTINGS_VALUE_MAX_BYTES) is refused on every platform.
int ProfileWriteString(const char* section, const char* key, const char* value, const char* path);

}  // namespace platform
}  // namespace tuc

// The calls on a lock-protected draw (clock, lock, unlock) are inline on POSIX, so that a draw
// costs no more than the system's own primitives (each division's inline half is a header of
// the division's name). On Windows they are calls into clock.cpp and lock_handles.cpp, so that no file
// outside the layer sees <windows.h>.
#if !defined(_WIN32)
#include "platform/posix/clock.h"
#include "platform/posix/mutex.h"
#endif

#endif  // TUCMANAGER_PLATFORM_PLATFORM_H
