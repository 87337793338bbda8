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

struct FileText {
    char* data = nullptr;
    std::size_t size = 0;
    struct stat st = {};
    ~FileText() { std::free(data); }
};

// Reads the whole regular file at `path`.
ReadResult ReadWholeFile(const char* path, FileText* file) {
    int fd;
    do {
        fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    constexpr char kStep[] = "reading the settings file";
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        RecordFailure(kStep, path, errno);
        return ReadResult::kError;
    }
    if (sys::Fstat(fd, &file->st) != 0 || !S_ISREG(file->st.st_mode) ||
        static_cast<std::uint64_t>(file->st.st_size) > kMaxFileSize) {
        RecordFailureReason(kStep, path, "not a regular file of a settings file's size");
        sys::Close(fd);
        return ReadResult::kError;
    }
    // The file is never changed in place by our writers, but read to its end whatever its
    // size says, in case something else has edited it.
    std::size_t capacity = static_cast<std::size_t>(file->st.st_size) + 1;
    file->data = static_cast<char*>(std::malloc(capacity));
    bool ok = file->data != nullptr;
    while (ok) {
        if (file->size == capacity) {
            if (capacity > kMaxFileSize) {
                ok = false;
                break;
            }
            char* bigger = static_cast<char*>(std::realloc(file->data, capacity * 2));
            if (!bigger) {
                ok = false;
                break;
            }
            file->data = bigger;
            capacity *= 2;
        }
        const ssize_t n = sys::Read(fd, file->data + file->size, capacity - file->size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        file->size += static_cast<std::size_t>(n);
    }
    if (!ok) RecordFailureReason(kStep, path, "it could not be read whole");
    sys::Close(fd);
    return ok ? ReadResult::kRead : ReadResult::kError;
}

// The file that a write replaces: `path` itself, or the file a symbolic link there points at
// (so that the link stays a link). False when that cannot be worked out.
bool WriteTarget(const char* path, char* target, std::size_t capacity) {
    struct stat st;
    if (sys::Lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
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
        fd = sys::Open(lockPath, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) fd = sys::Open(lockPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    if (!path || !*path || ReadWholeFile(path, &file) != ReadResult::kRead) {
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
    char target[PATH_MAX];
    if (!WriteTarget(path, target, sizeof target)) return 0;
    const int lockFd = LockBeside(target);
    if (lockFd < 0) return 0;

    int result = 0;
    FileText file;
    const ReadResult read = ReadWholeFile(target, &file);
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
