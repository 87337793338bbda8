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
//
// A write finds its file once (a symbolic link only where the caller could have made it),
// opens that file's directory once, and makes every later call relative to it: the lock
// file, taken first; the file itself, opened once without following a link, every check
// taken from that descriptor; the temporary and its rename (docs/security.md).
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

// A settings file larger than this is not read (and so not rewritten), nor written: no real one
// comes near.
constexpr std::size_t kMaxFileSize = 16u * 1024u * 1024u;

enum class ReadResult { kRead, kMissing, kError };

// A settings file of up to this many bytes is read by one call into the stack; no real one is
// larger, and a larger one goes to the heap.
constexpr std::size_t kInlineSize = 4096;

struct FileText {
    const char* data = nullptr;  // `inline_` or `heap`
    std::size_t size = 0;
    struct stat st = {};  // only when taken (always for a write)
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

constexpr char kReadStep[] = "reading the settings file";
constexpr char kWriteStep[] = "writing the settings file";
constexpr char kNotAFile[] = "not a regular file of a settings file's size";

bool IsSettingsFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxFileSize;
}

// Reads the whole of the file open as `fd` (`path` names it in the failures), and closes it.
// `checked`: `file->st` already holds its fstat, which shows a regular file of a settings
// file's size. Without it a FIFO or a directory in its place is refused by the first read
// (ESPIPE, EISDIR), and a status is needed only for a file that fills the stack buffer.
ReadResult ReadOpenFile(int fd, const char* path, FileText* file, bool checked) {
    const auto refuse = [&](const char* reason) {
        RecordFailureReason(kReadStep, path, reason);
        sys::Close(fd);
        return ReadResult::kError;
    };
    const ssize_t n = ReadAt(fd, file->inline_, sizeof file->inline_, 0, !checked);
    if (n < 0)
        return refuse(errno == ESPIPE || errno == EISDIR ? kNotAFile
                                                         : "it could not be read whole");
    file->size = static_cast<std::size_t>(n);
    file->data = file->inline_;
    if (file->size == sizeof file->inline_) {
        // A device that reads without end fills it too: only a regular file goes on.
        if (!checked && (sys::Fstat(fd, &file->st) != 0 || !IsSettingsFile(file->st)))
            return refuse(kNotAFile);
        if (!ReadRest(fd, file, !checked)) return refuse("it could not be read whole");
        file->data = file->heap;
    }
    sys::Close(fd);
    return ReadResult::kRead;
}

// Reads the whole regular file at `path`, for a reader: a link there is followed.
ReadResult ReadWholeFile(const char* path, FileText* file) {
    int fd;
    do {
        // O_NONBLOCK: a FIFO in the file's place opens at once and is then refused.
        fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        RecordFailure(kReadStep, path, errno);
        return ReadResult::kError;
    }
    return ReadOpenFile(fd, path, file, false);
}

// The file a write replaces, found once: the directory that holds it, opened once, and its
// name there. Every later step works through that descriptor.
struct Target {
    int directory = -1;
    struct stat directoryStatus = {};
    char name[NAME_MAX + 1] = {};
    char path[PATH_MAX] = {};  // for the failures: as named, links followed
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (directory >= 0) sys::Close(directory);
    }
};

// Links followed from one settings path, at most: as many as the system follows in a path.
constexpr int kMaxLinks = 40;

// Whether the symbolic link `name` (its lstat in `link`) in `target`'s directory is one the
// caller could have made: ours or root's, in a directory of ours or root's that no one else
// may write. A link that another user could have planted is never followed by a write.
bool IsTrustedLink(const Target& target, const struct stat& link) {
    const uid_t self = sys::Geteuid();
    const struct stat& parent = target.directoryStatus;
    const char* refusal = nullptr;
    if (link.st_uid != self && link.st_uid != 0) {
        refusal = "it is a symbolic link of another user";
    } else if ((parent.st_uid != self && parent.st_uid != 0) ||
               (parent.st_mode & (S_IWGRP | S_IWOTH))) {
        refusal = "it is a symbolic link in a directory that other users may write";
    }
    if (refusal) RecordFailureReason(kWriteStep, target.path, refusal);
    return refusal == nullptr;
}

// Opens `directory` relative to `from` (AT_FDCWD: as a path) as `target`'s directory, in
// place of the one it had, and takes its status.
bool OpenTargetDirectory(Target* target, int from, const char* directory) {
    int fd;
    do {
        fd = sys::Openat(from, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        RecordFailure("opening the directory of the settings file", target->path, errno);
        return false;
    }
    if (target->directory >= 0) sys::Close(target->directory);
    target->directory = fd;
    if (sys::Fstat(fd, &target->directoryStatus) != 0) {
        RecordFailure("opening the directory of the settings file", target->path, errno);
        return false;
    }
    return true;
}

// Finds the file that a write of `path` replaces: `path` itself, or the file a symbolic link
// there names (so that the link stays a link), only where the caller could have made the
// link. Each link is looked at and read once, from the directory that holds it; the file is
// opened later, once, through the directory found. False (recorded) when the file cannot be
// found or a link is not to be followed.
bool FindTarget(const char* path, Target* target) {
    char directory[PATH_MAX];
    if (std::strlen(path) >= sizeof target->path ||
        !posix::SplitPath(path, directory, sizeof directory, target->name, sizeof target->name)) {
        RecordFailureReason(kWriteStep, path, "not the path of a file, or too long for one");
        return false;
    }
    std::strcpy(target->path, path);
    if (!OpenTargetDirectory(target, AT_FDCWD, directory)) return false;
    for (int links = 0;; ++links) {
        struct stat st;
        if (sys::Fstatat(target->directory, target->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Missing: a new file, made on the first write; but a link must name a file.
            if (errno == ENOENT && links == 0) return true;
            RecordFailure(links == 0 ? kWriteStep : "following the link of the settings file",
                          target->path, errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        if (links == kMaxLinks) {
            RecordFailure("following the link of the settings file", target->path, ELOOP);
            return false;
        }
        if (!IsTrustedLink(*target, st)) return false;
        char named[PATH_MAX];
        const ssize_t n = sys::Readlinkat(target->directory, target->name, named, sizeof named - 1);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof named - 1) {
            RecordFailure("following the link of the settings file", target->path,
                          n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        named[n] = '\0';
        // What it names, for the failures: relative to the link's own directory.
        char shown[PATH_MAX];
        const char* slash = std::strrchr(target->path, '/');
        const int shownLength =
            named[0] == '/' || !slash
                ? std::snprintf(shown, sizeof shown, "%s", named)
                : std::snprintf(shown, sizeof shown, "%.*s/%s",
                                static_cast<int>(slash - target->path), target->path, named);
        if (shownLength <= 0 || static_cast<std::size_t>(shownLength) >= sizeof shown ||
            !posix::SplitPath(named, directory, sizeof directory, target->name,
                              sizeof target->name)) {
            RecordFailureReason("following the link of the settings file", target->path,
                                "it does not name a file, or too long a path");
            return false;
        }
        std::strcpy(target->path, shown);
        if (!OpenTargetDirectory(target, target->directory, directory)) return false;
    }
}

// Opens (making it when missing) the lock file beside `target`, in its directory, and takes
// the exclusive lock on it. The descriptor, or -1.
int LockBeside(const Target& target) {
    char lockName[NAME_MAX + 1];
    char lockPath[PATH_MAX];
    if (!posix::PathBeside(lockName, sizeof lockName, target.name, ".lock") ||
        !posix::PathBeside(lockPath, sizeof lockPath, target.path, ".lock")) {
        RecordFailureReason("naming the settings lock file", target.path, "too long for a path");
        return -1;
    }
    const int directory = target.directory;
    int fd = sys::Openat(directory, lockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         posix::FileMode());
    if (fd >= 0) {
        posix::ApplyAccess(fd, false);  // best effort: the lock works whatever its mode
    } else if (errno == EEXIST) {
        // Any access will do for flock; a lock file of another user may be read-only to us.
        // O_NONBLOCK: a FIFO in its place must not hold the writer.
        fd = sys::Openat(directory, lockName, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            fd = sys::Openat(directory, lockName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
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

// Reads the file that a write replaces, under the lock: opened once in its directory, never
// through a link (one swapped in since it was found is refused), never blocking, and every
// check taken from that descriptor. Refuses a file that is not a regular file of a settings
// file's size, and, in a directory that its group or every user may write, a file that is
// neither ours nor root's: what we write would land in a file that its owner controls.
ReadResult ReadTarget(const Target& target, FileText* file) {
    int fd;
    do {
        fd = sys::Openat(target.directory, target.name,
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        if (errno == ELOOP) {
            RecordFailureReason(kWriteStep, target.path,
                                "it became a symbolic link while it was being written");
        } else {
            RecordFailure(kReadStep, target.path, errno);
        }
        return ReadResult::kError;
    }
    const uid_t self = sys::Geteuid();
    const char* refusal = nullptr;
    if (sys::Fstat(fd, &file->st) != 0 || !IsSettingsFile(file->st)) {
        refusal = kNotAFile;
    } else if ((target.directoryStatus.st_mode & (S_IWGRP | S_IWOTH)) && file->st.st_uid != self &&
               file->st.st_uid != 0) {
        refusal =
            "it belongs to another user, in a directory that other users may write: what is "
            "written there would be that user's to read and change";
    }
    if (refusal) {
        RecordFailureReason(kWriteStep, target.path, refusal);
        sys::Close(fd);
        return ReadResult::kError;
    }
    return ReadOpenFile(fd, target.path, file, true);
}

}  // namespace

int ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                     int capacity, const char* path) {
    if (!out || capacity < 1) return 0;
    FileText file;
    // A file that cannot be read reads as a missing one: every key gives the default.
    if (!path || !*path || ReadWholeFile(path, &file) != ReadResult::kRead) {
        return ini::GetString(nullptr, 0, section, key, fallback, out, capacity);
    }
    return ini::GetString(file.data, file.size, section, key, fallback, out, capacity);
}

int ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    if (!path || !*path || !ini::IsWritableSection(section) || !ini::IsWritableKey(key) ||
        !ini::IsWritableValue(value)) {
        RecordFailureReason(kWriteStep, path, "a section, key or value that the file cannot hold");
        return 0;
    }
    if (value && std::strlen(value) > ini::kLongestValue) {
        RecordFailureReason(kWriteStep, path, ini::kValueTooLong);
        return 0;
    }
    Target target;
    if (!FindTarget(path, &target)) return 0;
    const int lockFd = LockBeside(target);
    if (lockFd < 0) return 0;

    int result = 0;
    FileText file;
    const ReadResult read = ReadTarget(target, &file);
    if (read != ReadResult::kError) {
        const char* text = read == ReadResult::kRead ? file.data : nullptr;
        const std::size_t length = read == ReadResult::kRead ? file.size : 0;
        const std::size_t capacity = ini::EditCapacity(length, section, key, value);
        char* edited = static_cast<char*>(std::malloc(capacity));
        std::size_t editedLength = 0;
        if (!edited) RecordFailureReason(kWriteStep, target.path, "out of memory");
        if (edited) {
            switch (
                ini::EditText(text, length, section, key, value, edited, capacity, &editedLength)) {
                case ini::EditResult::kUnchanged:
                    result = 1;  // nothing to write (a key to remove that is not there included)
                    break;
                case ini::EditResult::kChanged:
                    if (editedLength > kMaxFileSize) {
                        // It could not be read again, and every key would read empty.
                        RecordFailureReason(kWriteStep, target.path,
                                            "the file would grow past 16 MiB, the most that a "
                                            "settings file may hold");
                        break;
                    }
                    result = posix::ReplaceWholeAt(target.directory, target.name, target.path,
                                                   edited, editedLength,
                                                   read == ReadResult::kRead ? &file.st : nullptr)
                                 ? 1
                                 : 0;
                    break;
                case ini::EditResult::kRefused:
                    RecordFailureReason(kWriteStep, target.path,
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
