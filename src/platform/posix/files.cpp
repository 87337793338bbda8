// files.cpp - store and backup files on POSIX, and the file helpers of the other POSIX files:
// whole writes, temporaries beside a file and the clearing away of dead ones, files made whole
// with our access, a mapped file's space, flock.
//
// Divisions: helpers of the POSIX files; files made with our access; reserving a mapped file's
// space; temporaries and their liveness marks; store files.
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

int FlockRetry(int fd, int operation) {
    int r;
    do {
        r = sys::Flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

namespace {

// Whether the line `line` of the system's list of locks is a granted flock (shared or
// exclusive) on the file whose status is `st`; its holder's pid in `pid` when it is. A line
// reads "3: FLOCK  ADVISORY  READ 4711 08:02:1234 0 EOF"; a waiter's has "->" after the
// number, and so is no holder.
bool IsFlockOf(const char* line, const struct stat& st, long* pid) {
    char kind[16] = {};
    unsigned high = 0, low = 0;
    unsigned long long inode = 0;
    return std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, pid, &high, &low, &inode) ==
               5 &&
           std::strcmp(kind, "FLOCK") == 0 && high == major(st.st_dev) && low == minor(st.st_dev) &&
           inode == static_cast<unsigned long long>(st.st_ino);
}

// The pid of a process that holds a flock on the file whose status is `st`, or 0 when the
// system does not tell (no /proc, another pid namespace).
long FlockHolder(const struct stat& st) {
    const int locks = sys::Open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) return 0;
    long holder = 0;
    char text[4096];
    std::size_t held = 0;  // the start of a line that the read before cut off
    while (holder == 0) {
        const ssize_t n = sys::Read(locks, text + held, sizeof text - 1 - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t end = held + static_cast<std::size_t>(n);
        text[end] = '\0';
        char* line = text;
        for (char* newline; holder == 0 && (newline = std::strchr(line, '\n'));
             line = newline + 1) {
            *newline = '\0';
            long pid = 0;
            if (IsFlockOf(line, st, &pid)) holder = pid;
        }
        held = end - static_cast<std::size_t>(line - text);
        if (held == sizeof text - 1) held = 0;  // no line is that long
        std::memmove(text, line, held);
    }
    sys::Close(locks);
    return holder;
}

// "pid 4711 (sleep)" for the process `pid`, or "pid 4711" when its name cannot be had.
void NameProcess(long pid, char* out, std::size_t capacity) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    char name[64] = {};
    const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : sys::Read(fd, name, sizeof name - 1);
    if (fd >= 0) sys::Close(fd);
    if (n > 0) name[std::strcspn(name, "\n")] = '\0';
    std::snprintf(out, capacity, n > 0 && *name ? "pid %ld (%s)" : "pid %ld", pid, name);
}

long long NowMs() {
    struct timespec now = {};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool FlockWithin(int fd, int operation, const char* step, const char* path, const char* while_) {
    long timeout = 0;
    long long deadline = 0;
    long pause = 1;  // grows to 50 ms: a writer holds it for a moment, a stall costs nothing
    for (bool first = true;; first = false) {
        if (FlockRetry(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) {
            RecordFailure(step, path, errno);
            return false;
        }
        // Looked up only when there is a wait: a free lock costs its flock alone.
        if (first) {
            if (!SetupTimeout(&timeout)) return false;
            deadline = NowMs() + timeout;
        }
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        const long ms = left < pause ? static_cast<long>(left) : pause;
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        sys::Nanosleep(&wait, nullptr);  // a signal cuts it short; the clock decides
        pause = pause < 25 ? pause * 2 : 50;
    }
    char holder[128] = "another process";
    struct stat st;
    const long pid = sys::Fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
    if (pid > 0) NameProcess(pid, holder, sizeof holder);
    char reason[400];
    std::snprintf(reason, sizeof reason,
                  "%s has held it for more than %ld ms (" TUC_SETTING_SETUP_TIMEOUT_MS
                  ")%s; it may be stopped or hung, or hold it on purpose: let it go on "
                  "(kill -CONT) or end it, then try again",
                  holder, timeout, while_ ? while_ : "");
    RecordFailureReason(step, path, reason);
    return false;
}

int FlockBriefly(int fd, int operation) {
    for (int attempt = 0;; ++attempt) {
        if (FlockRetry(fd, operation | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK || attempt + 1 == kBriefFlockTries) return -1;
        PauseBriefly();
    }
}

void PauseBriefly() {
    struct timespec pause = {0, 1000000L};
    sys::Nanosleep(&pause, nullptr);  // a signal cuts it short, which only costs a try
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
    for (int round = 0; round < 2; ++round) {
        // Made whole, then opened by its name as any other user opens it. Left in place
        // whatever follows: another process may have opened it already, and a lock file
        // removed under its holder would guard nothing.
        if (!MakeWhole(directory, name, path)) {
            const int error = errno;
            sys::Close(directory);
            errno = error;
            return -1;
        }
        fd = sys::Openat(directory, name, flags);
        if (fd >= 0 || errno != ENOENT) break;
    }
    const int error = errno;
    sys::Close(directory);
    if (fd < 0) RecordFailure("opening", path, error);
    errno = error;
    return fd;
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

// ---- Store files ----------------------------------------------------------------------------

using posix::WriteAll;

namespace {

// The answer of a look at a store file that could not be opened (recorded when kError), by its
// lstat: the open's failure says too little to tell a planted file from a missing one. A file
// of ours is found with its length and kept by nobody: the open that uses it tries again, and
// checks what it opens.
FileLookup LookUpUnopened(const char* path, int error, std::uint64_t* length) {
    if (error == ENOENT || error == ENOTDIR) return FileLookup::kMissing;
    struct stat st;
    if (sys::Lstat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileLookup::kMissing;
        RecordFailure("looking up the file", path, errno);
        return FileLookup::kError;
    }
    if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
        !posix::IsOwnFileStatus(st, path, "checking the store file"))
        return FileLookup::kError;
    *length = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return FileLookup::kFound;
}

}  // namespace

namespace posix {

FileLookup LookAtStore(const char* path, int* fd, struct stat* st, std::uint64_t* length) {
    *fd = -1;
    if (!path) {
        RecordFailure("looking up the file", path, 0);
        return FileLookup::kError;
    }
    if (std::strlen(path) >= PATH_MAX) {
        RecordFailureReason("looking up the file", path, "too long for a path");
        return FileLookup::kError;
    }
    // Never through a link in the store's place, never blocking on a FIFO there.
    const int opened = OpenUnfollowed(path, O_RDWR, 0, st);
    if (opened < 0) return LookUpUnopened(path, errno, length);
    // A regular file that someone else may have planted is never used. Anything else (a
    // FIFO, say) is "found" with length 0, as a directory lookup would report it; a new store
    // then replaces it by rename, or fails to.
    if (!S_ISREG(st->st_mode)) {
        sys::Close(opened);
        *length = 0;
        return FileLookup::kFound;
    }
    if (!IsOwnFileStatus(*st, path, "checking the store file")) {
        sys::Close(opened);
        return FileLookup::kError;
    }
    *fd = opened;
    *length = static_cast<std::uint64_t>(st->st_size);
    return FileLookup::kFound;
}

bool AppendZerosAt(int fd, struct stat* st, const char* path, std::size_t count) {
    constexpr char kStep[] = "adding the reserved bytes to the store file";
    static const char zeros[1024] = {};
    const off_t original = st->st_size;
    bool ok = sys::Lseek(fd, 0, SEEK_END) == original;
    for (std::size_t left = count; ok && left > 0;) {
        const std::size_t piece = left < sizeof zeros ? left : sizeof zeros;
        ok = WriteAll(fd, zeros, piece);
        left -= piece;
    }
    ok = ok && sys::Fdatasync(fd) == 0;
    if (!ok) {
        RecordFailure(kStep, path, errno);
        // A part-written extension is taken back, so the record is kept for the next try
        // instead of being replaced as a file of the wrong length.
        if (sys::Ftruncate(fd, original) == 0) sys::Fdatasync(fd);
        return false;
    }
    st->st_size = original + static_cast<off_t>(count);
    return true;
}

int OpenStoreFile(const char* path, struct stat* st) {
    if (!path) return -1;
    constexpr char kStep[] = "opening the store file";
    const int fd = OpenExistingFile(path, O_RDWR, kStep, st);
    if (fd < 0) return -1;
    if (!IsOwnFileStatus(*st, path, kStep)) {
        sys::Close(fd);
        return -1;
    }
    return fd;
}

}  // namespace posix

FileLookup FileLength(const char* path, std::uint64_t* length) {
    int fd = -1;
    struct stat st;
    const FileLookup lookup = posix::LookAtStore(path, &fd, &st, length);
    if (fd >= 0) sys::Close(fd);
    return lookup;
}

bool FileAppendZeros(const char* path, std::size_t count) {
    constexpr char kStep[] = "adding the reserved bytes to the store file";
    struct stat st;
    const int fd = posix::OpenExistingFile(path, O_WRONLY, kStep, &st);
    if (fd < 0) return false;
    const bool ok =
        posix::IsOwnFileStatus(st, path, kStep) && posix::AppendZerosAt(fd, &st, path, count);
    const bool closed = sys::Close(fd) == 0;
    if (ok && !closed) RecordFailure(kStep, path, errno);
    return closed && ok;
}

bool FileWriteWhole(const char* path, const void* data, std::size_t size) {
    if (!path) return false;
    // The directory opened once; the temporary made, written and renamed in it.
    char name[NAME_MAX + 1];
    const int directory =
        posix::OpenDirectoryOf(path, name, sizeof name, "opening the directory of the file");
    if (directory < 0) return false;
    const bool ok = posix::ReplaceWholeAt(directory, name, path, data, size, nullptr);
    sys::Close(directory);
    return ok;
}

bool FileCopy(const char* from, const char* to) {
    if (!from || !to) return false;
    // Never blocks: a FIFO in the store's place would hold the copy (and a caller's lock) for
    // good.
    constexpr char kStep[] = "copying the store file";
    struct stat st;
    const int in = posix::OpenExistingFile(from, O_RDONLY, kStep, &st);
    if (in < 0) return false;
    if (!posix::IsOwnFileStatus(st, from, kStep)) {
        sys::Close(in);
        return false;
    }
    // The copy's directory found by a walk from the root that follows only the links that the
    // caller could have made, and opened once: its temporary is made, written and renamed in
    // that directory, whatever its path names meanwhile. A link at the copy's own name is
    // replaced, never followed.
    posix::WalkedPath target;
    if (!posix::WalkPath(to, false, "opening the directory of the copy", &target)) {
        sys::Close(in);
        return false;
    }
    const int directory = target.directory;
    const char* name = target.name;
    char tempName[NAME_MAX + 1];
    const int out = posix::CreateTempAt(directory, name, to, tempName, sizeof tempName);
    if (out < 0) {
        sys::Close(in);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = sys::Read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            if (!ok) RecordFailure("reading the file to copy", from, errno);
            break;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            RecordFailure("writing the copy", to, errno);
            ok = false;
            break;
        }
    }
    sys::Close(in);
    if (ok) {
        ok = posix::CommitTempAt(out, directory, tempName, name, to);
    } else {
        sys::Unlinkat(directory, tempName, 0);
        sys::Close(out);
    }
    return ok;
}

FileLookup FileReadSmall(const char* path, void* data, std::size_t capacity,
                         std::uint64_t* length) {
    constexpr char kStep[] = "reading the file";
    // Taken as a settings file is: every link on its path one that the caller could have made,
    // none at its own name, and where others may write its directory, a file of the caller's,
    // root's or the directory owner's.
    posix::WalkedPath source;
    if (!path || !posix::WalkPath(path, false, kStep, &source)) return FileLookup::kError;
    int fd;
    do {
        fd = sys::Openat(source.directory, source.name,
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return FileLookup::kMissing;
        if (errno == ELOOP)
            RecordFailureReason(kStep, path, "it is a symbolic link, which is never followed");
        else
            RecordFailure(kStep, path, errno);
        return FileLookup::kError;
    }
    struct stat st;
    const char* refusal = nullptr;
    if (sys::Fstat(fd, &st) != 0) {
        RecordFailure(kStep, path, errno);
        sys::Close(fd);
        return FileLookup::kError;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else {
        refusal = posix::HostFileRefusal(st, source.directoryStatus);
    }
    if (refusal) {
        RecordFailureReason(kStep, path, refusal);
        sys::Close(fd);
        return FileLookup::kError;
    }
    *length = static_cast<std::uint64_t>(st.st_size);
    bool ok = true;
    if (*length <= capacity) {
        const std::size_t size = static_cast<std::size_t>(*length);
        const ssize_t n = sys::Pread(fd, data, size, 0);
        ok = n == static_cast<ssize_t>(size);
        if (!ok) {
            // Cut while we read it: no whole content to give.
            if (n >= 0) errno = EIO;
            RecordFailure(kStep, path, errno);
        }
    }
    sys::Close(fd);
    return ok ? FileLookup::kFound : FileLookup::kError;
}

}  // namespace platform
}  // namespace tuc
