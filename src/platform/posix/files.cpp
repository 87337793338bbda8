// files.cpp - the file helpers of the POSIX files: whole writes, temporaries beside a file and
// the clearing away of dead ones, files made whole with our access, a mapped file's space. The
// flocks are file_locks.cpp's; the store file and the platform's file calls, store_files.cpp's.
//
// Divisions: helpers of the POSIX files; files made with our access; reserving a mapped file's
// space; temporaries and their liveness marks.
//
// Nothing here rewrites a file in place where another process may have it mapped: whole new
// contents are written to a temporary file beside the target, flushed, and renamed over it, so
// a crash at any moment leaves the old file or the new one, and mappings of the old one stay
// valid.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- Helpers of the POSIX files (posix_util.h) ----------------------------------------------

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = sys::Write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PathBeside(char* out, std::size_t capacity, const char* path, const char* suffix) {
    const char* slash = std::strrchr(path, '/');
    const int dirLength = slash ? static_cast<int>(slash - path) : 0;
    const char* name = slash ? slash + 1 : path;
    const int n = slash ? std::snprintf(out, capacity, "%.*s/.%s%s", dirLength, path, name, suffix)
                        : std::snprintf(out, capacity, ".%s%s", name, suffix);
    return n > 0 && static_cast<std::size_t>(n) < capacity;
}

bool SplitPath(const char* path, char* directory, std::size_t directoryCapacity, char* name,
               std::size_t nameCapacity) {
    const char* slash = std::strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    const std::size_t n = !slash ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (!*last || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0 ||
        std::strlen(last) >= nameCapacity || n >= directoryCapacity)
        return false;
    if (slash) {
        std::memcpy(directory, path, n);
        directory[n] = '\0';
    } else {
        std::strcpy(directory, ".");
    }
    std::strcpy(name, last);
    return true;
}

int OpenDirectoryOf(const char* path, char* name, std::size_t capacity, const char* step) {
    char directory[PATH_MAX];
    if (!SplitPath(path, directory, sizeof directory, name, capacity)) {
        RecordFailureReason(step, path, "not the path of a file, or too long for one");
        return -1;
    }
    int fd;
    do {
        fd = sys::Openat(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RecordFailure(step, path, errno);
    return fd;
}

namespace {

// The making of a temporary beside a file, by path (CreateTempBeside) or in a directory
// descriptor (CreateTempAt): `make(name)` makes the file under the name in `pattern` (its
// "XXXXXX" filled in) and gives its descriptor, `remove(name)` removes it; `path` names the file
// beside which it is made, for the failures.
template <class Make, class Remove>
int CreateLiveTemp(const char* path, const char* base, char* pattern, std::size_t capacity,
                   Make make, Remove remove) {
    // A sweeper can take a temporary in the moment between its making and its mark; then it is
    // gone, and another is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!PathBeside(pattern, capacity, base, ".XXXXXX")) {
            RecordFailureReason("naming a temporary file beside", path, "too long for a path");
            return -1;
        }
        const int fd = make(pattern);
        if (fd < 0) {
            RecordFailure("making a temporary file beside", path, errno);
            return -1;
        }
        if (!MarkTempLive(fd)) {
            // A sweeper holds the mark or has unlinked the file; anything else is a failure.
            const int error = errno;
            struct stat st;
            const bool taken =
                error == EWOULDBLOCK || (sys::Fstat(fd, &st) == 0 && st.st_nlink == 0);
            sys::Close(fd);
            if (taken) continue;
            RecordFailure("marking a temporary file live", pattern, error);
            remove(pattern);
            return -1;
        }
        if (sys::Fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || !ApplyAccess(fd, false)) {
            RecordFailure("giving a temporary file its access", pattern, errno);
            remove(pattern);
            sys::Close(fd);
            return -1;
        }
        return fd;
    }
    RecordFailureReason("making a temporary file beside", path,
                        "each one made was removed at once by another writer");
    return -1;
}

// The end of CommitTempAt: `rename()` puts the temporary in place, `remove()` takes it away,
// `syncDirectory()` flushes the directory.
template <class Rename, class Remove, class SyncDirectory>
bool FinishTemp(int fd, const char* tempPath, const char* path, Rename rename, Remove remove,
                SyncDirectory syncDirectory) {
    // Renamed while still open, so that its liveness mark holds until it is in place.
    bool ok = sys::Fsync(fd) == 0;
    if (!ok) RecordFailure("flushing the new file", tempPath, errno);
    if (ok && rename() != 0) {
        RecordFailure("putting the new file in place of", path, errno);
        ok = false;
    }
    if (!ok) remove();
    const bool closed = sys::Close(fd) == 0;
    if (ok && !closed) RecordFailure("writing the new file", path, errno);
    if (!ok || !closed) return false;
    syncDirectory();
    return true;
}

// Fills the "XXXXXX" that ends `pattern` and makes that file in `directory`, as mkstemp does
// for a path: a new regular file, 0600, never through a link. The descriptor, or -1.
int MakeTempAt(int directory, char* pattern) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char* const tail = pattern + std::strlen(pattern) - 6;
    struct timespec now = {};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    std::uint64_t state =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
        (static_cast<std::uint64_t>(getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(pattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int k = 0; k < 6; ++k) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            tail[k] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
        }
        int fd;
        do {
            fd = sys::Openat(directory, pattern, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int CreateTempBeside(const char* path, char* tempPath, std::size_t capacity) {
    RemoveDeadTemps(path);
    return CreateLiveTemp(
        path, path, tempPath, capacity, [](char* pattern) { return sys::Mkstemp(pattern); },
        [](const char* name) { sys::Unlink(name); });
}

int CreateTempAt(int directory, const char* name, const char* path, char* tempName,
                 std::size_t capacity) {
    RemoveDeadTempsAt(directory, name);
    return CreateLiveTemp(
        path, name, tempName, capacity,
        [directory](char* pattern) { return MakeTempAt(directory, pattern); },
        [directory](const char* temp) { sys::Unlinkat(directory, temp, 0); });
}

bool CommitTempAt(int fd, int directory, const char* tempName, const char* name, const char* path) {
    return FinishTemp(
        fd, tempName, path, [&] { return sys::Renameat(directory, tempName, directory, name); },
        [&] { sys::Unlinkat(directory, tempName, 0); }, [&] { sys::Fsync(directory); });
}

bool ReplaceWholeAt(int directory, const char* name, const char* path, const void* data,
                    std::size_t size, const struct stat* keep) {
    char tempName[NAME_MAX + 1];
    const int fd = CreateTempAt(directory, name, path, tempName, sizeof tempName);
    if (fd < 0) return false;
    const auto fail = [&](const char* step) {
        RecordFailure(step, path, errno);
        sys::Unlinkat(directory, tempName, 0);
        sys::Close(fd);
        return false;
    };
    if (keep) {
        // Another user's file that root rewrites stays that user's, owner and group, so that
        // root never owns a copy of someone's file. Otherwise the group is kept where we may
        // give it, and else the new file keeps the group that CreateTempAt gave it.
        if (keep->st_uid != sys::Geteuid() && sys::Geteuid() == 0) {
            if (sys::Fchown(fd, keep->st_uid, keep->st_gid) != 0)
                return fail("giving the new file the owner of the one it replaces");
        } else {
            (void)sys::Fchown(fd, static_cast<uid_t>(-1), keep->st_gid);
        }
        // Its read and write bits only: never an execute, set-user-id, set-group-id or sticky
        // bit, whatever the file replaced carried. When they cannot be given, the new file
        // keeps those of CreateTempAt.
        (void)sys::Fchmod(fd, keep->st_mode & 0666);
    }
    if (!WriteAll(fd, data, size)) return fail("writing the new file");
    return CommitTempAt(fd, directory, tempName, name, path);
}

// ---- Files made with our access ------------------------------------------------------------

namespace {

// Makes the file `name` in the directory open as `directory` (`path` names it in the failures),
// empty, with ApplyAccess: under a temporary name beside it, then linked into place, so that
// another user of the share group never finds it with the mode of our umask or our own group.
// Whoever links first has made it; true for them and for a link that finds it made by someone
// else. False, recorded, on any other failure.
bool MakeWhole(int directory, const char* name, const char* path) {
    char tempName[NAME_MAX + 1];
    const int fd = CreateTempAt(directory, name, path, tempName, sizeof tempName);
    if (fd < 0) return false;
    const bool linked = sys::Linkat(directory, tempName, directory, name, 0) == 0;
    const int error = errno;
    sys::Unlinkat(directory, tempName, 0);  // after a link the name stays
    sys::Close(fd);
    if (!linked && error != EEXIST) {
        RecordFailure("making", path, error);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

namespace {

// OpenOrCreate's making of the missing `file`, then its open with `flags`.
int MakeAndOpen(const FileIn& file, int flags) {
    int fd = -1;
    for (int round = 0; round < 2; ++round) {
        // Made whole, then opened by its name as any other user opens it. Left in place
        // whatever follows: another process may have opened it already, and a lock file
        // removed under its holder would guard nothing.
        if (!MakeWhole(file.directory, file.name, file.path)) return -1;
        fd = sys::Openat(file.directory, file.name, flags);
        if (fd >= 0 || errno != ENOENT) break;
    }
    if (fd < 0) {
        const int error = errno;
        RecordFailure("opening", file.path, error);
        errno = error;
    }
    return fd;
}

}  // namespace

int OpenOrCreate(const char* path, int flags) {
    // O_NONBLOCK: a FIFO in its place opens at once instead of waiting for a peer.
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // Made by us or by someone else (a user of the share group, say): used with the access it
    // has. Tried first, since it is there at every start but the first.
    int fd = sys::Open(path, flags);
    if (fd >= 0 || errno != ENOENT) {
        if (fd < 0) {
            const int error = errno;
            RecordFailure("opening", path, error);
            errno = error;
        }
        return fd;
    }
    // Missing: made and opened in its directory, opened once for all of it.
    char name[NAME_MAX + 1];
    const int directory = OpenDirectoryOf(path, name, sizeof name, "opening the directory of");
    if (directory < 0) return -1;
    fd = MakeAndOpen({directory, name, path}, flags);
    const int error = errno;
    sys::Close(directory);
    errno = error;
    return fd;
}

int OpenOrCreate(const FileIn& file, int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = sys::Openat(file.directory, file.name, flags);
    if (fd >= 0 || errno != ENOENT) {
        if (fd < 0) {
            const int error = errno;
            RecordFailure("opening", file.path, error);
            errno = error;
        }
        return fd;
    }
    return MakeAndOpen(file, flags);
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
