// vetting.cpp - what the POSIX files check before they use a file or a directory that other
// users might have put in their way, and the clearing away of dead temporaries.
//
// Divisions: opening a file that must be a regular one; whether a file is one we would have
// made ourselves (directories: VetDirectory in object_dir.cpp); reserving a mapped file's space;
// temporaries and their liveness marks. Every refusal is recorded for tuc_last_error, saying why.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- Opening a file that must be a regular one ----------------------------------------------

int OpenRegularFile(const char* path, int flags, mode_t mode, const char* step,
                    struct stat* status) {
    int fd;
    do {
        // O_NONBLOCK: a FIFO or a device at the path opens at once (or fails) instead of
        // waiting for a peer; on a regular file it changes nothing.
        fd = sys::Open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            RecordFailureReason(step, path, "it is a symbolic link, which is never followed");
        } else if (error != ENOENT) {
            RecordFailure(step, path, error);
        }
        errno = error;
        return -1;
    }
    struct stat st;
    if (sys::Fstat(fd, &st) != 0) {
        const int error = errno;
        RecordFailure(step, path, error);
        sys::Close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        RecordFailureReason(step, path, "it is not a regular file");
        sys::Close(fd);
        errno = EINVAL;
        return -1;
    }
    if (status) *status = st;
    return fd;
}

int OpenExistingFile(const char* path, int flags, const char* step, struct stat* status) {
    const int fd = OpenRegularFile(path, flags, 0, step, status);
    if (fd < 0 && errno == ENOENT) RecordFailure(step, path, ENOENT);  // errno stays ENOENT
    return fd;
}

// ---- Whether a file is one we would have made --------------------------------------------

bool IsOwnFileStatus(const struct stat& st, const char* path, const char* step) {
    const char* refusal = nullptr;
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid);
    if (share == ShareGroupLookup::kUnknown) return false;  // recorded by ShareGroup
    const bool shared = share == ShareGroupLookup::kGroup;
    if (S_ISLNK(st.st_mode)) {
        refusal = "it is a symbolic link, which is never followed";
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else if (st.st_mode & S_IWOTH) {
        refusal = "any user may write it";
    } else if (shared) {
        // What we make with a share group: the group's, readable and writable by it.
        if (st.st_gid != gid) {
            refusal = "it does not belong to TUCMANAGER_SHARE_GROUP";
        } else if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
            refusal = "TUCMANAGER_SHARE_GROUP may not read and write it";
        }
    } else if (st.st_uid != EffectiveUser()) {
        refusal = "it belongs to another user";
    } else if (st.st_mode & S_IWGRP) {
        refusal = "its group may write it, and TUCMANAGER_SHARE_GROUP is not set";
    }
    if (refusal) RecordFailureReason(step, path, refusal);
    return refusal == nullptr;
}

bool IsOwnFile(int fd, const char* path, const char* step) {
    struct stat st;
    if (sys::Fstat(fd, &st) != 0) {
        RecordFailure(step, path, errno);
        return false;
    }
    return IsOwnFileStatus(st, path, step);
}

// ---- Reserving a mapped file's space ---------------------------------------------------------

bool ReserveSpace(int fd, off_t length, const char* path, const char* step) {
    // Where the file system cannot allocate, the C library writes a zero byte into each block
    // that reads as zero, starting with the last byte of the file; for the store that is one
    // of its reserved bytes, which nothing writes.
    const int error = sys::Fallocate(fd, 0, length);
    if (error == 0) return true;
    RecordFailure(step, path, error);
    errno = error;
    return false;
}

// ---- Temporaries and their liveness marks ---------------------------------------------------

namespace {

// The length of mkstemp's random part.
constexpr std::size_t kTempTailLength = 6;

// Removes the temporary `name` in `directory` if no live process holds its mark, every call
// made relative to that directory.
void RemoveIfDead(int directory, const char* name) {
    const int fd = sys::Openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held;
    struct stat named;
    if (sys::Fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        sys::Flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        sys::Fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
        // Unlinked while we hold the mark, so a writer that made it a moment ago and has not
        // marked it yet sees it gone and makes another.
        sys::Unlinkat(directory, name, 0);
    }
    sys::Close(fd);
}

// The prefix of the temporaries beside a file named `name` (".name."), and its length; 0 when
// it does not fit.
std::size_t TempPrefix(const char* name, char (&prefix)[NAME_MAX + 2]) {
    const int p = std::snprintf(prefix, sizeof prefix, ".%s.", name);
    return p > 0 && static_cast<std::size_t>(p) < sizeof prefix ? static_cast<std::size_t>(p) : 0;
}

// Calls `remove(entry)` for each entry of `entries` that is named as a temporary of `prefix`,
// then closes `entries`.
template <class Remove>
void SweepTemps(DIR* entries, const char* prefix, std::size_t prefixLength, Remove remove) {
    while (const struct dirent* entry = sys::Readdir(entries)) {
        if (std::strlen(entry->d_name) == prefixLength + kTempTailLength &&
            std::strncmp(entry->d_name, prefix, prefixLength) == 0)
            remove(entry->d_name);
    }
    sys::Closedir(entries);
}

}  // namespace

void RemoveDeadTemps(const char* path) {
    // Best effort, as the sweep is: nothing recorded when the directory cannot be opened.
    char directoryPath[PATH_MAX];
    char name[NAME_MAX + 1];
    if (!SplitPath(path, directoryPath, sizeof directoryPath, name, sizeof name)) return;
    const int directory = sys::Openat(AT_FDCWD, directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    RemoveDeadTempsAt(directory, name);
    sys::Close(directory);
}

void RemoveDeadTempsAt(int directory, const char* name) {
    char prefix[NAME_MAX + 2];
    const std::size_t prefixLength = TempPrefix(name, prefix);
    if (prefixLength == 0) return;
    // The listing takes a descriptor of its own (the same directory, read from its start), and
    // closes it.
    const int listed = sys::Openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = sys::Fdopendir(listed);
    if (!entries) {
        sys::Close(listed);
        return;
    }
    SweepTemps(entries, prefix, prefixLength,
               [&](const char* entry) { RemoveIfDead(directory, entry); });
}

bool MarkTempLive(int fd) {
    // A sweeper may have taken the temporary between its making and this lock: it is then
    // unlinked (or about to be, while the sweeper holds the lock).
    struct stat st;
    return sys::Flock(fd, LOCK_EX | LOCK_NB) == 0 && sys::Fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
