// platform_internal.h - what the platform layer's files and its tests share beyond platform.h:
// calls that no store, settings or C interface code makes.
//
// Implemented once per platform, as platform.h's calls are, or once for both in common.cpp.
#ifndef TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H
#define TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tuc {
namespace platform {

// ---- Paths ------------------------------------------------------------------------------------

// The character that joins a directory and a file name.
extern const char kPathSeparator;

// Whether `c` separates the parts of a path on this platform ('/' on POSIX; '\\' and '/' on
// Windows).
bool IsPathSeparator(char c);

// Copies the first `length` characters of `text`, less its trailing separators (a root "/"
// keeps its one), into a zero-filled `out` of `capacity` bytes. False, with `out` all zeros,
// when nothing is left or it does not fit with its terminator.
bool CopyPathText(char* out, std::size_t capacity, const char* text, std::size_t length);

// ---- The store's lock -------------------------------------------------------------------------

// Whether StoreLockClose was called on the handle by its last holder: it is not to be locked
// through again (StoreLockReady lets it go).
bool StoreLockLeft(StoreLockHandle lock);

// ---- The store --------------------------------------------------------------------------------

// How long the set-up lock waits for another holder, in `ms`: TUCMANAGER_SETUP_TIMEOUT_MS, or
// 10000 while it is unset or empty. False, recorded, for a value that is no number of
// milliseconds from 0 to 86400000. Looked up only when there is a wait.
bool SetupTimeout(long* ms);

// ---- Files ------------------------------------------------------------------------------------

// Whether `path` names a regular file, and its length when it does.
FileLookup FileLength(const char* path, std::uint64_t* length);

// Appends `count` zero bytes to the existing file at `path`, opened for writing with no
// sharing. False unless every byte was written.
bool FileAppendZeros(const char* path, std::size_t count);

// Makes the file at `path` hold exactly `data`, replacing any file there without truncating it
// in place where the platform allows that (a new file is written beside it and renamed over).
// False unless the whole content reached the file.
bool FileWriteWhole(const char* path, const void* data, std::size_t size);

// ---- Error texts ------------------------------------------------------------------------------

// The operating system's own text for `code` (errno on POSIX, a GetLastError() value on
// Windows), without a line end, cut to fit `capacity` bytes and terminated.
void DescribeOsError(int code, char* out, std::size_t capacity);

}  // namespace platform

// Records the failure of a system call for tuc_last_error (common/last_error.h): `step` says
// what was being done, `path` may be null, and DescribeOsError's text for `osError` is the
// reason (none for 0). The same on every platform, in common.cpp.
void RecordFailure(const char* step, const char* path, int osError);
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H
