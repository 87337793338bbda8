// platform.h - the one seam between tucmanager and the operating system.
//
// The store (src/store) and the settings (src/account) call nothing but what is declared here.
// Each call is implemented once per platform: src/platform/posix for Linux and other POSIX
// systems, src/platform/win32 for Windows. What is common to both lives in common.cpp.
//
// Divisions: paths and directories; clock; named mutex; store files; named mapping with its
// setup guard; profile (INI) strings; error texts. Each platform folder has one file per division,
// with the same names in both. Add new calls to the right division, in both implementations.
#ifndef TUCMANAGER_PLATFORM_PLATFORM_H
#define TUCMANAGER_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace tuc {
namespace platform {

// Size of every path buffer, terminator included, as the interface has always used.
constexpr std::size_t kPathCapacity = 260;

// ---- Paths and directories ----------------------------------------------------------------

// The character that joins a directory and a file name.
extern const char kPathSeparator;

// The directory that holds the store file (no trailing separator). False when it cannot be
// found or does not fit `capacity` bytes with its terminator; `out` is then an empty text.
bool SystemDirectory(char* out, std::size_t capacity);

// The directory of the host: the directory of the process's own executable, or the setting
// that stands for it. Same contract as SystemDirectory; on Windows also false (the failure
// recorded) when the ANSI code page cannot name the directory exactly.
bool HostDirectory(char* out, std::size_t capacity);

// Joins `directory`, the separator and `name` into a zero-filled `out` of `capacity` bytes.
// False, with `out` all zeros, when the whole path and its terminator would not fit.
bool JoinPath(char* out, std::size_t capacity, const char* directory, const char* name);

// Whether `c` separates the parts of a path on this platform ('/' on POSIX; '\\' and '/' on
// Windows).
bool IsPathSeparator(char c);

// Copies the first `length` characters of `text`, less its trailing separators (a root "/"
// keeps its one), into a zero-filled `out` of `capacity` bytes. False, with `out` all zeros,
// when nothing is left or it does not fit with its terminator.
bool CopyPathText(char* out, std::size_t capacity, const char* text, std::size_t length);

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

// ---- Named mutex ---------------------------------------------------------------------------
// Shared by every process that opens the same name; recursive for the owning thread; when the
// owner ends without unlocking (thread or process, killed included), the next lock obtains it
// normally. Each handle counts the levels taken through it (and its copies): an unlock gives
// up one of those, and by a thread that holds none through it releases nothing.

using MutexHandle = void*;

MutexHandle MutexCreate(const char* name);  // creates or opens; null on failure
void MutexLock(MutexHandle mutex);          // waits without limit
void MutexUnlock(MutexHandle mutex);
// Waits at most `milliseconds` (0 or less: only tries); true when the caller now holds the
// mutex, an owner that ended holding it included, as MutexLock obtains it. Not on a draw's
// path, so its system calls go through the table.
bool MutexTryLock(MutexHandle mutex, int milliseconds);

// Copies of an object share its handle, each as one holder in this process. MutexShare adds a
// holder (false, adding none, when it cannot be recorded). MutexClose drops one holder; the
// last gives up the levels the calling thread took through the handle (never those taken
// through another handle) and closes it. When another thread holds the mutex through the
// handle, it is left to that thread instead, whose last unlock releases the mutex and then the
// handle (or the system does, at that thread's end), and MutexClose returns false: the caller
// keeps the handle so that the holder can still unlock it, and a later MutexClose frees what
// is left of it. True when the caller is done with the handle. The mutex lives on for other
// processes.
bool MutexShare(MutexHandle mutex);
bool MutexClose(MutexHandle mutex);
// Whether MutexClose was called on the handle by its last holder (it is not to be used again).
bool MutexClosed(MutexHandle mutex);

// The store's lock: the store's named mutex and, at the outermost level of the thread that
// holds it, a lock that every process using the store file meets, whatever names it sees;
// released in the reverse order. On Windows the named objects are per session while the
// store file is one per machine, so the mutex alone let a service and a desktop host draw at
// once; there the second lock is a byte range of the store file (released by the system when
// its process dies). On POSIX the object directory is where processes meet, and the store's
// lock is the mutex alone. The second lock is taken while some view of this process is bound
// to the store file, and by StoreLockBind for a thread that locked before any view was bound;
// it is never waited for without limit while the mutex is held (a holder that cannot have it
// soon lets the mutex go and waits for both again). Levels are counted per handle, as for the
// mutex: MutexClose gives up the store's levels taken through the handle too.
void StoreLock(MutexHandle mutex);  // waits without limit
// Waits at most `milliseconds` for both locks; false, holding neither, when the time ran out.
bool StoreTryLock(MutexHandle mutex, int milliseconds);
void StoreUnlock(MutexHandle mutex);  // by a thread that does not hold it: releases nothing
// Binds `view` (of the store's mapping) to the store file at `path`, so that StoreLock takes
// the file's lock too, until the view's last holder releases it (ViewUnmap); when the calling
// thread holds the store's lock already, takes the file's lock now, waiting a bounded time.
// False, the reason recorded, when the file cannot be opened for it or its lock not had.
bool StoreLockBind(void* view, const char* path);

// ---- Store files ---------------------------------------------------------------------------

enum class FileLookup { kFound, kMissing, kError };

// Whether `path` names a regular file, and its length when it does.
FileLookup FileLength(const char* path, std::uint64_t* length);

// Appends `count` zero bytes to the existing file at `path`, opened for writing with no
// sharing. False unless every byte was written.
bool FileAppendZeros(const char* path, std::size_t count);

// Makes the file at `path` hold exactly `data`, replacing any file there without truncating it
// in place where the platform allows that (a new file is written beside it and renamed over).
// False unless the whole content reached the file.
bool FileWriteWhole(const char* path, const void* data, std::size_t size);

// Copies `from` to `to`, replacing `to`; a reader of `to` sees the old copy or the new one,
// never a part. False on any failure.
bool FileCopy(const char* from, const char* to);

// Reads the regular file at `path` (never through a link, never waiting on a FIFO) into `data`
// when it holds at most `capacity` bytes: kFound with its length in `length`, above `capacity`
// for a longer file (whose bytes are then not all read); kMissing when there is none; kError,
// recorded, when it cannot be read.
FileLookup FileReadSmall(const char* path, void* data, std::size_t capacity, std::uint64_t* length);

// ---- Named mapping -------------------------------------------------------------------------
// A mapping is found by name while any process holds a view of it, and bound to the file it
// was created over. Opening it by name maps that same file, whatever path the opener has.

using FileHandle = void*;
using MappingHandle = void*;

// Serialises the making of the store file and of the mapping among all processes, so that a
// mapping is never created over a file that a racing process is about to replace. Recursive
// within a thread. Null when the guard cannot be taken.
using SetupGuardHandle = void*;
SetupGuardHandle SetupGuardAcquire(const char* name);
void SetupGuardRelease(SetupGuardHandle guard);
// How long SetupGuardAcquire waits for another holder, in `ms`: TUCMANAGER_SETUP_TIMEOUT_MS, or
// 10000 while it is unset or empty. False, recorded, for a value that is no number of
// milliseconds from 0 to 86400000. Looked up only when there is a wait.
bool SetupTimeout(long* ms);

// Opens the existing file at `path` for reading and writing, shared with other openers.
FileHandle FileOpenShared(const char* path);  // null on failure
void FileClose(FileHandle file);

// Finds the live mapping called `name`; null when no process holds a view of one.
MappingHandle MappingOpen(const char* name);
// Creates the mapping `name` over the whole of `file`, or hands back the live one of that
// name (ignoring `file`). Null on failure.
MappingHandle MappingCreate(FileHandle file, const char* name);
// Binds the store file of `mapping` to the mutex that `mutex` is a handle of, until the
// mapping's last view is released: every process that maps one store locks one mutex. False,
// with the reason recorded, when the store's live processes lock another (on POSIX, where the
// mutex is a file, one in another object directory, or one made anew after theirs was removed).
bool MappingBindMutex(MappingHandle mapping, MutexHandle mutex);
// Gives the file of the live `mapping` its `length` again where it was cut by hand under the
// mapping (POSIX lets a mapped file be cut) and still holds its first `keep` bytes; false, with
// the reason recorded, where it holds fewer. True where nothing was cut.
bool MappingMendLength(MappingHandle mapping, std::size_t length, std::size_t keep);
// Maps the whole mapping, readable and writable; writes reach the file with no further call.
// Null on failure. `length` receives the view's length in bytes.
void* MappingView(MappingHandle mapping, std::size_t* length);
// Whether the live `mapping`, of which `view` is a view, is bound to the file at `path` and was
// made by an account this library trusts, so that a mapping that another made first under
// the name (over other memory or another file) is not taken for the store. False, with the
// failure recorded, otherwise.
bool MappingIsOfFile(MappingHandle mapping, void* view, const char* path);
// Closes the handle; a view taken from it stays valid and keeps the mapping alive.
void MappingClose(MappingHandle mapping);
// Adds a holder of `view`, for a copy that shares it (as MutexShare). ViewUnmap drops one
// holder and releases the view with the last; the mapping goes when the last view of it in
// every process has gone.
bool ViewShare(void* view);
void ViewUnmap(void* view);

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

// ---- Error texts ---------------------------------------------------------------------------

// The operating system's own text for `code` (errno on POSIX, a GetLastError() value on
// Windows), without a line end, cut to fit `capacity` bytes and terminated.
void DescribeOsError(int code, char* out, std::size_t capacity);

}  // namespace platform

// Records the failure of a system call for tuc_last_error (common/last_error.h): `step` says
// what was being done, `path` may be null, and DescribeOsError's text for `osError` is the
// reason (none for 0). The same on every platform, in common.cpp.
void RecordFailure(const char* step, const char* path, int osError);
}  // namespace tuc

// The calls on a lock-protected draw (clock, lock, unlock) may be defined inline by the
// platform, so that a draw costs no more than the platform's own primitives. Each platform has
// its own platform_inline.h; the build chooses which one is on the include path.
#include "platform_inline.h"

#endif  // TUCMANAGER_PLATFORM_PLATFORM_H
