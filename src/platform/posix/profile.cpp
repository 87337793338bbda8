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
// A write finds its file once, by a walk from the root that follows a symbolic link, on the way
// or at the file's name, only where the caller could have made it (posix::WalkPath), keeps
// that file's directory open, and makes every later call relative to it: the lock file, taken
// first and waited for no longer than TUCMANAGER_SETUP_TIMEOUT_MS; the file itself, opened
// once without following a link, every check taken from that descriptor; the temporary and
// its rename (docs/security.md).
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
#include "platform/platform_internal.h"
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

// The file a write replaces, found once (posix::WalkPath): the directory that holds it,
// opened once, and its name there. Every later step works through that descriptor.
using Target = posix::WalkedPath;

// Opens (making it when missing) the lock file beside `target`, in its directory, and takes
// the exclusive lock on it, waiting for another holder no longer than SetupTimeout. The lock
// file is taken as the settings file would be: a link or anything but a regular file in its
// place is refused, and so is another user's where others may write the directory (that user
// could hold it for good). The descriptor, or -1 (recorded).
int LockBeside(const Target& target) {
    char lockName[NAME_MAX + 1];
    char lockPath[PATH_MAX];
    if (!posix::PathBeside(lockName, sizeof lockName, target.name, ".lock") ||
        !posix::PathBeside(lockPath, sizeof lockPath, target.shown, ".lock")) {
        RecordFailureReason("naming the settings lock file", target.shown, "too long for a path");
        return -1;
    }
    constexpr char kOpenStep[] = "opening the settings lock file";
    const int directory = target.directory;
    int fd = sys::Openat(directory, lockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         posix::FileMode());
    if (fd >= 0) {
        posix::ApplyAccess(fd, false);  // best effort: the lock works whatever its mode
        // Root making it in a user's directory gives it to that user, whose next write must be
        // able to take it. Best effort too: another writer may have opened it already, and a
        // lock file removed under its holder would guard nothing.
        uid_t uid = 0;
        gid_t gid = 0;
        if (posix::HostFileOwner(target.directoryStatus, &uid, &gid))
            (void)sys::Fchown(fd, uid, gid);
    } else if (errno == EEXIST) {
        // Any access will do for flock; a lock file of another user may be read-only to us.
        // O_NONBLOCK: a FIFO in its place must not hold the writer.
        fd = sys::Openat(directory, lockName, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ELOOP)
            fd = sys::Openat(directory, lockName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        if (errno == ELOOP)
            RecordFailureReason(kOpenStep, lockPath,
                                "it is a symbolic link, which is never followed; remove it");
        else
            RecordFailure(kOpenStep, lockPath, errno);
        return -1;
    }
    struct stat st;
    bool usable = sys::Fstat(fd, &st) == 0;
    if (!usable) {
        RecordFailure(kOpenStep, lockPath, errno);
    } else if (const char* refusal = S_ISREG(st.st_mode)
                                         ? posix::HostFileRefusal(st, target.directoryStatus)
                                         : "it is not a regular file; remove it") {
        RecordFailureReason(kOpenStep, lockPath, refusal);
        usable = false;
    }
    if (!usable || !posix::FlockWithin(fd, LOCK_EX, "taking the settings lock", lockPath)) {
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
            RecordFailureReason(kWriteStep, target.shown,
                                "it became a symbolic link while it was being written");
        } else {
            RecordFailure(kReadStep, target.shown, errno);
        }
        return ReadResult::kError;
    }
    const char* refusal = nullptr;
    if (sys::Fstat(fd, &file->st) != 0 || !IsSettingsFile(file->st)) {
        refusal = kNotAFile;
    } else {
        refusal = posix::HostFileRefusal(file->st, target.directoryStatus);
    }
    if (refusal) {
        RecordFailureReason(kWriteStep, target.shown, refusal);
        sys::Close(fd);
        return ReadResult::kError;
    }
    return ReadOpenFile(fd, target.shown, file, true);
}

// The status that a new settings file takes as if it replaced one: root writing in a
// directory of another user's makes it that user's (HostFileOwner), with our mode; false when
// the new file is simply the writer's.
bool NewFileOwner(const Target& target, struct stat* owner) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!posix::HostFileOwner(target.directoryStatus, &uid, &gid)) return false;
    *owner = {};
    owner->st_uid = uid;
    owner->st_gid = gid;
    owner->st_mode = S_IFREG | posix::FileMode();
    return true;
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
    // Walked from the root: a link on the way, or at its name, is followed only where the
    // caller could have made it.
    Target target;
    if (!posix::WalkPath(path, true, kWriteStep, &target)) return 0;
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
        if (!edited) RecordFailureReason(kWriteStep, target.shown, "out of memory");
        if (edited) {
            switch (
                ini::EditText(text, length, section, key, value, edited, capacity, &editedLength)) {
                case ini::EditResult::kUnchanged:
                    result = 1;  // nothing to write (a key to remove that is not there included)
                    break;
                case ini::EditResult::kChanged: {
                    if (editedLength > kMaxFileSize) {
                        // It could not be read again, and every key would read empty.
                        RecordFailureReason(kWriteStep, target.shown,
                                            "the file would grow past 16 MiB, the most that a "
                                            "settings file may hold");
                        break;
                    }
                    struct stat owner;
                    const struct stat* keep = read == ReadResult::kRead      ? &file.st
                                              : NewFileOwner(target, &owner) ? &owner
                                                                             : nullptr;
                    result = posix::ReplaceWholeAt(target.directory, target.name, target.shown,
                                                   edited, editedLength, keep)
                                 ? 1
                                 : 0;
                    break;
                }
                case ini::EditResult::kRefused:
                    RecordFailureReason(kWriteStep, target.shown,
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
