// mutex.cpp - named mutexes on Win32, the store's lock over them, the threads' spin lock.
//
// A Win32 mutex already has most properties platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains. Each object's handle counts
// the levels taken through it, so that its fini gives up those and no others.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// What a MutexHandle points at: one per object, shared by its copies. `levels` and `owner`
// are written only by the thread that holds the mutex, while it holds it.
struct WinLock {
    HANDLE mutex;  // null once the handle is dead
    LONG levels;   // taken through this handle
    std::atomic<DWORD> owner;
    std::atomic<bool> closed;  // its last fini came while another thread held it
};

volatile LONG gLocksBusy = 0;  // guards `closed` decisions and dead handles among threads

// Counts one more level through `lock`, which the caller now holds.
void CountLevel(WinLock* lock) {
    const DWORD self = GetCurrentThreadId();
    LONG levels = lock->levels;
    // Levels of another thread can only be left by one that ended holding them.
    if (levels != 0 && lock->owner.load(std::memory_order_relaxed) != self) levels = 0;
    lock->owner.store(self, std::memory_order_relaxed);
    lock->levels = levels + 1;
}

// Whether the calling thread holds levels through `lock`.
bool HoldsThrough(const WinLock* lock) {
    return lock->levels > 0 && lock->owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

// The last level through a handle whose fini came from another thread: the mutex goes, then
// the handle.
void HandOver(WinLock* lock) {
    win32::SpinLock hold(gLocksBusy);
    ReleaseMutex(lock->mutex);
    sys::CloseHandle(lock->mutex);
    lock->mutex = nullptr;
}

void EndStoreLevels(LONG levels);

}  // namespace

// ---- Named mutexes -----------------------------------------------------------------------------
// The system's own, with the named objects' access list: the machine's mutex of the store
// (MutexHandle, with the levels of each handle), and bare ones for the set-up guard.

namespace win32 {

HANDLE NamedMutexCreate(const char* name) {
    if (!name) return nullptr;
    ObjectSecurity security;
    if (security.Refused()) return nullptr;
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

HANDLE MutexObject(MutexHandle mutex) {
    return mutex ? static_cast<WinLock*>(mutex)->mutex : nullptr;
}

}  // namespace win32

MutexHandle MutexCreate(const char* name) {
    HANDLE mutex = win32::NamedMutexCreate(name);
    if (!mutex) return nullptr;
    WinLock* lock = new (std::nothrow) WinLock;
    if (!lock) {
        tuc::RecordFailureReason("making the mutex", name, "out of memory");
        sys::CloseHandle(mutex);
        return nullptr;
    }
    lock->mutex = mutex;
    lock->levels = 0;
    lock->owner.store(0, std::memory_order_relaxed);
    lock->closed.store(false, std::memory_order_relaxed);
    return lock;
}

bool MutexShare(MutexHandle mutex) {
    return HolderAdd(mutex);
}

bool MutexClose(MutexHandle mutex) {
    if (!mutex) return true;
    if (!HolderDrop(mutex)) return true;  // a copy still holds it, and its levels
    WinLock* lock = static_cast<WinLock*>(mutex);
    {
        win32::SpinLock hold(gLocksBusy);
        if (lock->mutex) {
            const DWORD owner = lock->owner.load(std::memory_order_relaxed);
            if (owner == GetCurrentThreadId()) {
                // A closed handle would leave the mutex owned until this thread ends: the
                // levels taken through it go first, with the store's levels they stand for.
                const LONG levels = lock->levels;
                lock->levels = 0;
                EndStoreLevels(levels);
                for (LONG level = 0; level < levels; ++level) sys::ReleaseMutex(lock->mutex);
            } else if (owner != 0) {
                // Another thread used it last and may hold it still: then the handle is left to
                // it, whose last unlock releases the mutex and then the handle.
                lock->closed.store(true, std::memory_order_seq_cst);
                const DWORD waited = sys::WaitForSingleObject(lock->mutex, 0);
                if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
                sys::ReleaseMutex(lock->mutex);
            }
            sys::CloseHandle(lock->mutex);
            lock->mutex = nullptr;
        }
    }
    delete lock;
    return true;
}

bool MutexClosed(MutexHandle mutex) {
    const WinLock* lock = static_cast<const WinLock*>(mutex);
    win32::SpinLock hold(gLocksBusy);
    return !lock->mutex || lock->closed.load(std::memory_order_relaxed);
}

// The lock and the unlock of a draw call the system directly, not through the table.
void MutexLock(MutexHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock || !lock->mutex) return;
    // WAIT_ABANDONED also means the caller owns it now.
    const DWORD waited = WaitForSingleObject(lock->mutex, INFINITE);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) CountLevel(lock);
}

void MutexUnlock(MutexHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock || !HoldsThrough(lock)) return;
    if (--lock->levels == 0 && lock->closed.load(std::memory_order_acquire)) {
        HandOver(lock);
        return;
    }
    ReleaseMutex(lock->mutex);
}

bool MutexTryLock(MutexHandle mutex, int milliseconds) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock || !lock->mutex) return false;
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD waited = sys::WaitForSingleObject(lock->mutex, wait);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
    CountLevel(lock);
    return true;
}

// ---- The store's lock ------------------------------------------------------------------------
// The session's mutex and, at the outermost level, an exclusive lock on one byte at 4 GiB of
// the store's lock file: a file beside the store that only the accounts that may write the
// store can open (LockFileSecurity), so that a reader of the store cannot take the range; the
// system releases it when the process that holds it dies. The range is only ever waited
// for in slices: a holder that cannot have it within one lets the mutex go and waits for both
// again, so that no wait on the range under the session's mutex is unbounded. The lock file
// is opened, and a holder that locked before it was takes its range, as StoreMap binds a view
// (mapping.cpp).

namespace {

constexpr DWORD kRangeOffsetHigh = 1;  // the locked byte's offset: 1 << 32
constexpr DWORD kRangeSliceMs = 50;    // the longest the range is waited for under the mutex

// Which thread of this process holds the store's mutex, and how deep. Written only by that
// thread while it holds the mutex; read by others only to see that they are not it.
std::atomic<DWORD> g_holder{0};
LONG g_depth = 0;
HANDLE g_lockedFile = nullptr;  // the handle whose range the holder locked

OVERLAPPED LockedRange() {
    OVERLAPPED range = {};
    range.OffsetHigh = kRangeOffsetHigh;
    return range;
}

// Takes the range of `file` within `milliseconds`, tried every millisecond. A failure other
// than another holder is taken as a held range, as the mutex alone then guards.
bool TakeRange(HANDLE file, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        OVERLAPPED range = LockedRange();
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &range) ||
            GetLastError() != ERROR_LOCK_VIOLATION)
            return true;
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(1);
    }
}

void GiveBackRange() {
    if (!g_lockedFile) return;
    OVERLAPPED range = LockedRange();
    UnlockFileEx(g_lockedFile, 0, 1, 0, &range);
    g_lockedFile = nullptr;
}

// Ends `levels` levels of the store's lock that this thread holds: with the last, the range is
// given back (the mutex's levels are the caller's to release).
void EndStoreLevels(LONG levels) {
    if (g_depth == 0 || g_holder.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    g_depth = levels < g_depth ? g_depth - levels : 0;
    if (g_depth > 0) return;
    g_holder.store(0, std::memory_order_relaxed);
    GiveBackRange();
}

// After the mutex is obtained: the store's level, and at the outermost level the range within
// `milliseconds`; false, the mutex's level still held, when the range was not to be had.
bool EnterStoreLevel(DWORD milliseconds) {
    const DWORD self = GetCurrentThreadId();
    if (g_depth > 0 && g_holder.load(std::memory_order_relaxed) != self) {
        // Abandoned by a thread of this process that ended inside without the end of thread
        // below (TerminateThread): the range it locked is this process's and still held, so
        // the new holder takes it over as it is.
        g_holder.store(self, std::memory_order_relaxed);
        g_depth = 1;
        return true;
    }
    if (g_depth > 0) {
        ++g_depth;
        return true;
    }
    HANDLE file = win32::g_storeLockFile;
    if (file && !TakeRange(file, milliseconds)) return false;
    g_lockedFile = file;
    g_holder.store(self, std::memory_order_relaxed);
    g_depth = 1;
    return true;
}

// A thread that ends holding the store's lock gives its range back, so that whoever obtains
// the abandoned mutex, in any process or session, can have the range too; and a module that
// is unloaded while locked gives its range back and closes the file, so that a copy loaded
// again never waits on a range its own process holds through the unloaded copy. (The mutex
// stays owned by the thread that locked it until it ends; then it is abandoned.)
void NTAPI ThreadOrModuleEnds(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        if (g_depth > 0 && g_holder.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
            g_depth = 0;
            g_holder.store(0, std::memory_order_relaxed);
            GiveBackRange();
        }
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        GiveBackRange();
        if (win32::g_storeLockFile) sys::CloseHandle(win32::g_storeLockFile);
        win32::g_storeLockFile = nullptr;
        g_depth = 0;
    }
}

}  // namespace

void StoreLock(MutexHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock) return;
    for (;;) {
        if (!lock->mutex) return;
        const DWORD waited = WaitForSingleObject(lock->mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
        if (EnterStoreLevel(kRangeSliceMs)) break;
        // Another process holds the range: both are waited for again, the mutex let go
        // meanwhile.
        ReleaseMutex(lock->mutex);
        Sleep(1);
    }
    CountLevel(lock);
}

bool StoreTryLock(MutexHandle mutex, int milliseconds) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock || !lock->mutex) return false;
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = spent < wait ? wait - spent : 0;
        const DWORD waited = sys::WaitForSingleObject(lock->mutex, left);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
        const DWORD after = GetTickCount() - start;
        const DWORD rest = after < wait ? wait - after : 0;
        if (EnterStoreLevel(rest < kRangeSliceMs ? rest : kRangeSliceMs)) break;
        ReleaseMutex(lock->mutex);
        // The time ran out while another process held the range: nothing stays held.
        if (GetTickCount() - start >= wait) return false;
        Sleep(1);
    }
    CountLevel(lock);
    return true;
}

void StoreUnlock(MutexHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock || !HoldsThrough(lock)) return;
    EndStoreLevels(1);
    MutexUnlock(lock);
}

namespace win32 {

bool TakeRangeForHolder(DWORD milliseconds) {
    if (g_depth == 0 || g_lockedFile ||
        g_holder.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return true;
    if (!TakeRange(g_storeLockFile, milliseconds)) return false;
    g_lockedFile = g_storeLockFile;
    return true;
}

bool RangeLockedOn(HANDLE file) {
    return file && g_lockedFile == file;
}

}  // namespace win32

// ---- The threads of this process -------------------------------------------------------------

namespace {

volatile LONG gHoldersBusy = 0;

}  // namespace

void HoldersLock() {
    win32::SpinAcquire(gHoldersBusy);
}

void HoldersUnlock() {
    win32::SpinRelease(gHoldersBusy);
}

}  // namespace platform
}  // namespace tuc

// The end of a thread or of this module, for every image the library is linked into (an
// executable or the DLL): a TLS callback, which the C runtime's TLS directory lists.
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tuc_thread_or_module_ends =
    tuc::platform::ThreadOrModuleEnds;
// Referenced so that the linker keeps the runtime's TLS directory, which calls the above.
__attribute__((used)) const void* const tuc_tls_directory = &_tls_used;
}

namespace tuc {
namespace platform {

// A Windows view stays valid for the holder: its mapping handle lives until the last view goes.
void StoreReleaseAfterLock(MutexHandle, void* view) {
    if (view) StoreRelease(view);
}

}  // namespace platform
}  // namespace tuc
