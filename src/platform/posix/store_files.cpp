// store_files.cpp - the store file and its backup on POSIX: looking at the store, extending it,
// opening it, and the platform's file calls (FileLength, FileAppendZeros, FileWriteWhole,
// FileCopy, FileReadSmall). Nothing here rewrites a file in place where another process may
// have it mapped: a whole new content is written beside it and renamed over it.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// ---- Store files ----------------------------------------------------------------------------

using posix::WriteAll;

namespace {

// The answer of a look at a store file that could not be opened (recorded when kError), by its
// lstat: the open's failure says too little to tell a planted file from a missing one. A file
// of ours is found with its length and kept by nobody: the open that uses it tries again, and
// checks what it opens.
FileLookup LookUpUnopened(const char* path, int error, std::uint64_t* length,
                          posix::Opening* opening) {
    if (error == ENOENT || error == ENOTDIR) return FileLookup::kMissing;
    struct stat st;
    if (sys::Lstat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileLookup::kMissing;
        RecordFailure("looking up the file", path, errno);
        return FileLookup::kError;
    }
    if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
        !posix::IsOwnFileStatus(st, path, "checking the store file", opening))
        return FileLookup::kError;
    *length = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return FileLookup::kFound;
}

}  // namespace

namespace posix {

FileLookup LookAtStore(const char* path, int* fd, struct stat* st, std::uint64_t* length,
                       Opening* opening) {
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
    if (opened < 0) return LookUpUnopened(path, errno, length, opening);
    // A regular file that someone else may have planted is never used. Anything else (a
    // FIFO, say) is "found" with length 0, as a directory lookup would report it; a new store
    // then replaces it by rename, or fails to.
    if (!S_ISREG(st->st_mode)) {
        sys::Close(opened);
        *length = 0;
        return FileLookup::kFound;
    }
    if (!IsOwnFileStatus(*st, path, "checking the store file", opening)) {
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

int OpenStoreFile(const char* path, struct stat* st, Opening* opening) {
    if (!path) return -1;
    constexpr char kStep[] = "opening the store file";
    const int fd = OpenExistingFile(path, O_RDWR, kStep, st);
    if (fd < 0) return -1;
    if (!IsOwnFileStatus(*st, path, kStep, opening)) {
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
