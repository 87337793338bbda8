// files.cpp - store and backup files on POSIX, and the file helpers of the other POSIX files
// (whole writes, temporaries beside a file, directory flushes, flock).
//
// Nothing here rewrites a file in place where another process may have it mapped: whole new
// contents are written to a temporary file beside the target, flushed, and renamed over it, so
// a crash at any moment leaves the old file or the new one, and mappings of the old one stay
// valid.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- Helpers of the POSIX files (posix_util.h) ----------------------------------------------

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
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

int CreateTempBeside(const char* path, char* tempPath, std::size_t capacity) {
    const char* slash = std::strrchr(path, '/');
    const int dirLength = slash ? static_cast<int>(slash - path) : 0;
    const char* name = slash ? slash + 1 : path;
    const int n = slash
                      ? std::snprintf(tempPath, capacity, "%.*s/.%s.XXXXXX", dirLength, path, name)
                      : std::snprintf(tempPath, capacity, ".%s.XXXXXX", name);
    if (n <= 0 || static_cast<std::size_t>(n) >= capacity) return -1;
    const int fd = mkstemp(tempPath);
    if (fd < 0) return -1;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || !ApplyAccess(fd, false)) {
        close(fd);
        unlink(tempPath);
        return -1;
    }
    return fd;
}

void SyncParentDirectory(const char* path) {
    char directory[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(directory, ".");
    } else {
        const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (n >= sizeof directory) return;
        std::memcpy(directory, path, n);
        directory[n] = '\0';
    }
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int FlockRetry(int fd, int operation) {
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace posix

// ---- Store files ----------------------------------------------------------------------------

using posix::CreateTempBeside;
using posix::PosixFile;
using posix::SyncParentDirectory;
using posix::WriteAll;

namespace {

// Finishes a temporary file: flush, rename over `path`, flush the directory. Closes `fd` and
// removes the temporary on failure.
bool CommitTemp(int fd, const char* tempPath, const char* path) {
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tempPath, path) == 0;
    if (!ok) {
        unlink(tempPath);
        return false;
    }
    SyncParentDirectory(path);
    return true;
}

}  // namespace

FileLookup FileLength(const char* path, std::uint64_t* length) {
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        return (path && (errno == ENOENT || errno == ENOTDIR)) ? FileLookup::kMissing
                                                               : FileLookup::kError;
    }
    // A directory is "found" with length 0, as a directory lookup would report it; making a
    // store over it then fails as it should.
    *length = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return FileLookup::kFound;
}

bool FileAppendZeros(const char* path, std::size_t count) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t original = ok ? st.st_size : 0;
    if (ok) {
        static const char zeros[1024] = {};
        ok = lseek(fd, 0, SEEK_END) == original;
        for (std::size_t left = count; ok && left > 0;) {
            const std::size_t piece = left < sizeof zeros ? left : sizeof zeros;
            ok = WriteAll(fd, zeros, piece);
            left -= piece;
        }
        ok = ok && fdatasync(fd) == 0;
        // A part-written extension is taken back, so the record is kept for the next try
        // instead of being replaced as a file of the wrong length.
        if (!ok && ftruncate(fd, original) == 0) fdatasync(fd);
    }
    return close(fd) == 0 && ok;
}

bool FileWriteWhole(const char* path, const void* data, std::size_t size) {
    char tempPath[PATH_MAX];
    if (!path) return false;
    const int fd = CreateTempBeside(path, tempPath, sizeof tempPath);
    if (fd < 0) return false;
    if (!WriteAll(fd, data, size)) {
        close(fd);
        unlink(tempPath);
        return false;
    }
    return CommitTemp(fd, tempPath, path);
}

bool FileCopy(const char* from, const char* to) {
    if (!from || !to) return false;
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    char tempPath[PATH_MAX];
    const int out = CreateTempBeside(to, tempPath, sizeof tempPath);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (!ok) {
        close(out);
        unlink(tempPath);
        return false;
    }
    return CommitTemp(out, tempPath, to);
}

FileHandle FileOpenShared(const char* path) {
    if (!path) return nullptr;
    int fd;
    do {
        fd = open(path, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    PosixFile* file = new (std::nothrow) PosixFile;
    if (!file || std::strlen(path) >= sizeof file->path) {
        delete file;
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    std::strcpy(file->path, path);
    return file;
}

void FileClose(FileHandle file) {
    if (!file) return;
    PosixFile* posixFile = static_cast<PosixFile*>(file);
    close(posixFile->fd);
    delete posixFile;
}

}  // namespace platform
}  // namespace tuc
