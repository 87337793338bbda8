// mutex.cpp - the machine's named mutex on POSIX.
//
// A robust, recursive, process-shared pthread mutex that lives in a small file of the object
// directory, mapped by every process that opens the name. Robust: when the owner dies, thread
// or process, the next locker gets EOWNERDEAD, marks the mutex consistent and goes on, so a
// killed holder never blocks anyone. The file is published whole: it is made and initialised
// under a temporary name and linked into place, so nobody ever maps a half-made mutex, and a
// creator killed half-way leaves only an unlinked temporary behind. Locking and unlocking are
// in mutex.h.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The object directory is private (see ObjectDirectory), so a file in it is ours or our group's;
// what is left to check is that it really is a mutex of this layout.
bool IsUsable(int fd, const SharedMutex* shared) {
    struct stat st;
    if (sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::size_t>(st.st_size) < sizeof(SharedMutex)) return false;
    return shared->magic.load(std::memory_order_acquire) == kMutexMagic &&
           shared->version == kMutexVersion && shared->size == sizeof(SharedMutex);
}

// Opens and maps the published mutex at `path`; null if there is none or it is unusable.
SharedMutex* OpenExisting(const char* path, bool* exists) {
    const int fd = sys::Open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    *exists = fd >= 0 || errno != ENOENT;
    if (fd < 0) return nullptr;
    struct stat st;
    SharedMutex* shared = nullptr;
    if (sys::Fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= sizeof(SharedMutex)) {
        shared = MapMutexFile(fd);
        if (shared && !IsUsable(fd, shared)) {
            sys::Munmap(shared, sizeof(SharedMutex));
            shared = nullptr;
        }
    }
    sys::Close(fd);
    return shared;
}

// Makes and initialises a mutex file under a temporary name; `replace` renames it over `path`
// (for a damaged file), otherwise it is linked there only if `path` is still free.
SharedMutex* Publish(const char* path, bool replace) {
    constexpr char kStep[] = "making the mutex file";
    char tempPath[PATH_MAX];
    const int fd = posix::CreateTempBeside(path, tempPath, sizeof tempPath);
    if (fd < 0) return nullptr;
    SharedMutex* shared = nullptr;
    if (sys::Ftruncate(fd, sizeof(SharedMutex)) == 0) shared = MapMutexFile(fd);
    if (!shared) RecordFailure(kStep, path, errno);
    sys::Close(fd);
    bool published = false;
    if (shared && !InitialiseMutex(shared)) {
        RecordFailureReason(kStep, path, "the mutex could not be initialised");
    } else if (shared) {
        published = replace ? sys::Rename(tempPath, path) == 0 : sys::Link(tempPath, path) == 0;
        // A link that finds the name taken lost a race; the caller opens the winner's mutex.
        if (!published && (replace || errno != EEXIST)) {
            RecordFailure(replace ? "replacing the damaged mutex file" : kStep, path, errno);
        }
    }
    sys::Unlink(tempPath);  // after link the name stays; after rename it is gone already
    if (!published && shared) {
        sys::Munmap(shared, sizeof(SharedMutex));
        shared = nullptr;
    }
    return shared;
}

// Replaces a damaged mutex file. Serialised on a lock file so that two processes repairing at
// once do not each rename a mutex of their own into place.
SharedMutex* Repair(const char* name, const char* path) {
    char lockPath[PATH_MAX];
    if (!posix::ObjectPath(lockPath, sizeof lockPath, name, ".repair")) return nullptr;
    const int lockFd =
        sys::Open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, posix::FileMode());
    if (lockFd < 0) {
        RecordFailure("opening the mutex's repair lock", lockPath, errno);
        return nullptr;
    }
    SharedMutex* shared = nullptr;
    if (posix::FlockRetry(lockFd, LOCK_EX) == 0) {
        bool exists = false;
        shared = OpenExisting(path, &exists);
        if (!shared) shared = Publish(path, exists);
    } else {
        RecordFailure("taking the mutex's repair lock", lockPath, errno);
    }
    sys::Close(lockFd);
    return shared;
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
    char path[PATH_MAX];
    if (!name || !posix::ObjectPath(path, sizeof path, name)) return nullptr;
    // A creator that loses the race to link opens the winner's mutex in the next round.
    for (int round = 0; round < 3; ++round) {
        bool exists = false;
        if (SharedMutex* shared = OpenExisting(path, &exists)) return shared;
        if (exists) return Repair(name, path);
        if (SharedMutex* shared = Publish(path, false)) return shared;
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
    if (HolderDrop(mutex)) sys::Munmap(mutex, sizeof(SharedMutex));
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

}  // namespace platform
}  // namespace tuc
