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

}  // namespace

namespace posix {

// The process's one mapping of each mutex file it uses, shared by every handle of the
// process: glibc's robust list records a held mutex by the address it was locked through, so a
// mapping goes only with the last handle, and no thread holds the mutex through that one.
struct MutexFile {
    dev_t device;
    ino_t inode;
    SharedMutex* shared;
    int fd;            // holds the shared flock: this process's liveness mark
    unsigned handles;  // live handles
    LockHandle* list;  // those handles
    MutexFile* next;
};

}  // namespace posix

namespace {

using posix::LockHandle;
using posix::MutexFile;

std::mutex gMutexesLock;  // guards gMutexes, the lists and `dead` among this process's threads
MutexFile* gMutexes = nullptr;

// What a dead handle locks: a private mutex, so that an object whose handle went while its
// thread held it can still be unlocked, and touches no mapping.
pthread_mutex_t* DeadMutex() {
    static pthread_mutex_t dead;
    static bool made = false;  // under gMutexesLock
    if (!made) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&dead, &attributes);
        pthread_mutexattr_destroy(&attributes);
        made = true;
    }
    return &dead;
}

MutexFile* FindFile(dev_t device, ino_t inode) {
    for (MutexFile* file = gMutexes; file; file = file->next)
        if (file->device == device && file->inode == inode) return file;
    return nullptr;
}

// Drops the mapping and the liveness mark of `file`, whose last handle has gone.
void ReleaseFile(MutexFile* file) {
    for (MutexFile** link = &gMutexes; *link; link = &(*link)->next) {
        if (*link == file) {
            *link = file->next;
            break;
        }
    }
    sys::Munmap(file->shared, sizeof(SharedMutex));
    sys::Close(file->fd);  // drops this process's liveness mark
    delete file;
}

// Takes `handle` off its mapping, which goes with its last handle. The struct stays for the
// object that points at it; MutexClose frees it.
void MakeDead(LockHandle* handle) {
    MutexFile* file = handle->file;
    for (LockHandle** link = &file->list; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            break;
        }
    }
    handle->raw = DeadMutex();
    handle->dead = true;
    handle->file = nullptr;
    if (--file->handles == 0) ReleaseFile(file);
}

// Once the lock is obtained from an owner that ended holding it, nobody holds levels of it:
// any counted are a dead thread's. A handle left to such a holder by its fini goes now.
void ForgetDeadLevels(MutexFile* file, LockHandle* keep) {
    LockHandle* next = nullptr;
    for (LockHandle* handle = file->list; handle; handle = next) {
        next = handle->next;
        handle->levels.store(0, std::memory_order_relaxed);
        if (handle != keep && handle->closed.load(std::memory_order_relaxed)) MakeDead(handle);
    }
}

// Whether no thread holds the mutex through `handle`, which another thread used last: true
// when it can be had at once. A holder through it would keep it busy.
bool Idle(LockHandle* handle) {
    pthread_mutex_t* raw = handle->raw;
    const int tried = sys::MutexTrylock(raw);
    if (tried == EOWNERDEAD) {
        sys::MutexConsistent(raw);
        ForgetDeadLevels(handle->file, handle);
    } else if (tried != 0) {
        return false;
    }
    sys::MutexUnlock(raw);
    return true;
}

// Lets go the handles whose fini came while another thread held them, once nobody does.
void Sweep() {
    const void* self = posix::ThisThread();
    MutexFile* nextFile = nullptr;
    for (MutexFile* file = gMutexes; file; file = nextFile) {
        nextFile = file->next;
        LockHandle* next = nullptr;
        for (LockHandle* handle = file->list; handle; handle = next) {
            next = handle->next;
            if (!handle->closed.load(std::memory_order_relaxed)) continue;
            const bool ours = handle->levels.load(std::memory_order_relaxed) != 0 &&
                              handle->owner.load(std::memory_order_relaxed) == self;
            if (ours || !Idle(handle)) continue;
            // MakeDead may release the file, and with it the rest of its list: this is the
            // only handle dropped per file in one sweep.
            MakeDead(handle);
            break;
        }
    }
}

// A new handle on the mutex of `file`; null, the file released if unused, without memory.
LockHandle* NewHandle(MutexFile* file, const char* path) {
    LockHandle* handle = new (std::nothrow) LockHandle;
    if (!handle) {
        RecordFailureReason("opening the mutex file", path, "out of memory");
        if (file->handles == 0) ReleaseFile(file);
        return nullptr;
    }
    handle->raw = &file->shared->mutex;
    handle->levels.store(0, std::memory_order_relaxed);
    handle->owner.store(nullptr, std::memory_order_relaxed);
    handle->closed.store(false, std::memory_order_relaxed);
    handle->dead = false;
    handle->file = file;
    handle->next = file->list;
    file->list = handle;
    ++file->handles;
    return handle;
}

// Keeps `fd` (its fstat in `st`) open as the liveness mark of `shared` and hands out a handle
// on it; when another thread of this process mapped the same file meanwhile, its mapping
// serves and this one goes.
LockHandle* Keep(SharedMutex* shared, int fd, const struct stat& st, const char* path) {
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    MutexFile* file = FindFile(st.st_dev, st.st_ino);
    if (file) {
        sys::Munmap(shared, sizeof(SharedMutex));
        sys::Close(fd);
        return NewHandle(file, path);
    }
    file = new (std::nothrow) MutexFile{st.st_dev, st.st_ino, shared, fd, 0, nullptr, gMutexes};
    if (!file) {
        RecordFailureReason("opening the mutex file", path, "out of memory");
        sys::Munmap(shared, sizeof(SharedMutex));
        sys::Close(fd);
        return nullptr;
    }
    gMutexes = file;
    return NewHandle(file, path);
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
// nobody else holds one, makes the mutex afresh first. Closes `fd` unless it returns a handle.
LockHandle* Attach(const char* path, int fd, const struct stat& st) {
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
    if (shared && IsUsable(shared)) return Keep(shared, fd, st, path);
    RecordUnshareable(path, fd);
    if (shared) sys::Munmap(shared, sizeof(SharedMutex));
    sys::Close(fd);
    return nullptr;
}

// Makes and initialises a mutex file under a temporary name, takes its liveness mark and links
// it into place if `path` is still free.
LockHandle* Publish(const char* path) {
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
    struct stat st;
    if (published && sys::Fstat(fd, &st) == 0) return Keep(shared, fd, st, path);
    if (published) RecordFailure(kStep, path, errno);
    if (shared) sys::Munmap(shared, sizeof(SharedMutex));
    sys::Close(fd);
    errno = linkError;
    return nullptr;
}

}  // namespace

namespace posix {

void Recovered(LockHandle* handle) {
    sys::MutexConsistent(handle->raw);
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    if (!handle->dead) ForgetDeadLevels(handle->file, handle);
}

void HandOver(LockHandle* handle) {
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    pthread_mutex_unlock(handle->raw);
    if (!handle->dead) MakeDead(handle);
}

}  // namespace posix

MutexHandle MutexCreate(const char* name) {
    const posix::LooksHold looks;
    char path[PATH_MAX];
    if (!name || !posix::ObjectPath(path, sizeof path, name)) return nullptr;
    {
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        Sweep();
    }
    // A creator that loses the race to link opens the winner's mutex in the next round.
    for (int round = 0; round < 3; ++round) {
        const char* step = "opening the mutex file";
        struct stat st;
        const int fd = posix::OpenRegularFile(path, O_RDWR, 0, step, &st);
        if (fd >= 0) {
            // Never made afresh in place, nor used, unless it is a file we would have made.
            if (!posix::IsOwnFileStatus(st, path, step)) {
                sys::Close(fd);
                return nullptr;
            }
            {
                // Mapped already by this process: one more handle on that mapping.
                const std::lock_guard<std::mutex> hold(gMutexesLock);
                if (MutexFile* file = FindFile(st.st_dev, st.st_ino)) {
                    sys::Close(fd);
                    return NewHandle(file, path);
                }
            }
            return Attach(path, fd, st);
        }
        if (errno != ENOENT) return nullptr;  // recorded by OpenRegularFile
        if (LockHandle* handle = Publish(path)) return handle;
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

bool MutexClose(MutexHandle mutex) {
    if (!mutex) return true;
    if (!HolderDrop(mutex)) return true;  // a copy still holds it, and its levels
    LockHandle* handle = static_cast<LockHandle*>(mutex);
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    if (!handle->dead) {
        const void* self = posix::ThisThread();
        const void* owner = handle->owner.load(std::memory_order_relaxed);
        const unsigned levels = handle->levels.load(std::memory_order_relaxed);
        if (owner == self) {
            // Unmapped while owned, the mutex could never be released, not even by the kernel
            // when this process ends: the levels taken through this handle go first.
            for (unsigned level = 0; level < levels; ++level) sys::MutexUnlock(handle->raw);
            handle->levels.store(0, std::memory_order_relaxed);
        } else if (owner) {
            // Another thread used it last, and may hold it still: then the handle is left to
            // that thread, whose last unlock releases the mutex and then the handle.
            handle->closed.store(true, std::memory_order_seq_cst);
            if (!Idle(handle)) return false;
        }
        MakeDead(handle);
        Sweep();
    }
    delete handle;
    return true;
}

bool MutexClosed(MutexHandle mutex) {
    LockHandle* handle = static_cast<LockHandle*>(mutex);
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    return handle->dead || handle->closed.load(std::memory_order_relaxed);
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
    LockHandle* handle = static_cast<LockHandle*>(mutex);
    const int locked = sys::MutexTimedlock(handle->raw, &deadline);
    // EOWNERDEAD as in MutexLock: the last owner ended holding it, and the caller owns it now.
    if (locked == EOWNERDEAD) posix::Recovered(handle);
    if (locked != 0 && locked != EOWNERDEAD) return false;
    posix::CountLevel(handle);
    return true;
}

namespace posix {

bool MutexFileStatus(void* mutex, struct stat* st) {
    if (!mutex) return false;
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    const LockHandle* handle = static_cast<const LockHandle*>(mutex);
    if (handle->dead || !handle->file) return false;
    *st = {};
    st->st_dev = handle->file->device;
    st->st_ino = handle->file->inode;
    return true;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
