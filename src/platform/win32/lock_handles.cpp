// lock_handles.cpp - the store lock's handles on Win32: each object's session mutex and its levels.
//
// A Win32 mutex already has most properties platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains. Each object's handle counts
// the levels taken through it, so that its fini gives up those and no others, and the calls
// under way on it, so that a fini from another thread never closes the mutex under one. The
// range that every session meets is taken at the outermost level (store_lock.cpp); threads
// are told apart by their serials (lock_threads.cpp). Bare named mutexes serve the set-up guard.
#include <atomic>
#include <new>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/quarantine.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;
using win32::ThreadSerial;

// ---- The handles ---------------------------------------------------------------------------

namespace {

// What a StoreLockHandle points at: one per object, shared by its copies. `levels` and `owner`
// are written only by the thread that holds the mutex, while it holds it; other threads read
// them only to see that they are not it.
struct WinLock {
    HANDLE mutex;              // null once the handle is dead
    std::atomic<LONG> levels;  // taken through this handle
    std::atomic<DWORD> owner;  // the serial of the thread that took `levels`; 0: none yet
    std::atomic<bool> closed;  // its last fini came while another thread held it or used it
    // The calls under way on the handle (Lock, TryLock, Unlock, in any thread), with kRetired
    // once the last of them, or the close, has closed the mutex: a close never closes the
    // mutex under a call that waits on it or counts a level through it.
    std::atomic<LONG> calls;
    void* view;     // a view to release with the handle (StoreReleaseAfterLock)
    WinLock* next;  // the quarantine
    // The access list of every named object that this handle's opening makes: its mutex, and
    // the set-up guard and the section of the object's init (StoreMap).
    win32::ObjectSecurity security;
};

constexpr LONG kRetired = 0x40000000;

volatile LONG gLocksBusy = 0;  // guards `closed` decisions and dead handles among threads

Quarantine<WinLock> gDeadLocks;  // under gLocksBusy (quarantine.h)

// Closes the mutex of a handle that its fini left and that nobody uses any more, once: by the
// close, or by the last call out. Under gLocksBusy; the view left with it goes to `*view`.
void Retire(WinLock* lock, void** view) {
    LONG idle = 0;
    if (!lock->calls.compare_exchange_strong(idle, kRetired)) return;
    if (lock->mutex) sys::CloseHandle(lock->mutex);
    lock->mutex = nullptr;
    *view = lock->view;
    lock->view = nullptr;
}

// Ends a call on `lock`; the last one out of a closed handle through which nobody holds
// levels closes its mutex.
void LeaveCall(WinLock* lock) {
    if (lock->calls.fetch_sub(1, std::memory_order_acq_rel) != 1 ||
        !lock->closed.load(std::memory_order_acquire) ||
        lock->levels.load(std::memory_order_relaxed) != 0)
        return;
    void* view = nullptr;
    {
        win32::SpinLock hold(gLocksBusy);
        if (lock->levels.load(std::memory_order_relaxed) == 0) Retire(lock, &view);
    }
    if (view) StoreRelease(view);
}

// Begins a call on `lock`: false, counting nothing, for a handle whose fini came and through
// which the calling thread holds nothing, or one already retired.
bool EnterCall(WinLock* lock, DWORD self) {
    const LONG calls = lock->calls.fetch_add(1, std::memory_order_acq_rel);
    const bool holds = lock->levels.load(std::memory_order_relaxed) > 0 &&
                       lock->owner.load(std::memory_order_relaxed) == self;
    if (!(calls & kRetired) && (holds || !lock->closed.load(std::memory_order_acquire)))
        return true;
    LeaveCall(lock);
    return false;
}

// A call's use of a handle, from EnterCall to LeaveCall.
class Call {
public:
    Call(WinLock* lock, DWORD self) : lock_(lock), entered_(lock && EnterCall(lock, self)) {}
    ~Call() {
        if (entered_) LeaveCall(lock_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool entered() const { return entered_; }

private:
    WinLock* lock_;
    bool entered_;
};

// Counts one more level through `lock`, which the thread of serial `self` now holds.
void CountLevel(WinLock* lock, DWORD self) {
    LONG levels = lock->levels.load(std::memory_order_relaxed);
    // Levels of another thread can only be left by one that ended holding them.
    if (levels != 0 && lock->owner.load(std::memory_order_relaxed) != self) levels = 0;
    lock->owner.store(self, std::memory_order_relaxed);
    lock->levels.store(levels + 1, std::memory_order_relaxed);
}

// Whether the thread of serial `self` holds levels through `lock`.
bool HoldsThrough(const WinLock* lock, DWORD self) {
    return lock->levels.load(std::memory_order_relaxed) > 0 &&
           lock->owner.load(std::memory_order_relaxed) == self;
}

// Gives up one level through `lock`, which the calling thread holds through it. With the last
// level through a handle whose fini came from another thread, the call's end closes it.
void UnlockLevel(WinLock* lock) {
    const LONG levels = lock->levels.load(std::memory_order_relaxed) - 1;
    lock->levels.store(levels, std::memory_order_relaxed);
    sys::ReleaseMutex(lock->mutex);
}

}  // namespace

// ---- Named mutexes -----------------------------------------------------------------------------
// The system's own, with the named objects' access list: the machine's mutex of the store
// (StoreLockHandle, with the levels of each handle), and bare ones for the set-up guard.

namespace win32 {

HANDLE NamedMutexCreate(const char* name) {
    ObjectSecurity security;
    return NamedMutexCreate(name, security);
}

HANDLE NamedMutexCreate(const char* name, ObjectSecurity& security) {
    if (!name || security.Refused()) return nullptr;
    HANDLE mutex = sys::CreateMutexA(security.Get(), FALSE, name);
    if (!mutex) RecordNameFailure("mutex", name, GetLastError());
    return mutex;
}

HANDLE NamedMutexAcquire(const char* name) {
    HANDLE mutex = NamedMutexCreate(name);
    if (!mutex) return nullptr;
    const DWORD waited = sys::WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        RecordFailure("waiting for the mutex", name, GetLastError());
        sys::CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

void NamedMutexRelease(HANDLE mutex) {
    if (!mutex) return;
    sys::ReleaseMutex(mutex);
    sys::CloseHandle(mutex);
}

HANDLE MutexObject(StoreLockHandle mutex) {
    return mutex ? static_cast<WinLock*>(mutex)->mutex : nullptr;
}

ObjectSecurity* OpeningSecurity(StoreLockHandle mutex) {
    return mutex ? &static_cast<WinLock*>(mutex)->security : nullptr;
}

}  // namespace win32

// The objects of Windows are named in the session's namespace: no directory names them.
StoreLockHandle StoreLockOpen(const char* name, const Directories&) {
    if (!win32::SerialSlotReady(name)) return nullptr;
    WinLock* lock = new (std::nothrow) WinLock;  // its security built here, once
    if (!lock) {
        tuc::RecordFailureReason("making the mutex", name, "out of memory");
        return nullptr;
    }
    HANDLE mutex = win32::NamedMutexCreate(name, lock->security);
    if (!mutex) {
        delete lock;
        return nullptr;
    }
    lock->mutex = mutex;
    lock->levels.store(0, std::memory_order_relaxed);
    lock->owner.store(0, std::memory_order_relaxed);
    lock->closed.store(false, std::memory_order_relaxed);
    lock->calls.store(0, std::memory_order_relaxed);
    lock->view = nullptr;
    lock->next = nullptr;
    return lock;
}

bool StoreLockShare(StoreLockHandle lock) {
    return HolderAdd(lock);
}

bool StoreLockClose(StoreLockHandle handle) {
    if (!handle) return true;
    if (!HolderDrop(handle)) return true;  // a copy still holds it, and its levels
    WinLock* lock = static_cast<WinLock*>(handle);
    // A thread without a serial has never locked, and holds nothing through the handle.
    const DWORD self = win32::ThreadSerialIfAny();
    void* view = nullptr;
    {
        win32::SpinLock hold(gLocksBusy);
        if (lock->mutex) {
            const DWORD owner = lock->owner.load(std::memory_order_relaxed);
            if (owner == self) {
                // A closed handle would leave the mutex owned until this thread ends: the
                // levels taken through it go first, with the store's levels they stand for.
                const LONG levels = lock->levels.load(std::memory_order_relaxed);
                lock->levels.store(0, std::memory_order_relaxed);
                win32::EndStoreLevels(self, levels);
                for (LONG level = 0; level < levels; ++level) sys::ReleaseMutex(lock->mutex);
            } else if (owner != 0) {
                // Another thread used it last and may hold it still: then the handle is left to
                // it, whose last unlock releases the mutex and then the handle. The mutex is
                // had at once when no other thread holds it, whatever the levels say: a thread
                // that ended holding it left them, or this one holds it through another handle.
                lock->closed.store(true, std::memory_order_seq_cst);
                const DWORD waited = sys::WaitForSingleObject(lock->mutex, 0);
                if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
                sys::ReleaseMutex(lock->mutex);
            }
            // A call under way (a Lock that waits, an Unlock) keeps the mutex: the last one out
            // closes it.
            lock->closed.store(true, std::memory_order_seq_cst);
            lock->levels.store(0, std::memory_order_relaxed);
            Retire(lock, &view);
            if (lock->mutex) return false;
        }
        gDeadLocks.Add(lock);
    }
    if (view) StoreRelease(view);
    return true;
}

bool StoreLockLeft(StoreLockHandle handle) {
    const WinLock* lock = static_cast<const WinLock*>(handle);
    win32::SpinLock hold(gLocksBusy);
    return !lock->mutex || lock->closed.load(std::memory_order_relaxed);
}

// ---- Locking through a handle ----------------------------------------------------------------
// The session's mutex, then the store's level (store_lock.cpp), which at the outermost level
// takes the range within a slice; when another process holds the range the mutex is let go and
// both are waited for again.

void StoreLock(StoreLockHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock) return;
    const DWORD self = ThreadSerial();
    if (self == 0) return;  // a thread without a serial takes no lock
    const Call call(lock, self);
    if (!call.entered()) return;
    for (;;) {
        if (!lock->mutex) return;
        const DWORD waited = sys::WaitForSingleObject(lock->mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
        if (win32::EnterStoreLevel(self, win32::kRangeSliceMs)) break;
        // Another process holds the range: both are waited for again, the mutex let go
        // meanwhile.
        sys::ReleaseMutex(lock->mutex);
        Sleep(1);
    }
    CountLevel(lock, self);
}

bool StoreTryLock(StoreLockHandle mutex, int milliseconds) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock) return false;
    const DWORD self = ThreadSerial();
    if (self == 0) return false;
    const Call call(lock, self);
    if (!call.entered() || !lock->mutex) return false;
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = spent < wait ? wait - spent : 0;
        const DWORD waited = sys::WaitForSingleObject(lock->mutex, left);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
        const DWORD after = GetTickCount() - start;
        const DWORD rest = after < wait ? wait - after : 0;
        if (win32::EnterStoreLevel(self, rest < win32::kRangeSliceMs ? rest : win32::kRangeSliceMs))
            break;
        sys::ReleaseMutex(lock->mutex);
        // The time ran out while another process held the range: nothing stays held.
        if (GetTickCount() - start >= wait) return false;
        Sleep(1);
    }
    CountLevel(lock, self);
    return true;
}

void StoreUnlock(StoreLockHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock) return;
    const DWORD self = ThreadSerial();
    if (self == 0) return;  // it holds nothing
    const Call call(lock, self);
    if (!call.entered() || !HoldsThrough(lock, self)) return;
    win32::EndStoreLevels(self, 1);
    UnlockLevel(lock);
}

void StoreReleaseAfterLock(StoreLockHandle mutex, void* view) {
    if (!view) return;
    if (WinLock* lock = static_cast<WinLock*>(mutex)) {
        win32::SpinLock hold(gLocksBusy);
        if (lock->mutex && lock->closed.load(std::memory_order_relaxed) && !lock->view) {
            lock->view = view;  // released with the mutex, by the holder's last call
            return;
        }
    }
    StoreRelease(view);
}

}  // namespace platform
}  // namespace tuc
