// posix_util.h - helpers shared by the POSIX platform files, grouped by the file that defines
// them: the object directory and access (object_dir.cpp), directories, and file utilities.
//
// Only generic POSIX calls here (plus /proc/self/exe where noted); nothing Linux-only else.
#ifndef TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H
#define TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H

#include <climits>
#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

namespace tuc {
namespace platform {
namespace posix {

// ---- object_dir.cpp: the object directory and the access we give what we create ----------

// The group named by TUCMANAGER_SHARE_GROUP (a name or a number); false when unset or unknown.
bool ShareGroup(gid_t* gid);

// The directory that holds the named objects: TUCMANAGER_OBJECT_DIR, or a per-user directory
// under /dev/shm (or /tmp). Made when missing, and refused unless it is a real directory of
// ours that nobody else may write. False when unusable.
bool ObjectDirectory(char* out, std::size_t capacity);

// Path of the named object `name` (or `name` + `suffix`) in the object directory.
bool ObjectPath(char* out, std::size_t capacity, const char* name, const char* suffix = "");

// Mode for files we create: owner read/write, plus the group when TUCMANAGER_SHARE_GROUP is set.
mode_t FileMode();

// Gives a file or directory we just created the mode above (`directory` adds x and setgid) and
// the share group, if any, regardless of the umask. False on failure.
bool ApplyAccess(int fd, bool directory);

// ---- vetting.cpp: files and directories checked before use; dead temporaries ---------------
// Each refusal is recorded (tuc::RecordFailureReason) under `step`, saying why.

// Opens `path` with `flags` (and `mode` for O_CREAT), never through a symbolic link at its
// last component and never blocking on a FIFO or device; refused unless it is a regular
// file. The descriptor (O_NONBLOCK set, which a regular file ignores), or -1.
int OpenRegularFile(const char* path, int flags, mode_t mode, const char* step);

// Whether a file is one we would have made as the store or a named object: a regular file
// that no other user may write, ours without a share group; with one, the share group's,
// which may read and write it. A file of ours that is private to us is refused while sharing:
// it may be a file of ours that a group member named to have us write into it.
bool IsOwnFileStatus(const struct stat& st, const char* path, const char* step);
bool IsOwnFile(int fd, const char* path, const char* step);

// Whether `path` is a directory we may keep the store in: a real directory (not a link) of
// ours, or of the share group with a share group, that no other user or group may write.
bool IsOwnStoreDirectory(const char* path, const char* step);

// Gives the first `length` bytes of `fd` real space on the disk, so that storing through a
// mapping of them can never fault for want of space. False (recorded) when there is none.
bool ReserveSpace(int fd, off_t length, const char* path, const char* step);

// Removes the temporaries beside `path` (CreateTempBeside's names) whose writer has died:
// those whose liveness mark, an exclusive flock, can be taken.
void RemoveDeadTemps(const char* path);

// Puts the liveness mark on a temporary just made; false when a sweeper took it first.
bool MarkTempLive(int fd);

// ---- directories.cpp -------------------------------------------------------------------------

// Makes `path` a directory if it does not exist yet (one level), with ApplyAccess.
bool EnsureDirectory(const char* path);

// ---- files.cpp: file helpers -----------------------------------------------------------------

// Writes all `size` bytes at the current offset, retrying short writes and EINTR.
bool WriteAll(int fd, const void* data, std::size_t size);

// The hidden path beside `path` that its helper files use: "<dir>/.<name><suffix>". False
// when it does not fit.
bool PathBeside(char* out, std::size_t capacity, const char* path, const char* suffix);

// Creates a uniquely named empty file beside `path` (same directory, hidden name) with
// FileMode and its liveness mark, after removing the dead temporaries there; returns its
// descriptor and leaves its name in `tempPath`, or -1. The mark lasts until the descriptor is
// closed: keep it open until the temporary is renamed or removed.
int CreateTempBeside(const char* path, char* tempPath, std::size_t capacity);

// Finishes a temporary of CreateTempBeside: flush, rename over `path` (still marked live),
// flush the directory.
// Closes `fd` in every case, and removes the temporary on failure.
bool CommitTemp(int fd, const char* tempPath, const char* path);

// Makes the file at `path` hold exactly `data` through a temporary beside it and CommitTemp.
// `keep`, when given, is the stat of the file replaced, whose group and mode the new file
// takes where we may give them.
bool ReplaceWhole(const char* path, const void* data, std::size_t size, const struct stat* keep);

// Flushes the directory that holds `path`, so that a rename into it survives a crash.
void SyncParentDirectory(const char* path);

// flock that retries on EINTR; returns 0 or -1 with errno set.
int FlockRetry(int fd, int operation);

// What a FileHandle of FileOpenShared points at.
struct PosixFile {
    int fd;               // open for reading and writing
    char path[PATH_MAX];  // the path it was opened by, for the mapping's registration
};

}  // namespace posix
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H
