// lock_handles.cpp - the handles through which objects lock a POSIX lock file, and their close
// while another thread may still be in a call on one: StoreLockShare, StoreLockClose and the
// store's calls that follow a close.
//
// The close protocol: each thread marks the handle its Lock or Unlock is using
// (ThreadState::handleInUse); a closer retires a handle (moves it to the process-only file, and
// unmaps the lock file with its last handle) only after a membarrier and a look at those marks
// (lock_threads.cpp). A handle that a close finds held or in use by another thread is left to
// that thread: its last unlock, or a later open or close, retires it once nobody uses it. A
// retired handle's memory is kept a while (the quarantine), so a call that raced a fini never
// touches freed or unmapped memory.
//
// Apart from the lock files because this is the one place that decides when a handle may go;
// the files only count their handles.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/lock_internal.h"
#include "platform/quarantine.h"

namespace tuc {
namespace platform {

namespace posix {

namespace {

Quarantine<LockHandle> gQuarantinedHandles;  // under gTablesLock

void UnlistHandle(LockHandle** head, const LockHandle* handle) {
    for (LockHandle** link = head; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            return;
        }
    }
}

// Puts a retired handle whose last close is done with it in the quarantine, which frees its
// memory once enough others came after it (quarantine.h).
void QuarantineRetiredHandle(LockHandle* handle) {
    UnlistHandle(&gProcessOnlyFile.handles, handle);
    gQuarantinedHandles.Add(handle);
}

// Retires `handle`, on which nobody holds levels and no other thread is in a call: it moves to
// the process-only file, and its lock file is unmapped with its last handle. A view left with it
// goes to `*view` unless that holds one already, for the caller to release once it has let
// gTablesLock go.
void RetireUnusedHandle(LockHandle* handle, void** view) {
    LockFile* file = handle->file.load(std::memory_order_relaxed);
    if (!*view) {
        *view = handle->viewToRelease;
        handle->viewToRelease = nullptr;
    }
    if (IsProcessOnly(file)) return;
    UnlistHandle(&file->handles, handle);
    // Listed with the process-only file, so that a thread that ends holding through it gives it
    // up.
    handle->next = gProcessOnlyFile.handles;
    gProcessOnlyFile.handles = handle;
    handle->file.store(&gProcessOnlyFile, std::memory_order_release);
    if (--file->handleCount == 0) UnmapLockFile(file);
}

// RetireUnusedHandle, unless another thread is in a call on `handle`: false then, the handle
// left as it is. The mark comes before the look (InUseByAnotherThread's barrier), so that a call
// that begins meanwhile sees it and waits for the decision (mutex.h's BeginUse).
bool RetireHandleIfUnused(LockHandle* handle, void** view) {
    handle->retiring.store(true, std::memory_order_seq_cst);
    const bool unused = !InUseByAnotherThread(handle);
    if (unused) RetireUnusedHandle(handle, view);
    handle->retiring.store(false, std::memory_order_release);
    return unused;
}

// Gives up the `levels` that this thread, the holder of `file`, took through `handle`.
void GiveUpLevels(LockFile* file, LockHandle* handle, unsigned levels) {
    handle->levels.store(0, std::memory_order_relaxed);
    file->depth -= levels;
    if (file->depth != 0) return;
    file->holderSerial.store(0, std::memory_order_relaxed);
    ReleaseLockWord(file);
}

}  // namespace

void RetireLeftHandlesNowUnused(void** view) {
    for (LockFile* file = gLockFiles; file; file = file->next) {
        for (LockHandle* handle = file->handles; handle; handle = handle->next) {
            if (*view || !handle->closed.load(std::memory_order_relaxed) ||
                handle->levels.load(std::memory_order_relaxed) != 0)
                continue;
            // Retiring may unmap the file, and with it the rest of its list.
            if (RetireHandleIfUnused(handle, view)) return;
        }
    }
}

LockHandle* NewHandle(LockFile* file, const char* path) {
    LockHandle* handle = new (std::nothrow) LockHandle;
    if (!handle) {
        RecordFailureReason("opening the mutex file", path, "out of memory");
        if (file->handleCount == 0) UnmapLockFile(file);
        return nullptr;
    }
    handle->file.store(file, std::memory_order_relaxed);
    handle->levels.store(0, std::memory_order_relaxed);
    handle->closed.store(false, std::memory_order_relaxed);
    handle->retiring.store(false, std::memory_order_relaxed);
    handle->viewToRelease = nullptr;
    handle->next = file->handles;
    file->handles = handle;
    ++file->handleCount;
    return handle;
}

void WaitForRetireDecision() {
    const std::lock_guard<std::mutex> decided(gTablesLock);
}

void UnlockClosedHandle(LockHandle* handle, LockFile* file) {
    void* view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gTablesLock);
        GiveUpLevels(file, handle, 1);
        RetireHandleIfUnused(handle, &view);
    }
    if (view) StoreRelease(view);
}

}  // namespace posix

using posix::LockFile;
using posix::LockHandle;

bool StoreLockShare(StoreLockHandle lock) {
    return HolderAdd(lock);
}

bool StoreLockClose(StoreLockHandle lock) {
    if (!lock) return true;
    if (!HolderDrop(lock)) return true;  // a copy still holds it, and its levels
    LockHandle* handle = static_cast<LockHandle*>(lock);
    void* view = nullptr;
    void* retiredView = nullptr;
    bool done = false;
    {
        const std::lock_guard<std::mutex> hold(posix::gTablesLock);
        LockFile* file = handle->file.load(std::memory_order_relaxed);
        const std::uintptr_t self = posix::gThread.serial;
        const unsigned levels = handle->levels.load(std::memory_order_relaxed);
        // Unmapped while owned, the lock could never be released: the levels that this thread
        // took through the handle go first.
        if (levels != 0 && self != 0 && file->holderSerial.load(std::memory_order_relaxed) == self)
            posix::GiveUpLevels(file, handle, levels);
        // Another thread holds through it, or is in a call on it: the handle is left to that
        // thread, whose last unlock releases the lock and then the handle.
        handle->closed.store(true, std::memory_order_seq_cst);
        if (handle->levels.load(std::memory_order_relaxed) == 0 &&
            posix::RetireHandleIfUnused(handle, &view)) {
            posix::RetireLeftHandlesNowUnused(&retiredView);
            posix::QuarantineRetiredHandle(handle);
            done = true;
        }
    }
    if (view) StoreRelease(view);
    if (retiredView) StoreRelease(retiredView);
    return done;
}

bool StoreLockLeft(StoreLockHandle lock) {
    LockHandle* handle = static_cast<LockHandle*>(lock);
    const std::lock_guard<std::mutex> hold(posix::gTablesLock);
    return posix::IsProcessOnly(handle->file.load(std::memory_order_relaxed)) ||
           handle->closed.load(std::memory_order_relaxed);
}

void StoreReleaseAfterLock(StoreLockHandle lock, void* view) {
    if (!view) return;
    if (lock) {
        LockHandle* handle = static_cast<LockHandle*>(lock);
        const std::lock_guard<std::mutex> hold(posix::gTablesLock);
        if (!posix::IsProcessOnly(handle->file.load(std::memory_order_relaxed)) &&
            handle->closed.load(std::memory_order_relaxed) && !handle->viewToRelease) {
            handle->viewToRelease = view;  // released with the handle, by its holder's last unlock
            return;
        }
    }
    StoreRelease(view);
}

}  // namespace platform
}  // namespace tuc
