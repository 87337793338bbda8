// profile.cpp - ProfileGetString and ProfileWriteString on POSIX: our own reader and writer of
// INI files, with the text rules of ini_file.h (docs/settings-file.md).
//
// Two guarantees that the Windows profile calls do not give:
//  - No lost update. A write is a read-modify-write done entirely under an exclusive flock on
//    a lock file beside the settings file (".<name>.lock", never removed), so writers of one
//    file, in any threads or processes, take turns and each sees the previous one's result.
//  - No torn file. The new contents go to a temporary file in the same directory, which is
//    flushed to disk and then renamed over the settings file, and the directory is flushed.
//    A crash at any moment leaves the old file or the new one, and a reader, which opens the
//    file and reads it whole without any lock, sees the one or the other, never a part.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {

namespace {

// A settings file larger than this is not read (and so not rewritten): no real one comes near.
constexpr std::size_t kMaxFileSize = 16u * 1024u * 1024u;

enum class ReadResult { kRead, kMissing, kError };

// A settings file of up to this many bytes is read by one call into the stack; no real one is
// larger, and a larger one goes to the heap.
constexpr std::size_t kInlineSize = 4096;

struct FileText {
    const char* data = nullptr;  // `inline_` or `heap`
    std::size_t size = 0;
    struct stat st = {};  // only when asked for (ReadWholeFile's `withStatus`)
    char* heap = nullptr;
    char inline_[kInlineSize];
    ~FileText() { std::free(heap); }
};

// Reads from `offset` on. `positioned` (no status yet shows a regular file): by pread, which fails
// on a FIFO (ESPIPE) where a read would take whatever a writer had put in it; with one, by read
// (the offsets then follow one another from 0).
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::size_t offset, bool positioned) {
    ssize_t n;
    do {
        n = positioned ? sys::Pread(fd, buffer, size, static_cast<off_t>(offset))
                       : sys::Read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads the rest of a file that filled `file->inline_`, from its end on, into the heap; the
// size its status gives is only the first guess, so that a file that has grown since is still
// read whole.
bool ReadRest(int fd, FileText* file, bool positioned) {
    std::size_t capacity = static_cast<std::size_t>(file->st.st_size) + 1;
    if (capacity < 2 * kInlineSize) capacity = 2 * kInlineSize;
    file->heap = static_cast<char*>(std::malloc(capacity));
    if (!file->heap) return false;
    std::memcpy(file->heap, file->inline_, file->size);
    for (;;) {
        if (file->size == capacity) {
            if (capacity > kMaxFileSize) return false;
            char* bigger = static_cast<char*>(std::realloc(file->heap, capacity * 2));
            if (!bigger) return false;
            file->heap = bigger;
            capacity *= 2;
        }
        const std::size_t room = capacity - file->size;
        const ssize_t n = ReadAt(fd, file->heap + file->size, room, file->size, positioned);
        if (n < 0) return false;
        file->size += static_cast<std::size_t>(n);
        // Short of the room: a regular file's end, as for the first read.
        if (static_cast<std::size_t>(n) < room) return true;
    }
}

// Reads the whole regular file at `path`; `withStatus` fills `file->st` too, and refuses what
// is not a regular file before reading. Without it a FIFO or a directory in its place is
// refused by the first read (ESPIPE, EISDIR), and a status is needed only for a file that
// fills the stack buffer.
ReadResult ReadWholeFile(const char* path, FileText* file, bool withStatus) {
    int fd;
    do {
        // O_NONBLOCK: a FIFO in the file's place opens at once and is then refused below.
        fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    constexpr char kStep[] = "reading the settings file";
    constexpr char kNotAFile[] = "not a regular file of a settings file's size";
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        RecordFailure(kStep, path, errno);
        return ReadResult::kError;
    }
    const auto refuse = [&](const char* reason) {
        RecordFailureReason(kStep, path, reason);
        sys::Close(fd);
        return ReadResult::kError;
    };
    const auto isFile = [&]() {
        return S_ISREG(file->st.st_mode) &&
               static_cast<std::uint64_t>(file->st.st_size) <= kMaxFileSize;
    };
    if (withStatus && (sys::Fstat(fd, &file->st) != 0 || !isFile())) return refuse(kNotAFile);
    const ssize_t n = ReadAt(fd, file->inline_, sizeof file->inline_, 0, !withStatus);
    if (n < 0)
        return refuse(errno == ESPIPE || errno == EISDIR ? kNotAFile
                                                         : "it could not be read whole");
    file->size = static_cast<std::size_t>(n);
    file->data = file->inline_;
    if (file->size == sizeof file->inline_) {
        // A device that reads without end fills it too: only a regular file goes on.
        if (!withStatus && (sys::Fstat(fd, &file->st) != 0 || !isFile())) return refuse(kNotAFile);
        if (!ReadRest(fd, file, !withStatus)) return refuse("it could not be read whole");
        file->data = file->heap;
    }
    sys::Close(fd);
    return ReadResult::kRead;
}

// Whether the symbolic link at `path` (its lstat in `link`) is one the caller could have made:
// ours or root's, in a directory that no one else may write. A link that another user could
// have planted is never followed by a write.
bool IsTrustedLink(const char* path, const struct stat& link) {
    const uid_t self = sys::Geteuid();
    const char* refusal = nullptr;
    char directory[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    const std::size_t n = !slash ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof directory) return false;
    if (slash) {
        std::memcpy(directory, path, n);
        directory[n] = '\0';
    } else {
        std::strcpy(directory, ".");
    }
    struct stat parent;
    if (link.st_uid != self && link.st_uid != 0) {
        refusal = "it is a symbolic link of another user";
    } else if (sys::Stat(directory, &parent) != 0) {
        refusal = "the directory of its symbolic link cannot be examined";
    } else if ((parent.st_uid != self && parent.st_uid != 0) ||
               (parent.st_mode & (S_IWGRP | S_IWOTH))) {
        refusal = "it is a symbolic link in a directory that other users may write";
    }
    if (refusal) RecordFailureReason("writing the settings file", path, refusal);
    return refusal == nullptr;
}

// The file that a write replaces: `path` itself, or the file a symbolic link there points at
// (so that the link stays a link). False when that cannot be worked out or the link is not
// to be followed.
bool WriteTarget(const char* path, char* target, std::size_t capacity) {
    struct stat st;
    if (sys::Lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!IsTrustedLink(path, st)) return false;
        if (!sys::Realpath(path, resolved)) {
            RecordFailure("following the link of the settings file", path, errno);
            return false;
        }
        if (std::strlen(resolved) >= capacity) {
            RecordFailureReason("following the link of the settings file", path,
                                "too long for a path");
            return false;
        }
        std::strcpy(target, resolved);
        return true;
    }
    if (std::strlen(path) >= capacity) {
        RecordFailureReason("writing the settings file", path, "too long for a path");
        return false;
    }
    std::strcpy(target, path);
    return true;
}

// Opens (making it when missing) the lock file beside `target` and takes the exclusive lock
// on it. The descriptor, or -1.
int LockBeside(const char* target) {
    char lockPath[PATH_MAX];
    if (!posix::PathBeside(lockPath, sizeof lockPath, target, ".lock")) {
        RecordFailureReason("naming the settings lock file", target, "too long for a path");
        return -1;
    }
    int fd =
        sys::Open(lockPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, posix::FileMode());
    if (fd >= 0) {
        posix::ApplyAccess(fd, false);  // best effort: the lock works whatever its mode
    } else if (errno == EEXIST) {
        // Any access will do for flock; a lock file of another user may be read-only to us.
        // O_NONBLOCK: a FIFO in its place must not hold the writer.
        fd = sys::Open(lockPath, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) fd = sys::Open(lockPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        RecordFailure("opening the settings lock file", lockPath, errno);
        return -1;
    }
    if (posix::FlockRetry(fd, LOCK_EX) != 0) {
        RecordFailure("taking the settings lock", lockPath, errno);
        sys::Close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                     int capacity, const char* path) {
    if (!out || capacity < 1) return 0;
    FileText file;
    // A file that cannot be read reads as a missing one: every key gives the default.
    if (!path || !*path || ReadWholeFile(path, &file, false) != ReadResult::kRead) {
        return ini::GetString(nullptr, 0, section, key, fallback, out, capacity);
    }
    return ini::GetString(file.data, file.size, section, key, fallback, out, capacity);
}

int ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    if (!path || !*path || !ini::IsWritableSection(section) || !ini::IsWritableKey(key) ||
        !ini::IsWritableValue(value)) {
        RecordFailureReason("writing the settings file", path,
                            "a section, key or value that the file cannot hold");
        return 0;
    }
    if (value && std::strlen(value) > ini::kLongestValue) {
        RecordFailureReason("writing the settings file", path, ini::kValueTooLong);
        return 0;
    }
    char target[PATH_MAX];
    if (!WriteTarget(path, target, sizeof target)) return 0;
    const int lockFd = LockBeside(target);
    if (lockFd < 0) return 0;

    int result = 0;
    FileText file;
    const ReadResult read = ReadWholeFile(target, &file, true);
    if (read != ReadResult::kError) {
        const char* text = read == ReadResult::kRead ? file.data : nullptr;
        const std::size_t length = read == ReadResult::kRead ? file.size : 0;
        const std::size_t capacity = ini::EditCapacity(length, section, key, value);
        char* edited = static_cast<char*>(std::malloc(capacity));
        std::size_t editedLength = 0;
        if (!edited) RecordFailureReason("writing the settings file", target, "out of memory");
        if (edited) {
            switch (
                ini::EditText(text, length, section, key, value, edited, capacity, &editedLength)) {
                case ini::EditResult::kUnchanged:
                    result = 1;  // nothing to write (a key to remove that is not there included)
                    break;
                case ini::EditResult::kChanged:
                    // The replaced file keeps its group and permissions where we may give them.
                    result = posix::ReplaceWhole(target, edited, editedLength,
                                                 read == ReadResult::kRead ? &file.st : nullptr)
                                 ? 1
                                 : 0;
                    break;
                case ini::EditResult::kRefused:
                    RecordFailureReason("writing the settings file", target,
                                        "the entry cannot be written into the file as it is");
                    break;
            }
            std::free(edited);
        }
    }
    sys::Close(lockFd);  // releases the lock
    return result;
}

}  // namespace platform
}  // namespace tuc
