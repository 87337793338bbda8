// lock_files.cpp - the process's lock files: one mapping of each, whatever the number of handles
// on it, the slot this process takes in it, and the fork handlers through which a child takes
// slots of its own. Also the mutex that guards every table of the lock.
//
// Apart from mutex.cpp, which finds or makes the file on disk, because from here on the file is
// this process's: what it maps, which slot names it in the lock word, and when it lets go.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/posix/lock_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

std::mutex gTablesLock;
LockFile* gLockFiles = nullptr;

namespace {

// The process-only file's lock word, in this process's memory.
LockFileLayout gProcessOnlyLayout;

}  // namespace

LockFile gProcessOnlyFile = {&gProcessOnlyLayout, 1, {0}, 0, 0, nullptr, -1, 0, 0, 0, nullptr};

namespace {

// Takes a free slot of the lock file open at `fd` for this process, by a lock on the slot's
// byte, and gives it a new generation: this process's token in `*token`. False, recorded,
// when none can be had.
bool TakeSlot(int fd, LockFileLayout* mapping, const char* path, std::uint32_t* slot,
              std::uint32_t* token) {
    // Where to start looking: any spread will do, so the clock (no system call) serves.
    struct timespec now = {};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    const std::uint32_t start = static_cast<std::uint32_t>(now.tv_nsec) % kSlotCount;
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
        const std::uint32_t candidate = (start + i) % kSlotCount;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kSlotLockBase + candidate;
        lock.l_len = 1;
        if (sys::FcntlLock(fd, F_OFD_SETLK, &lock) != 0) {
            if (errno == EAGAIN || errno == EACCES || errno == EINTR) continue;
            RecordFailure("taking a slot of the mutex file", path, errno);
            return false;
        }
        const std::uint32_t generation =
            (mapping->generations[candidate].fetch_add(1, std::memory_order_acq_rel) + 1) &
            kGenerationMask;
        *slot = candidate;
        *token = (candidate + 1) | (generation << kSlotBits);
        return true;
    }
    RecordFailureReason("taking a slot of the mutex file", path,
                        "every slot is taken: too many processes use the counter at once");
    return false;
}

void UnlistLockFile(const LockFile* file) {
    for (LockFile** link = &gLockFiles; *link; link = &(*link)->next) {
        if (*link == file) {
            *link = file->next;
            return;
        }
    }
}

}  // namespace

LockFile* FindLockFile(dev_t device, ino_t inode) {
    for (LockFile* file = gLockFiles; file; file = file->next)
        if (file->device == device && file->inode == inode) return file;
    return nullptr;
}

void UnmapLockFile(LockFile* file) {
    UnlistLockFile(file);
    sys::Munmap(file->mapping, sizeof(LockFileLayout));
    sys::Close(file->fd);  // drops this process's slot and liveness mark
    delete file;
}

LockHandle* OpenHandleOnMapping(LockFileLayout* mapping, int fd, const struct stat& st,
                                const char* path) {
    const std::lock_guard<std::mutex> hold(gTablesLock);
    InstallProcessHooks();
    LockFile* file = FindLockFile(st.st_dev, st.st_ino);
    if (file) {
        sys::Munmap(mapping, sizeof(LockFileLayout));
        sys::Close(fd);
        return NewHandle(file, path);
    }
    std::uint32_t slot = 0;
    std::uint32_t token = 0;
    if (TakeSlot(fd, mapping, path, &slot, &token)) {
        file = new (std::nothrow) LockFile{mapping,
                                           token,
                                           {0},
                                           0,
                                           0,
                                           nullptr,
                                           fd,
                                           slot,
                                           static_cast<unsigned long long>(st.st_dev),
                                           static_cast<unsigned long long>(st.st_ino),
                                           gLockFiles};
        if (!file) RecordFailureReason("opening the mutex file", path, "out of memory");
    }
    if (!file) {
        sys::Munmap(mapping, sizeof(LockFileLayout));
        sys::Close(fd);  // lets the slot go
        return nullptr;
    }
    gLockFiles = file;
    return NewHandle(file, path);
}

// ---- Fork --------------------------------------------------------------------------------------
// A child shares its parent's open file descriptions (by its descriptors and by its mappings),
// and with them the parent's slots: it opens each lock file anew, maps it again from there and
// takes a slot of its own, so that it holds nothing of its parent's, and a parent that ends
// holding the lock is seen to end.

void HoldTablesForFork() {
    gTablesLock.lock();
}

void ReleaseTablesInParent() {
    gTablesLock.unlock();
}

// In the child, a copy of the thread that forked: only it is left.
void TakeOwnSlotsInChild() {
    KeepOnlyThisThreadInChild();
    auto forget = [](LockFile* file) {
        for (LockHandle* handle = file->handles; handle; handle = handle->next)
            handle->levels.store(0, std::memory_order_relaxed);
        file->depth = 0;
        file->holderSerial.store(0, std::memory_order_relaxed);
    };
    forget(&gProcessOnlyFile);
    gProcessOnlyLayout.word.store(0, std::memory_order_relaxed);
    LockFile* next = nullptr;
    for (LockFile* file = gLockFiles; file; file = next) {
        next = file->next;
        forget(file);
        char selfFd[40];
        std::snprintf(selfFd, sizeof selfFd, "/proc/self/fd/%d", file->fd);
        const int fd = sys::Open(selfFd, O_RDWR | O_CLOEXEC);
        std::uint32_t slot = 0;
        std::uint32_t token = 0;
        // The mapping holds the parent's description too: it is made again, in place, from
        // the child's own.
        const bool own = fd >= 0 && FlockRetry(fd, LOCK_SH | LOCK_NB) == 0 &&
                         TakeSlot(fd, file->mapping, "the mutex file", &slot, &token) &&
                         sys::Mmap(file->mapping, sizeof(LockFileLayout), PROT_READ | PROT_WRITE,
                                   MAP_SHARED | MAP_FIXED, fd, 0) == file->mapping;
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
        LockHandle* handle = file->handles;
        while (handle) {
            LockHandle* following = handle->next;
            handle->file.store(&gProcessOnlyFile, std::memory_order_relaxed);
            handle->next = gProcessOnlyFile.handles;
            gProcessOnlyFile.handles = handle;
            handle = following;
        }
        UnlistLockFile(file);
        sys::Munmap(file->mapping, sizeof(LockFileLayout));
        delete file;
    }
    gTablesLock.unlock();
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
