// mutex.cpp - the machine's named mutex on Linux: a lock word in a small file of the object
// directory, mapped by every process that opens the name.
//
// Divisions: the lock file's layout and its making; the threads (serials, the handle each is
// using, the end of a thread); handles and their close; waiting; opening by name; fork.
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
//
// Handles that a fini closes while another thread is in a call on them: each thread marks the
// handle its Lock or Unlock is using (ThreadState::inUse); a closer makes a handle dead, or
// lets a mapping go, only after a membarrier and a look at those marks, and a dead handle's
// memory is kept a while (the quarantine), so a call that raced a fini never touches freed or
// unmapped memory.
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
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"
#include "platform/quarantine.h"

namespace tuc {
namespace platform {
namespace posix {

__thread ThreadState gThread = {0, nullptr, nullptr};

}  // namespace posix

namespace {

using posix::LockHandle;
using posix::MutexFile;
using posix::SharedLock;
using posix::ThreadState;

// ---- The lock file's layout and its making ---------------------------------------------------

constexpr std::uint32_t kMutexMagic = 0x5475634Du;  // "MucT"
// 1: a robust pthread mutex (1.3.0 and before); 2: the lock word and the slots.
constexpr std::uint32_t kMutexVersion = 2;
// The slots' bytes, for the open-file-description locks only: past the end of the file.
constexpr off_t kSlotBase = 1 << 20;
constexpr std::uint32_t kSlotField = (1u << posix::kSlotBits) - 1;

// Fixed-size fields only, so 32-bit and 64-bit hosts share one lock.
static_assert(sizeof(SharedLock) == 32 + 4 * posix::kSlotCount, "the lock file's layout");

void InitialiseLock(SharedLock* shared) {
    std::memset(static_cast<void*>(shared), 0, sizeof *shared);
    shared->version = kMutexVersion;
    shared->size = sizeof(SharedLock);
    shared->slots = posix::kSlotCount;
    shared->magic.store(kMutexMagic, std::memory_order_release);
}

SharedLock* MapLockFile(int fd) {
    void* base = sys::Mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : static_cast<SharedLock*>(base);
}

// Whether the mapped lock file (long enough to hold one) is a whole lock of this layout.
bool IsUsable(const SharedLock* shared) {
    return shared->magic.load(std::memory_order_acquire) == kMutexMagic &&
           shared->version == kMutexVersion && shared->size == sizeof(SharedLock) &&
           shared->slots == posix::kSlotCount;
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
                      "this host's: version %u, %u bytes): hosts of another version of the "
                      "library cannot share one counter with this one; end them first",
                      head[1], head[2], kMutexVersion, static_cast<unsigned>(sizeof(SharedLock)));
    } else {
        std::snprintf(reason, sizeof reason,
                      "running processes hold a file here that is no mutex of this host's "
                      "layout; it is left alone while it is in use: end them first");
    }
    RecordFailureReason("opening the mutex file", path, reason);
}

// Takes a free slot of the lock file open at `fd` for this process, by a lock on the slot's
// byte, and gives it a new generation: this process's token in `*token`. False, recorded,
// when none can be had.
bool TakeSlot(int fd, SharedLock* shared, const char* path, std::uint32_t* slot,
              std::uint32_t* token) {
    // Where to start looking: any spread will do, so the clock (no system call) serves.
    struct timespec now = {};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    const std::uint32_t start = static_cast<std::uint32_t>(now.tv_nsec) % posix::kSlotCount;
    for (std::uint32_t i = 0; i < posix::kSlotCount; ++i) {
        const std::uint32_t candidate = (start + i) % posix::kSlotCount;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kSlotBase + candidate;
        lock.l_len = 1;
        if (sys::FcntlLock(fd, F_OFD_SETLK, &lock) != 0) {
            if (errno == EAGAIN || errno == EACCES || errno == EINTR) continue;
            RecordFailure("taking a slot of the mutex file", path, errno);
            return false;
        }
        const std::uint32_t generation =
            (shared->generations[candidate].fetch_add(1, std::memory_order_acq_rel) + 1) &
            posix::kGenerationMask;
        *slot = candidate;
        *token = (candidate + 1) | (generation << posix::kSlotBits);
        return true;
    }
    RecordFailureReason("taking a slot of the mutex file", path,
                        "every slot is taken: too many processes use the counter at once");
    return false;
}

// ---- The threads -------------------------------------------------------------------------------

std::mutex gMutexesLock;  // guards the files, their handles, the threads and the quarantine
MutexFile* gMutexes = nullptr;
ThreadState* gThreads = nullptr;  // the threads that have locked, by their ThreadState
unsigned gThreadCount = 0;
std::uintptr_t gNextSerial = 1;
pthread_key_t gThreadEnd;  // its destructor gives up what an ending thread holds
bool gBarrierReady = false;
bool gBarrierRegistered = false;

// What dead handles lock: a lock of this process alone, so that an object whose handle went
// while a thread held it can still be locked and unlocked, touching no mapping.
SharedLock gDeadLock;
MutexFile gDeadFile = {&gDeadLock, 1, {0}, 0, 0, nullptr, -1, 0, 0, 0, nullptr};

bool IsDead(const MutexFile* file) {
    return file == &gDeadFile;
}

void ThreadEnded(void* state);
void ForkPrepare();
void ForkParent();
void ForkChild();

// Once per process: the thread-end key and the fork handlers. Under gMutexesLock.
void SetUpProcess() {
    static bool done = false;
    if (done) return;
    pthread_key_create(&gThreadEnd, &ThreadEnded);
    pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild);
    done = true;
}

// Whether a full memory barrier can be put into every other thread of this process; asked for
// once, when a second thread first locks.
void SetUpBarrier() {
    if (gBarrierReady) return;
    gBarrierReady = true;
    gBarrierRegistered = sys::Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
}

// Whether another thread than this one is in a Lock or Unlock on `handle`: a membarrier first
// makes every mark it stored before it seen here, and every one it stores after it is followed
// by its reading what this thread wrote before. Without a barrier, it is taken to be.
bool InUseElsewhere(const LockHandle* handle) {
    bool others = false;
    for (const ThreadState* thread = gThreads; thread; thread = thread->next)
        if (thread != &posix::gThread) others = true;
    if (!others) return false;
    SetUpBarrier();
    const bool barrier =
        (gBarrierRegistered && sys::Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0) ||
        sys::Membarrier(MEMBARRIER_CMD_GLOBAL, 0) == 0;
    if (!barrier) return true;
    for (const ThreadState* thread = gThreads; thread; thread = thread->next) {
        if (thread != &posix::gThread &&
            __atomic_load_n(&thread->inUse, __ATOMIC_ACQUIRE) == handle)
            return true;
    }
    return false;
}

void ReleaseWord(MutexFile* file) {
    if (file->shared->word.exchange(0, std::memory_order_release) & posix::kWaiters)
        posix::Wake(file);
}

// ---- Handles and their close -------------------------------------------------------------------

void Unlist(LockHandle** head, const LockHandle* handle) {
    for (LockHandle** link = head; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            return;
        }
    }
}

Quarantine<LockHandle> gDeadHandles;  // under gMutexesLock

// Frees a dead handle's memory later (quarantine.h): its fini is done with it.
void FreeLater(LockHandle* handle) {
    Unlist(&gDeadFile.list, handle);
    gDeadHandles.Add(handle);
}

MutexFile* FindFile(dev_t device, ino_t inode) {
    for (MutexFile* file = gMutexes; file; file = file->next)
        if (file->device == device && file->inode == inode) return file;
    return nullptr;
}

// Drops the mapping, the slot and the liveness mark of `file`, whose last handle has gone.
void ReleaseFile(MutexFile* file) {
    for (MutexFile** link = &gMutexes; *link; link = &(*link)->next) {
        if (*link == file) {
            *link = file->next;
            break;
        }
    }
    sys::Munmap(file->shared, sizeof(SharedLock));
    sys::Close(file->fd);  // drops this process's slot and liveness mark
    delete file;
}

// Takes `handle`, on which nobody holds levels and no other thread is in a call, off its
// mapping, which goes with its last handle. A view left with it goes to `*view`, for the
// caller to release once it has let gMutexesLock go.
void Detach(LockHandle* handle, void** view) {
    MutexFile* file = handle->file.load(std::memory_order_relaxed);
    if (!*view) {
        *view = handle->view;
        handle->view = nullptr;
    }
    if (IsDead(file)) return;
    Unlist(&file->list, handle);
    // Listed with the dead file, so that a thread that ends holding through it gives it up.
    handle->next = gDeadFile.list;
    gDeadFile.list = handle;
    handle->file.store(&gDeadFile, std::memory_order_release);
    if (--file->handles == 0) ReleaseFile(file);
}

// Detach, unless another thread is in a call on `handle`: false then, the handle left as it
// is. The mark comes before the look (InUseElsewhere's barrier), so that a call that begins
// meanwhile sees it and waits for the decision (mutex.h's Enter).
bool DetachIfUnused(LockHandle* handle, void** view) {
    handle->detaching.store(true, std::memory_order_seq_cst);
    const bool unused = !InUseElsewhere(handle);
    if (unused) Detach(handle, view);
    handle->detaching.store(false, std::memory_order_release);
    return unused;
}

// Gives up the `levels` that this thread, the holder of `file`, took through `handle`.
void GiveUpLevels(MutexFile* file, LockHandle* handle, unsigned levels) {
    handle->levels.store(0, std::memory_order_relaxed);
    file->depth -= levels;
    if (file->depth != 0) return;
    file->holder.store(0, std::memory_order_relaxed);
    ReleaseWord(file);
}

// Lets go the handles whose fini came while another thread used them, once nobody does; their
// views go to `*view` (one at most per sweep, and none when it holds one: the caller
// releases it).
void Sweep(void** view) {
    for (MutexFile* file = gMutexes; file; file = file->next) {
        for (LockHandle* handle = file->list; handle; handle = handle->next) {
            if (*view || !handle->closed.load(std::memory_order_relaxed) ||
                handle->levels.load(std::memory_order_relaxed) != 0)
                continue;
            // Detach may release the file, and with it the rest of its list.
            if (DetachIfUnused(handle, view)) return;
        }
    }
}

// A thread that ends holding the lock gives it up whole, through every handle, so that it
// stalls nobody and its levels are never counted for another thread.
void ThreadEnded(void* state) {
    ThreadState* self = static_cast<ThreadState*>(state);
    void* view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        auto giveUp = [&](MutexFile* file) {
            if (file->holder.load(std::memory_order_relaxed) != self->serial) return;
            for (LockHandle* handle = file->list; handle; handle = handle->next)
                handle->levels.store(0, std::memory_order_relaxed);
            file->depth = 0;
            file->holder.store(0, std::memory_order_relaxed);
            ReleaseWord(file);
        };
        for (MutexFile* file = gMutexes; file; file = file->next) giveUp(file);
        giveUp(&gDeadFile);
        for (ThreadState** link = &gThreads; *link; link = &(*link)->next) {
            if (*link == self) {
                *link = self->next;
                --gThreadCount;
                break;
            }
        }
        self->serial = 0;
        self->inUse = nullptr;
        Sweep(&view);
    }
    if (view) StoreRelease(view);
}

// A new handle on `file`; null, the file released if unused, without memory.
LockHandle* NewHandle(MutexFile* file, const char* path) {
    LockHandle* handle = new (std::nothrow) LockHandle;
    if (!handle) {
        RecordFailureReason("opening the mutex file", path, "out of memory");
        if (file->handles == 0) ReleaseFile(file);
        return nullptr;
    }
    handle->file.store(file, std::memory_order_relaxed);
    handle->levels.store(0, std::memory_order_relaxed);
    handle->closed.store(false, std::memory_order_relaxed);
    handle->detaching.store(false, std::memory_order_relaxed);
    handle->view = nullptr;
    handle->next = file->list;
    file->list = handle;
    ++file->handles;
    return handle;
}

// Keeps `fd` (its fstat in `st`) open as the liveness mark of `shared`, takes a slot on it and
// hands out a handle; when another thread of this process mapped the same file meanwhile, its
// mapping serves and this one goes.
LockHandle* AdoptMapping(SharedLock* shared, int fd, const struct stat& st, const char* path) {
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    SetUpProcess();
    MutexFile* file = FindFile(st.st_dev, st.st_ino);
    if (file) {
        sys::Munmap(shared, sizeof(SharedLock));
        sys::Close(fd);
        return NewHandle(file, path);
    }
    std::uint32_t slot = 0;
    std::uint32_t token = 0;
    if (TakeSlot(fd, shared, path, &slot, &token)) {
        file = new (std::nothrow) MutexFile{shared,
                                            token,
                                            {0},
                                            0,
                                            0,
                                            nullptr,
                                            fd,
                                            slot,
                                            static_cast<unsigned long long>(st.st_dev),
                                            static_cast<unsigned long long>(st.st_ino),
                                            gMutexes};
        if (!file) RecordFailureReason("opening the mutex file", path, "out of memory");
    }
    if (!file) {
        sys::Munmap(shared, sizeof(SharedLock));
        sys::Close(fd);  // lets the slot go
        return nullptr;
    }
    gMutexes = file;
    return NewHandle(file, path);
}

// ---- Waiting -----------------------------------------------------------------------------------

// Whether the process whose token `owner` is (not this process's) has ended: its slot is
// unlocked, or was taken again since. A token that names no slot names no live holder.
bool HolderEnded(const MutexFile* file, std::uint32_t owner) {
    const std::uint32_t slotPlusOne = owner & kSlotField;
    if (slotPlusOne == 0) return true;
    const std::uint32_t slot = slotPlusOne - 1;
    const std::uint32_t generation = owner >> posix::kSlotBits;
    if ((file->shared->generations[slot].load(std::memory_order_acquire) &
         posix::kGenerationMask) != generation)
        return true;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSlotBase + slot;
    probe.l_len = 1;
    if (sys::FcntlLock(file->fd, F_OFD_GETLK, &probe) != 0) return false;  // cannot tell: wait
    return probe.l_type == F_UNLCK;
}

// Milliseconds from now to `deadline` (CLOCK_MONOTONIC), at least 0; -1 without a deadline.
long long Remaining(const struct timespec* deadline) {
    if (!deadline) return -1;
    struct timespec now = {};
    if (sys::ClockGettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    const long long ms =
        (deadline->tv_sec - now.tv_sec) * 1000LL + (deadline->tv_nsec - now.tv_nsec) / 1000000LL;
    return ms > 0 ? ms : 0;
}

// Takes the lock word of `file` for this process, waiting until `deadline` (none: without
// limit). A holder of another process is looked at between sleeps, more rarely as the wait
// goes on, so a killed holder costs a waiter at most the longest sleep.
bool Wait(MutexFile* file, const struct timespec* deadline) {
    constexpr long long kLongestLookMs = 64;
    std::atomic<std::uint32_t>& word = file->shared->word;
    const std::uint32_t mine = file->token;
    std::uint32_t slept = 0;  // kWaiters once this thread slept: others may sleep too
    long long look = 1;
    for (;;) {
        std::uint32_t seen = word.load(std::memory_order_relaxed);
        const std::uint32_t owner = seen & posix::kTokenMask;
        if (owner == 0) {
            if (word.compare_exchange_weak(seen, mine | slept | (seen & posix::kWaiters),
                                           std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            continue;
        }
        const bool foreign = owner != mine;
        if (foreign && HolderEnded(file, owner)) {
            // Its process ended holding it: the lock is ours, the record as it was left.
            if (word.compare_exchange_strong(seen, mine | (seen & posix::kWaiters) | slept,
                                             std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            continue;
        }
        const long long left = Remaining(deadline);
        if (left == 0) return false;
        if (!(seen & posix::kWaiters)) {
            if (!word.compare_exchange_weak(seen, seen | posix::kWaiters, std::memory_order_relaxed,
                                            std::memory_order_relaxed))
                continue;
            seen |= posix::kWaiters;
        }
        long long sleep = left;
        if (foreign && (sleep < 0 || sleep > look)) sleep = look;
        struct timespec span = {static_cast<time_t>(sleep / 1000),
                                static_cast<long>(sleep % 1000) * 1000000L};
        const long r = sys::Futex(reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, seen,
                                  sleep < 0 ? nullptr : &span);
        if (r != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            if (deadline) return false;
            const struct timespec pause = {0, 1000000L};  // no futex: look again soon
            sys::Nanosleep(&pause, nullptr);
        }
        slept = posix::kWaiters;
        if (foreign && look < kLongestLookMs) look *= 2;
    }
}

// ---- Opening by name -----------------------------------------------------------------------

// Maps the mutex file open at `fd` (its fstat in `st`) and takes its liveness mark. When
// nobody else holds one, makes the lock afresh first. Closes `fd` unless it returns a handle.
LockHandle* MapExisting(const char* path, int fd, const struct stat& st) {
    bool unused = posix::FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
    if (!unused && errno != EWOULDBLOCK) {
        RecordFailure("locking the mutex file", path, errno);
        sys::Close(fd);
        return nullptr;
    }
    SharedLock* shared = nullptr;
    if (unused) {
        // Nobody maps it, and nobody can while we hold the exclusive lock. Real space, not a
        // sparse length: a store into a hole of a full file system is a SIGBUS.
        bool ok = sys::Ftruncate(fd, sizeof(SharedLock)) == 0 &&
                  posix::ReserveSpace(fd, sizeof(SharedLock), path, "making the mutex afresh");
        if (ok) shared = MapLockFile(fd);
        if (shared) InitialiseLock(shared);
        if (!shared) {
            RecordFailure("making the mutex afresh", path, errno);
            sys::Close(fd);
            return nullptr;
        }
    }
    // Converting the lock is not atomic: another process may make the lock afresh in between,
    // which is harmless, since nobody has locked it yet. So it is checked once more below.
    if (posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
        if (shared) sys::Munmap(shared, sizeof(SharedLock));
        sys::Close(fd);
        return nullptr;
    }
    // Its length as opened serves: whoever makes it afresh meanwhile gives it a lock's length
    // (as we do above). Only one found too short is looked at again, now that it is locked.
    bool whole = shared || static_cast<std::size_t>(st.st_size) >= sizeof(SharedLock);
    struct stat now;
    if (!whole && sys::Fstat(fd, &now) == 0)
        whole = static_cast<std::size_t>(now.st_size) >= sizeof(SharedLock);
    if (!shared && whole) shared = MapLockFile(fd);
    if (shared && IsUsable(shared)) return AdoptMapping(shared, fd, st, path);
    RecordUnshareable(path, fd);
    if (shared) sys::Munmap(shared, sizeof(SharedLock));
    sys::Close(fd);
    return nullptr;
}

// Makes a lock file under a temporary name, takes its liveness mark and links it into place if
// `path` is still free.
LockHandle* Publish(const char* path) {
    constexpr char kStep[] = "making the mutex file";
    char tempPath[PATH_MAX];
    const int fd = posix::CreateTempBeside(path, tempPath, sizeof tempPath);
    if (fd < 0) return nullptr;
    SharedLock* shared = nullptr;
    // Real space, not a sparse length: a store into a hole of a full file system would kill
    // the process with SIGBUS.
    if (posix::ReserveSpace(fd, sizeof(SharedLock), tempPath, kStep)) {
        shared = MapLockFile(fd);
        if (!shared) RecordFailure(kStep, path, errno);
    }
    // Marked live before it is linked, so nobody who finds it takes it for unused.
    bool published = false;
    if (shared) InitialiseLock(shared);
    if (shared && posix::FlockRetry(fd, LOCK_SH) != 0) {
        RecordFailure("locking the mutex file", path, errno);
    } else if (shared) {
        published = sys::Link(tempPath, path) == 0;
        // A link that finds the name taken lost a race; the caller opens the winner's mutex.
        if (!published && errno != EEXIST) RecordFailure(kStep, path, errno);
    }
    const int linkError = errno;
    sys::Unlink(tempPath);  // after link the name stays
    struct stat st;
    if (published && sys::Fstat(fd, &st) == 0) return AdoptMapping(shared, fd, st, path);
    if (published) RecordFailure(kStep, path, errno);
    if (shared) sys::Munmap(shared, sizeof(SharedLock));
    sys::Close(fd);
    errno = linkError;
    return nullptr;
}

// ---- Fork ------------------------------------------------------------------------------------
// A child shares its parent's open file descriptions (by its descriptors and by its mappings),
// and with them the parent's slots: it opens each lock file anew, maps it again from there and
// takes a slot of its own, so that it holds nothing of its parent's, and a parent that ends
// holding the lock is seen to end.

void ForkPrepare() {
    gMutexesLock.lock();
}

void ForkParent() {
    gMutexesLock.unlock();
}

// In the child, a copy of the thread that forked: only it is left.
void ForkChild() {
    ThreadState* self = &posix::gThread;
    const bool registered = self->serial != 0;
    gThreads = registered ? self : nullptr;
    gThreadCount = registered ? 1 : 0;
    if (registered) self->next = nullptr;
    gBarrierReady = false;  // the registration is the parent's
    gBarrierRegistered = false;
    auto forget = [](MutexFile* file) {
        for (LockHandle* handle = file->list; handle; handle = handle->next)
            handle->levels.store(0, std::memory_order_relaxed);
        file->depth = 0;
        file->holder.store(0, std::memory_order_relaxed);
    };
    forget(&gDeadFile);
    gDeadLock.word.store(0, std::memory_order_relaxed);
    MutexFile* next = nullptr;
    for (MutexFile* file = gMutexes; file; file = next) {
        next = file->next;
        forget(file);
        char self_fd[40];
        std::snprintf(self_fd, sizeof self_fd, "/proc/self/fd/%d", file->fd);
        const int fd = sys::Open(self_fd, O_RDWR | O_CLOEXEC);
        std::uint32_t slot = 0;
        std::uint32_t token = 0;
        // The mapping holds the parent's description too: it is made again, in place, from
        // the child's own.
        const bool own = fd >= 0 && posix::FlockRetry(fd, LOCK_SH | LOCK_NB) == 0 &&
                         TakeSlot(fd, file->shared, "the mutex file", &slot, &token) &&
                         sys::Mmap(file->shared, sizeof(SharedLock), PROT_READ | PROT_WRITE,
                                   MAP_SHARED | MAP_FIXED, fd, 0) == file->shared;
        sys::Close(file->fd);  // the parent's description: its slot stays the parent's
        if (own) {
            file->fd = fd;
            file->slot = slot;
            file->token = token;
            continue;
        }
        // Without a description of its own the child could not be told apart from its parent:
        // its handles lock this process alone from now on, and the failure is recorded.
        if (fd >= 0) sys::Close(fd);
        file->fd = -1;
        RecordFailureReason("opening the mutex file again after fork", nullptr,
                            "no description of its own could be had (/proc/self/fd); this "
                            "process's locks guard its own threads only");
        LockHandle* handle = file->list;
        while (handle) {
            LockHandle* following = handle->next;
            handle->file.store(&gDeadFile, std::memory_order_relaxed);
            handle->next = gDeadFile.list;
            gDeadFile.list = handle;
            handle = following;
        }
        for (MutexFile** link = &gMutexes; *link; link = &(*link)->next) {
            if (*link == file) {
                *link = file->next;
                break;
            }
        }
        sys::Munmap(file->shared, sizeof(SharedLock));
        delete file;
    }
    gMutexesLock.unlock();
}

}  // namespace

namespace posix {

std::uintptr_t RegisterThread() {
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    SetUpProcess();
    ThreadState& self = gThread;
    if (self.serial) return self.serial;
    self.serial = gNextSerial++;
    self.inUse = nullptr;
    self.next = gThreads;
    gThreads = &self;
    ++gThreadCount;
    pthread_setspecific(gThreadEnd, &self);
    return self.serial;
}

void LockSlow(LockHandle*, MutexFile* file) {
    Wait(file, nullptr);
}

void WaitForDetach() {
    const std::lock_guard<std::mutex> decided(gMutexesLock);
}

void Wake(MutexFile* file) {
    sys::Futex(reinterpret_cast<std::uint32_t*>(&file->shared->word), FUTEX_WAKE, 1, nullptr);
}

void UnlockClosed(LockHandle* handle, MutexFile* file) {
    void* view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        GiveUpLevels(file, handle, 1);
        DetachIfUnused(handle, &view);
    }
    if (view) StoreRelease(view);
}

bool MutexFileStatus(void* mutex, struct stat* st) {
    if (!mutex) return false;
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    const LockHandle* handle = static_cast<const LockHandle*>(mutex);
    const MutexFile* file = handle->file.load(std::memory_order_relaxed);
    if (IsDead(file)) return false;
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
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        Sweep(&view);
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
                const std::lock_guard<std::mutex> hold(gMutexesLock);
                if (MutexFile* file = FindFile(st.st_dev, st.st_ino)) {
                    sys::Close(fd);
                    return NewHandle(file, path);
                }
            }
            return MapExisting(path, fd, st);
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

bool StoreLockShare(StoreLockHandle lock) {
    return HolderAdd(lock);
}

bool StoreLockClose(StoreLockHandle lock) {
    if (!lock) return true;
    if (!HolderDrop(lock)) return true;  // a copy still holds it, and its levels
    LockHandle* handle = static_cast<LockHandle*>(lock);
    void* view = nullptr;
    void* swept = nullptr;
    bool done = false;
    {
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        MutexFile* file = handle->file.load(std::memory_order_relaxed);
        const std::uintptr_t self = posix::gThread.serial;
        const unsigned levels = handle->levels.load(std::memory_order_relaxed);
        // Unmapped while owned, the lock could never be released: the levels that this thread
        // took through the handle go first.
        if (levels != 0 && self != 0 && file->holder.load(std::memory_order_relaxed) == self)
            GiveUpLevels(file, handle, levels);
        // Another thread holds through it, or is in a call on it: the handle is left to that
        // thread, whose last unlock releases the lock and then the handle.
        handle->closed.store(true, std::memory_order_seq_cst);
        if (handle->levels.load(std::memory_order_relaxed) == 0 &&
            DetachIfUnused(handle, &view)) {
            Sweep(&swept);
            FreeLater(handle);
            done = true;
        }
    }
    if (view) StoreRelease(view);
    if (swept) StoreRelease(swept);
    return done;
}

bool StoreLockLeft(StoreLockHandle lock) {
    LockHandle* handle = static_cast<LockHandle*>(lock);
    const std::lock_guard<std::mutex> hold(gMutexesLock);
    return IsDead(handle->file.load(std::memory_order_relaxed)) ||
           handle->closed.load(std::memory_order_relaxed);
}

void StoreReleaseAfterLock(StoreLockHandle lock, void* view) {
    if (!view) return;
    if (lock) {
        LockHandle* handle = static_cast<LockHandle*>(lock);
        const std::lock_guard<std::mutex> hold(gMutexesLock);
        if (!IsDead(handle->file.load(std::memory_order_relaxed)) &&
            handle->closed.load(std::memory_order_relaxed) && !handle->view) {
            handle->view = view;  // released with the handle, by its holder's last unlock
            return;
        }
    }
    StoreRelease(view);
}

// Guards the holders of holders.h among this process's threads.
std::mutex gHoldersLock;

void HoldersLock() {
    gHoldersLock.lock();
}

void HoldersUnlock() {
    gHoldersLock.unlock();
}

// StoreLock and StoreUnlock are inline, in mutex.h.

bool StoreTryLock(StoreLockHandle lock, int milliseconds) {
    if (!lock) return false;
    // A deadline already past still tries once, and still takes a dead holder's lock.
    struct timespec deadline;
    if (sys::ClockGettime(CLOCK_MONOTONIC, &deadline) != 0) return false;
    const int wait = milliseconds > 0 ? milliseconds : 0;
    deadline.tv_sec += wait / 1000;
    deadline.tv_nsec += static_cast<long>(wait % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    LockHandle* handle = static_cast<LockHandle*>(lock);
    ThreadState& self = posix::gThread;
    const std::uintptr_t serial = self.serial ? self.serial : posix::RegisterThread();
    MutexFile* file = posix::Enter(self, handle);
    if (file->holder.load(std::memory_order_relaxed) != serial) {
        std::uint32_t expected = 0;
        if (!file->shared->word.compare_exchange_strong(
                expected, file->token, std::memory_order_acquire, std::memory_order_relaxed) &&
            !Wait(file, &deadline)) {
            posix::Leave(self);
            return false;
        }
        file->holder.store(serial, std::memory_order_relaxed);
    }
    ++file->depth;
    handle->levels.store(handle->levels.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    posix::Leave(self);
    return true;
}

}  // namespace platform
}  // namespace tuc
