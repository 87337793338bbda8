// mutex.cpp - the machine's named mutex on POSIX.
//
// A robust, recursive, process-shared pthread mutex that lives in a small file of the object
// directory, mapped by every process that opens the name. Robust: when the owner dies, thread
// or process, the next locker gets EOWNERDEAD, marks the mutex consistent and goes on, so a
// killed holder never blocks anyone. The file is published whole: it is made and initialised
// under a temporary name and linked into place, so nobody ever maps a half-made mutex, and a
// creator killed half-way leaves only an unlinked temporary behind.
//
// Liveness: every process holds a shared flock on the mutex file for as long as it has it
// mapped; the kernel drops it when the process ends. A file on which an exclusive try-lock
// succeeds is used by nobody, so whatever it holds (a mutex still marked as held by a process
// of before a reboot, a mutex of another build's layout, damage) is made afresh in place. A
// file in use is never touched: one that this build cannot share is refused with the reason.
// Locking and unlocking are in mutex.h.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace {

using posix::SharedMutex;

constexpr std::uint32_t kMutexMagic = 0x5475634Du;  // "MucT"
constexpr std::uint32_t kMutexVersion = 1;

bool InitialiseMutex(SharedMutex* shared) {
    pthread_mutexattr_t attributes;
    if (sys::MutexattrInit(&attributes) != 0) return false;
    bool ok = sys::MutexattrSetpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              sys::MutexattrSettype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              sys::MutexattrSetrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              sys::MutexInit(&shared->mutex, &attributes) == 0;
    sys::MutexattrDestroy(&attributes);
    if (!ok) return false;
    shared->version = kMutexVersion;
    shared->size = sizeof(SharedMutex);
    shared->magic.store(kMutexMagic, std::memory_order_release);
    return true;
}

SharedMutex* MapMutexFile(int fd) {
    void* base = sys::Mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(base);
}

// Whether the mapped mutex file (long enough to hold one) is a whole mutex of this build's
// layout.
bool IsUsable(const SharedMutex* shared) {
    return shared->magic.load(std::memory_order_acquire) == kMutexMagic &&
           shared->version == kMutexVersion && shared->size == sizeof(SharedMutex);
}

// The descriptors that hold this process's liveness marks, one per mapped mutex.
struct MutexNode {
    SharedMutex* address;
    int fd;              // holds the shared flock
    struct stat status;  // the file's fstat when it was kept: its identity binds the store
    MutexNode* next;
};

std::mutex gMutexesLock;  // guards gMutexes among the threads of this process
MutexNode* gMutexes = nullptr;

// Keeps `fd` open as the liveness mark of `shared`, with its fstat (`st`, or taken now when
// null); on failure releases both.
SharedMutex* Keep(SharedMutex* shared, int fd, const struct stat* st) {
    MutexNode* node = new (std::nothrow) MutexNode{shared, fd, {}, nullptr};
    if (node && st) node->status = *st;
    if (node && !st && sys::Fstat(fd, &node->status) != 0) {
        delete node;
        node = nullptr;
    }
    if (!node) {
        sys::Munmap(shared, sizeof(SharedMutex));
        sys::Close(fd);
        return nullptr;
    }
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    node->next = gMutexes;
    gMutexes = node;
    return shared;
}

// Records why a mutex file that other processes use cannot be shared by this host.
void RecordUnshareable(const char* path, int fd) {
    // magic, version and size: the fields every layout of the file begins with.
    std::uint32_t head[3] = {};
    const ssize_t n = sys::Pread(fd, head, sizeof head, 0);
    char reason[400];
    if (n == static_cast<ssize_t>(sizeof head) && head[0] == kMutexMagic) {
        std::snprintf(reason, sizeof reason,
                      "running processes use a mutex of another layout (version %u, %u bytes; "
                      "this host's: version %u, %u bytes): hosts of another build (32-bit and "
                      "64-bit, or another version) cannot share one counter; end them first",
                      head[1], head[2], kMutexVersion, static_cast<unsigned>(sizeof(SharedMutex)));
    } else {
        std::snprintf(reason, sizeof reason,
                      "running processes hold a file here that is no mutex of this host's "
                      "layout; it is left alone while it is in use: end them first");
    }
    RecordFailureReason("opening the mutex file", path, reason);
}

// Maps the mutex file open at `fd` (its fstat in `st`) and takes its liveness mark. When
// nobody else holds one, makes the mutex afresh first. Closes `fd` unless it returns a mutex.
SharedMutex* Attach(const char* path, int fd, const struct stat& st) {
    bool unused = posix::FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
    if (!unused && errno != EWOULDBLOCK) {
        RecordFailure("locking the mutex file", path, errno);
        sys::Close(fd);
        return nullptr;
    }
    SharedMutex* shared = nullptr;
    if (unused) {
        // Nobody maps it, and nobody can while we hold the exclusive lock. Real space, not a
        // sparse length: initialising a mutex in a hole of a full file system is a SIGBUS.
        bool ok = sys::Ftruncate(fd, sizeof(SharedMutex)) == 0 &&
                  posix::ReserveSpace(fd, sizeof(SharedMutex), path, "making the mutex afresh");
        if (ok) shared = MapMutexFile(fd);
        ok = shared != nullptr;
        if (ok) {
            shared->magic.store(0, std::memory_order_relaxed);
            ok = InitialiseMutex(shared);
        }
        if (!ok) {
            RecordFailure("making the mutex afresh", path, errno);
            if (shared) sys::Munmap(shared, sizeof(SharedMutex));
            sys::Close(fd);
            return nullptr;
        }
    }
    // Converting the lock is not atomic: another process may make the mutex afresh in between,
    // which is harmless, since nobody has locked it yet. So it is checked once more below.
    if (posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
        if (shared) sys::Munmap(shared, sizeof(SharedMutex));
        sys::Close(fd);
        return nullptr;
    }
    // Its length as opened serves: whoever makes it afresh meanwhile gives it a mutex's length
    // (as we do above). Only one found too short is looked at again, now that it is locked.
    bool whole = shared || static_cast<std::size_t>(st.st_size) >= sizeof(SharedMutex);
    struct stat now;
    if (!whole && sys::Fstat(fd, &now) == 0)
        whole = static_cast<std::size_t>(now.st_size) >= sizeof(SharedMutex);
    if (!shared && whole) shared = MapMutexFile(fd);
    if (shared && IsUsable(shared)) return Keep(shared, fd, &st);
    RecordUnshareable(path, fd);
    if (shared) sys::Munmap(shared, sizeof(SharedMutex));
    sys::Close(fd);
    return nullptr;
}

// Makes and initialises a mutex file under a temporary name, takes its liveness mark and links
// it into place if `path` is still free.
SharedMutex* Publish(const char* path) {
    constexpr char kStep[] = "making the mutex file";
    char tempPath[PATH_MAX];
    const int fd = posix::CreateTempBeside(path, tempPath, sizeof tempPath);
    if (fd < 0) return nullptr;
    SharedMutex* shared = nullptr;
    // Real space, not a sparse length: initialising a mutex in a hole of a full file system
    // would kill the process with SIGBUS.
    if (posix::ReserveSpace(fd, sizeof(SharedMutex), tempPath, kStep)) {
        shared = MapMutexFile(fd);
        if (!shared) RecordFailure(kStep, path, errno);
    }
    // Marked live before it is linked, so nobody who finds it takes it for unused.
    bool published = false;
    if (shared && !InitialiseMutex(shared)) {
        RecordFailureReason(kStep, path, "the mutex could not be initialised");
    } else if (shared && posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
    } else if (shared) {
        published = sys::Link(tempPath, path) == 0;
        // A link that finds the name taken lost a race; the caller opens the winner's mutex.
        if (!published && errno != EEXIST) RecordFailure(kStep, path, errno);
    }
    const int linkError = errno;
    sys::Unlink(tempPath);  // after link the name stays
    if (published) return Keep(shared, fd, nullptr);
    if (shared) sys::Munmap(shared, sizeof(SharedMutex));
    sys::Close(fd);
    errno = linkError;
    return nullptr;
}

// Gives up every level of `raw` that the calling thread holds. A trylock tells whether
// another thread holds it (EBUSY: nothing of ours to give up); once it succeeds this thread
// holds one level more than before, or its only one if the mutex was free.
void ReleaseHeldLevels(pthread_mutex_t* raw) {
    const int tried = sys::MutexTrylock(raw);
    if (tried == EOWNERDEAD) {
        pthread_mutex_consistent(raw);           // as a lock after a dead owner does
    } else if (tried != 0 && tried != EAGAIN) {  // EAGAIN: held at the deepest level
        return;
    }
#if defined(__GLIBC__)
    // glibc keeps the owner's depth in the mutex; unlocking exactly that often never unlocks a
    // mutex this thread does not hold.
    for (unsigned levels = raw->__data.__count; levels > 0; --levels) sys::MutexUnlock(raw);
#else
    // Elsewhere the depth is not to be had: unlock until the mutex says it is not ours.
    while (sys::MutexUnlock(raw) == 0) {
    }
#endif
}

}  // namespace

MutexHandle MutexCreate(const char* name) {
    const posix::LooksHold looks;
    char path[PATH_MAX];
    if (!name || !posix::ObjectPath(path, sizeof path, name)) return nullptr;
    // A creator that loses the race to link opens the winner's mutex in the next round.
    for (int round = 0; round < 3; ++round) {
        const char* step = "opening the mutex file";
        struct stat st;
        const int fd = posix::OpenRegularFile(path, O_RDWR, 0, step, &st);
        if (fd >= 0) {
            // Never made afresh in place, nor used, unless it is a file we would have made.
            if (posix::IsOwnFileStatus(st, path, step)) return Attach(path, fd, st);
            sys::Close(fd);
            return nullptr;
        }
        if (errno != ENOENT) return nullptr;  // recorded by OpenRegularFile
        if (SharedMutex* shared = Publish(path)) return shared;
    }
    // Publish leaves errno as its failed link had it; any other failure it has recorded.
    if (errno == EEXIST) {
        RecordFailureReason("making the mutex file", path,
                            "it was made and removed by others at every try");
    }
    return nullptr;
}

bool MutexShare(MutexHandle mutex) {
    return HolderAdd(mutex);
}

void MutexClose(MutexHandle mutex) {
    if (!mutex) return;
    // Unmapped while owned, the mutex could never be released, not even by the kernel when
    // this process ends; every level this thread holds goes first.
    ReleaseHeldLevels(&static_cast<SharedMutex*>(mutex)->mutex);
    if (!HolderDrop(mutex)) return;  // a copy still holds it
    MutexNode* found = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        found = posix::TakeNode(&gMutexes, mutex);
    }
    sys::Munmap(mutex, sizeof(SharedMutex));
    if (found) {
        sys::Close(found->fd);  // drops this process's liveness mark
        delete found;
    }
}

// Guards the holders of holders.h among this process's threads.
std::mutex gHoldersLock;

void HoldersLock() {
    gHoldersLock.lock();
}

void HoldersUnlock() {
    gHoldersLock.unlock();
}

// MutexLock and MutexUnlock are inline, in mutex.h.

bool MutexTryLock(MutexHandle mutex, int milliseconds) {
    if (!mutex) return false;
    // pthread_mutex_timedlock takes a deadline on the system clock; a deadline already past
    // still tries once.
    struct timespec deadline;
    if (sys::ClockGettime(CLOCK_REALTIME, &deadline) != 0) return false;
    const int wait = milliseconds > 0 ? milliseconds : 0;
    deadline.tv_sec += wait / 1000;
    deadline.tv_nsec += static_cast<long>(wait % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_t* raw = &static_cast<SharedMutex*>(mutex)->mutex;
    const int locked = sys::MutexTimedlock(raw, &deadline);
    if (locked == EOWNERDEAD) {
        // As in MutexLock: the last owner ended holding it, and the caller owns it now.
        sys::MutexConsistent(raw);
        return true;
    }
    return locked == 0;
}

namespace posix {

bool MutexFileStatus(void* mutex, struct stat* st) {
    if (!mutex) return false;
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    for (const MutexNode* node = gMutexes; node; node = node->next)
        if (node->address == mutex) {
            *st = node->status;
            return true;
        }
    return false;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
