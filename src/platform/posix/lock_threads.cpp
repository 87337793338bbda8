// lock_threads.cpp - the threads that lock a POSIX lock file: each one's serial, given at its
// first lock, the mark of the handle it is using, the barrier through which a closer reads those
// marks, and the thread-end destructor that gives up what an ending thread still holds.
//
// Apart from the lock files and handles because this is per thread, not per file: the rest of
// the lock asks it only whether another thread is in a call on a handle.
#include <atomic>
#include <cstdint>
#include <mutex>

#include <linux/membarrier.h>
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/lock_internal.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

__thread ThreadState gThread = {0, nullptr, nullptr};

namespace {

// All under gTablesLock.
ThreadState* gLockingThreads = nullptr;  // the threads that have locked, by their ThreadState
std::uintptr_t gNextSerial = 1;
pthread_key_t gThreadEndKey;  // its destructor gives up what an ending thread holds
bool gBarrierAsked = false;
bool gExpeditedBarrier = false;  // this process is registered for the expedited membarrier
bool gProcessHooksInstalled = false;

// Whether a full memory barrier can be put into every other thread of this process; asked for
// once, when a closer first finds a second thread that locks.
void AskForBarrierOnce() {
    if (gBarrierAsked) return;
    gBarrierAsked = true;
    gExpeditedBarrier = sys::Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
}

// A thread that ends holding the lock gives it up whole, through every handle, so that it
// stalls nobody and its levels are never counted for another thread.
void GiveUpAtThreadEnd(void* state) {
    ThreadState* self = static_cast<ThreadState*>(state);
    void* view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gTablesLock);
        auto giveUp = [&](LockFile* file) {
            if (file->holderSerial.load(std::memory_order_relaxed) != self->serial) return;
            for (LockHandle* handle = file->handles; handle; handle = handle->next)
                handle->levels.store(0, std::memory_order_relaxed);
            file->depth = 0;
            file->holderSerial.store(0, std::memory_order_relaxed);
            ReleaseLockWord(file);
        };
        for (LockFile* file = gLockFiles; file; file = file->next) giveUp(file);
        giveUp(&gProcessOnlyFile);
        for (ThreadState** link = &gLockingThreads; *link; link = &(*link)->next) {
            if (*link == self) {
                *link = self->next;
                break;
            }
        }
        self->serial = 0;
        self->handleInUse = nullptr;
        RetireLeftHandlesNowUnused(&view);
    }
    if (view) StoreRelease(view);
}

}  // namespace

void InstallProcessHooks() {
    if (gProcessHooksInstalled) return;
    pthread_key_create(&gThreadEndKey, &GiveUpAtThreadEnd);
    pthread_atfork(&HoldTablesForFork, &ReleaseTablesInParent, &TakeOwnSlotsInChild);
    gProcessHooksInstalled = true;
}

// A membarrier first makes every mark that another thread stored before it seen here, and every
// one it stores after it is followed by its reading what this thread wrote before. Without a
// barrier, another thread is taken to be in a call.
bool InUseByAnotherThread(const LockHandle* handle) {
    bool others = false;
    for (const ThreadState* thread = gLockingThreads; thread; thread = thread->next)
        if (thread != &gThread) others = true;
    if (!others) return false;
    AskForBarrierOnce();
    const bool barrier =
        (gExpeditedBarrier && sys::Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0) ||
        sys::Membarrier(MEMBARRIER_CMD_GLOBAL, 0) == 0;
    if (!barrier) return true;
    for (const ThreadState* thread = gLockingThreads; thread; thread = thread->next) {
        if (thread != &gThread && __atomic_load_n(&thread->handleInUse, __ATOMIC_ACQUIRE) == handle)
            return true;
    }
    return false;
}

void KeepOnlyThisThreadInChild() {
    ThreadState* self = &gThread;
    const bool registered = self->serial != 0;
    gLockingThreads = registered ? self : nullptr;
    if (registered) self->next = nullptr;
    gBarrierAsked = false;  // the registration is the parent's
    gExpeditedBarrier = false;
}

std::uintptr_t RegisterThread() {
    const std::lock_guard<std::mutex> hold(gTablesLock);
    InstallProcessHooks();
    ThreadState& self = gThread;
    if (self.serial) return self.serial;
    self.serial = gNextSerial++;
    self.handleInUse = nullptr;
    self.next = gLockingThreads;
    gLockingThreads = &self;
    pthread_setspecific(gThreadEndKey, &self);
    return self.serial;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
