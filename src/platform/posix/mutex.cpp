// mutex.cpp - the machine's named mutex on Linux: a lock word in a small file of the object
// directory, mapped by every process that opens the name. This file holds the lock file as it
// lies on disk: its layout, its making, and its opening by name (StoreLockOpen).
//
// The rest of the lock, by purpose: the process's mappings of lock files, their slots and fork
// (lock_files.cpp); handles and their close (lock_handles.cpp); the threads that lock
// (lock_threads.cpp); the lock word and its waits (lock_word.cpp); what they share
// (lock_internal.h); the inline lock and unlock (mutex.h).
//
// The shared file holds plain values only (mutex.h): the lock word, waited on as a futex, and a
// generation per process slot. A process takes a slot when it maps the file, by an
// open-file-description lock on the slot's byte, and puts the slot and its generation in the
// lock word when it takes the lock. A waiter that finds the holder's slot unlocked, or taken
// again (another generation), knows from the kernel that the holder's process ended: it takes
// the lock over, the record as that holder left it. So a killed holder never blocks anyone. A
// thread that ends holding the lock gives it up at its end (a thread-specific key's destructor).
//
// Liveness of the file: every process holds a shared flock on the mutex file for as long as it
// has it mapped. A file on which an exclusive try-lock succeeds is used by nobody, so whatever
// it holds (a lock word of before a reboot, another layout, damage) is made afresh in place. A
// file in use is never touched: one that this build cannot share is refused with the reason.
// New files are made under a temporary name and linked into place whole.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/posix/lock_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {

using posix::FindLockFile;
using posix::gTablesLock;
using posix::LockFile;
using posix::LockFileLayout;
using posix::LockHandle;
using posix::NewHandle;
using posix::RetireLeftHandlesNowUnused;

namespace {

// ---- The lock file's layout -------------------------------------------------------------------

constexpr std::uint32_t kLockFileMagic = 0x5475634Du;  // "MucT"
// 1: a robust pthread mutex (1.3.0 and before); 2: the lock word and the slots.
constexpr std::uint32_t kLockFileVersion = 2;

// Fixed-size fields only, so 32-bit and 64-bit hosts share one lock.
static_assert(sizeof(LockFileLayout) == 32 + 4 * posix::kSlotCount, "the lock file's layout");

// Writes a free lock of this layout over the mapping, its magic last.
void WriteFreshLayout(LockFileLayout* mapping) {
    std::memset(static_cast<void*>(mapping), 0, sizeof *mapping);
    mapping->version = kLockFileVersion;
    mapping->size = sizeof(LockFileLayout);
    mapping->slots = posix::kSlotCount;
    mapping->magic.store(kLockFileMagic, std::memory_order_release);
}

LockFileLayout* MapLockFile(int fd) {
    void* base =
        sys::Mmap(nullptr, sizeof(LockFileLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : static_cast<LockFileLayout*>(base);
}

// Whether the mapped lock file (long enough to hold one) is a whole lock of this layout.
bool HasThisLayout(const LockFileLayout* mapping) {
    return mapping->magic.load(std::memory_order_acquire) == kLockFileMagic &&
           mapping->version == kLockFileVersion && mapping->size == sizeof(LockFileLayout) &&
           mapping->slots == posix::kSlotCount;
}

// Records why a mutex file that other processes use cannot be shared by this host.
void RecordWhyUnshareable(const char* path, int fd) {
    // magic, version and size: the fields every layout of the file begins with.
    std::uint32_t head[3] = {};
    const ssize_t n = sys::Pread(fd, head, sizeof head, 0);
    char reason[400];
    if (n == static_cast<ssize_t>(sizeof head) && head[0] == kLockFileMagic) {
        std::snprintf(reason, sizeof reason,
                      "running processes use a mutex of another layout (version %u, %u bytes; "
                      "this host's: version %u, %u bytes): hosts of another version of the "
                      "library cannot share one counter with this one; end them first",
                      head[1], head[2], kLockFileVersion,
                      static_cast<unsigned>(sizeof(LockFileLayout)));
    } else {
        std::snprintf(reason, sizeof reason,
                      "running processes hold a file here that is no mutex of this host's "
                      "layout; it is left alone while it is in use: end them first");
    }
    RecordFailureReason("opening the mutex file", path, reason);
}

// ---- Opening by name -----------------------------------------------------------------------

// Maps the mutex file open at `fd` (its fstat in `st`) and takes its liveness mark. When
// nobody else holds one, makes the lock afresh first. Closes `fd` unless it returns a handle.
LockHandle* MapExistingLockFile(const char* path, int fd, const struct stat& st) {
    bool unused = posix::FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
    if (!unused && errno != EWOULDBLOCK) {
        RecordFailure("locking the mutex file", path, errno);
        sys::Close(fd);
        return nullptr;
    }
    LockFileLayout* mapping = nullptr;
    if (unused) {
        // Nobody maps it, and nobody can while we hold the exclusive lock. Real space, not a
        // sparse length: a store into a hole of a full file system is a SIGBUS.
        bool ok = sys::Ftruncate(fd, sizeof(LockFileLayout)) == 0 &&
                  posix::ReserveSpace(fd, sizeof(LockFileLayout), path, "making the mutex afresh");
        if (ok) mapping = MapLockFile(fd);
        if (mapping) WriteFreshLayout(mapping);
        if (!mapping) {
            RecordFailure("making the mutex afresh", path, errno);
            sys::Close(fd);
            return nullptr;
        }
    }
    // Converting the lock is not atomic: another process may make the lock afresh in between,
    // which is harmless, since nobody has locked it yet. So it is checked once more below.
    if (posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
        if (mapping) sys::Munmap(mapping, sizeof(LockFileLayout));
        sys::Close(fd);
        return nullptr;
    }
    // Its length as opened serves: whoever makes it afresh meanwhile gives it a lock's length
    // (as we do above). Only one found too short is looked at again, now that it is locked.
    bool whole = mapping || static_cast<std::size_t>(st.st_size) >= sizeof(LockFileLayout);
    struct stat now;
    if (!whole && sys::Fstat(fd, &now) == 0)
        whole = static_cast<std::size_t>(now.st_size) >= sizeof(LockFileLayout);
    if (!mapping && whole) mapping = MapLockFile(fd);
    if (mapping && HasThisLayout(mapping)) return posix::OpenHandleOnMapping(mapping, fd, st, path);
    RecordWhyUnshareable(path, fd);
    if (mapping) sys::Munmap(mapping, sizeof(LockFileLayout));
    sys::Close(fd);
    return nullptr;
}

// Makes a lock file under a temporary name, takes its liveness mark and links it into place if
// `path` is still free.
LockHandle* MakeAndLinkLockFile(const char* path) {
    constexpr char kStep[] = "making the mutex file";
    char tempPath[PATH_MAX];
    const int fd = posix::CreateTempBeside(path, tempPath, sizeof tempPath);
    if (fd < 0) return nullptr;
    LockFileLayout* mapping = nullptr;
    // Real space, not a sparse length: a store into a hole of a full file system would kill
    // the process with SIGBUS.
    if (posix::ReserveSpace(fd, sizeof(LockFileLayout), tempPath, kStep)) {
        mapping = MapLockFile(fd);
        if (!mapping) RecordFailure(kStep, path, errno);
    }
    // Marked live before it is linked, so nobody who finds it takes it for unused.
    bool published = false;
    if (mapping) WriteFreshLayout(mapping);
    if (mapping && posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
    } else if (mapping) {
        published = sys::Link(tempPath, path) == 0;
        // A link that finds the name taken lost a race; the caller opens the winner's mutex.
        if (!published && errno != EEXIST) RecordFailure(kStep, path, errno);
    }
    const int linkError = errno;
    sys::Unlink(tempPath);  // after link the name stays
    struct stat st;
    if (published && sys::Fstat(fd, &st) == 0)
        return posix::OpenHandleOnMapping(mapping, fd, st, path);
    if (published) RecordFailure(kStep, path, errno);
    if (mapping) sys::Munmap(mapping, sizeof(LockFileLayout));
    sys::Close(fd);
    errno = linkError;
    return nullptr;
}

}  // namespace

// Guards the holders of holders.h among this process's threads.
std::mutex gHoldersLock;

void HoldersLock() {
    gHoldersLock.lock();
}

void HoldersUnlock() {
    gHoldersLock.unlock();
}

namespace posix {

bool MutexFileStatus(void* mutex, struct stat* st) {
    if (!mutex) return false;
    const std::lock_guard<std::mutex> hold(gTablesLock);
    const LockHandle* handle = static_cast<const LockHandle*>(mutex);
    const LockFile* file = handle->file.load(std::memory_order_relaxed);
    if (IsProcessOnly(file)) return false;
    *st = {};
    st->st_dev = static_cast<dev_t>(file->device);
    st->st_ino = static_cast<ino_t>(file->inode);
    return true;
}

}  // namespace posix

StoreLockHandle StoreLockOpen(const char* name, const Directories& at) {
    posix::Opening opening(at);  // the object directory and the user, looked at once
    char path[PATH_MAX];
    if (!name || !posix::ObjectPath(path, sizeof path, name, "", &opening)) return nullptr;
    void* view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gTablesLock);
        RetireLeftHandlesNowUnused(&view);
    }
    if (view) StoreRelease(view);
    // A creator that loses the race to link opens the winner's mutex in the next round.
    for (int round = 0; round < 3; ++round) {
        const char* step = "opening the mutex file";
        struct stat st;
        const int fd = posix::OpenRegularFile(path, O_RDWR, 0, step, &st);
        if (fd >= 0) {
            // Never made afresh in place, nor used, unless it is a file we would have made.
            if (!posix::IsOwnFileStatus(st, path, step, &opening)) {
                sys::Close(fd);
                return nullptr;
            }
            {
                // Mapped already by this process: one more handle on that mapping.
                const std::lock_guard<std::mutex> hold(gTablesLock);
                if (LockFile* file = FindLockFile(st.st_dev, st.st_ino)) {
                    sys::Close(fd);
                    return NewHandle(file, path);
                }
            }
            return MapExistingLockFile(path, fd, st);
        }
        if (errno != ENOENT) return nullptr;  // recorded by OpenRegularFile
        if (LockHandle* handle = MakeAndLinkLockFile(path)) return handle;
    }
    // MakeAndLinkLockFile leaves errno as its failed link had it; any other failure it has
    // recorded.
    if (errno == EEXIST) {
        RecordFailureReason("making the mutex file", path,
                            "it was made and removed by others at every try");
    }
    return nullptr;
}

}  // namespace platform
}  // namespace tuc
