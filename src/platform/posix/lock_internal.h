// lock_internal.h - what the files of the POSIX store lock share beyond mutex.h: the process's
// tables of lock files, handles and threads, the one mutex that guards them, and the calls that
// one of those files makes into another. Each section names the file that defines it.
//
// Only those files include it; what the rest of the platform asks of the lock is in platform.h
// and posix_util.h.
#ifndef TUCMANAGER_PLATFORM_POSIX_LOCK_INTERNAL_H
#define TUCMANAGER_PLATFORM_POSIX_LOCK_INTERNAL_H

#include <cstdint>
#include <mutex>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace tuc {
namespace platform {
namespace posix {

// The slot bits of a token (mutex.h), which hold the slot plus one.
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
// Where the slots' bytes lie, for the open-file-description locks only: past the end of the
// file.
constexpr off_t kSlotLockBase = 1 << 20;

// ---- lock_files.cpp: the process's lock files -------------------------------------------------

// Guards the lock files, their handles, the threads that lock and the quarantine.
extern std::mutex gTablesLock;
extern LockFile* gLockFiles;  // the lock files this process maps
// What retired handles lock: a lock of this process alone, so that an object whose handle went
// while a thread held it can still be locked and unlocked, touching no mapping.
extern LockFile gProcessOnlyFile;

inline bool IsProcessOnly(const LockFile* file) {
    return file == &gProcessOnlyFile;
}

// The lock file of this process with that identity; null when it maps none. Under gTablesLock.
LockFile* FindLockFile(dev_t device, ino_t inode);
// Drops the mapping, the slot and the liveness mark of `file`, whose last handle has gone.
// Under gTablesLock.
void UnmapLockFile(LockFile* file);
// Keeps `fd` (its fstat in `st`) open as the liveness mark of `mapping`, takes a slot on it and
// hands out a handle; when another thread of this process mapped the same file meanwhile, its
// mapping serves and this one goes. Null, recorded, on failure, `fd` closed and `mapping`
// unmapped.
LockHandle* OpenHandleOnMapping(LockFileLayout* mapping, int fd, const struct stat& st,
                                const char* path);
// The fork handlers: the tables held across fork, and the child's own slots taken anew.
void HoldTablesForFork();
void ReleaseTablesInParent();
void TakeOwnSlotsInChild();

// ---- lock_threads.cpp: the threads that lock ------------------------------------------------

// Once per process: the thread-end destructor and the fork handlers. Under gTablesLock.
void InstallProcessHooks();
// Whether another thread than this one is in a Lock or Unlock on `handle` (its handleInUse).
// Under gTablesLock.
bool InUseByAnotherThread(const LockHandle* handle);
// In a child of fork, where only the thread that forked is left: the tables of threads say so.
void KeepOnlyThisThreadInChild();

// ---- lock_handles.cpp: handles and their close ----------------------------------------------

// A new handle on `file`; null, recorded, without memory, the file unmapped then if it has no
// other handle. Under gTablesLock.
LockHandle* NewHandle(LockFile* file, const char* path);
// Retires the handles that a close left to another thread, each once nobody holds through it
// or is in a call on it. Their views go to `*view`: one at most per call, none when it holds
// one already (the caller releases it once it has let gTablesLock go). Under gTablesLock.
void RetireLeftHandlesNowUnused(void** view);

// ---- lock_word.cpp: the lock word ----------------------------------------------------------

// Frees the lock word of `file` and wakes a waiter if one may sleep on it.
void ReleaseLockWord(LockFile* file);

}  // namespace posix
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_LOCK_INTERNAL_H
