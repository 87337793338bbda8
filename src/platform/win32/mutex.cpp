// mutex.cpp - named mutexes on Win32, the store's lock over them, the threads' spin lock.
//
// A Win32 mutex already has most properties platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains. Each object's handle counts
// the levels taken through it, so that its fini gives up those and no others.
//
// Divisions: the threads' serials; named mutexes; the store's lock; the threads of this process.
//
// Levels are counted for a thread by its serial, a number that this process gives each thread
// as it first locks or closes a handle, kept in a TLS slot and never given twice. Thread ids
// do not serve: the system gives the id of a thread that has ended to a new thread, which
// would then take the levels that the dead thread left for its own.
#include <atomic>
#include <cstdio>
#include <cstring>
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

// ---- The threads' serials --------------------------------------------------------------------

namespace {

// The TLS slot that holds each thread's serial (0 until it has one); allocated by the first
// StoreLockOpen, so that every handle finds it allocated.
std::atomic<DWORD> gSerialSlot{TLS_OUT_OF_INDEXES};
volatile LONG gLastSerial = 0;  // the serial given last

// Allocates the serials' slot unless it is; false, the failure recorded, when the process has
// no slot left.
bool SerialSlotReady(const char* name) {
    if (gSerialSlot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES) return true;
    const DWORD slot = sys::TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
        RecordFailure("making the mutex", name, GetLastError());
        return false;
    }
    DWORD none = TLS_OUT_OF_INDEXES;
    if (!gSerialSlot.compare_exchange_strong(none, slot, std::memory_order_acq_rel)) TlsFree(slot);
    return true;
}

// Gives the calling thread its serial. One repeats only after 2^32 threads have had one.
DWORD NewSerial() {
    DWORD serial = 0;
    while (serial == 0) serial = static_cast<DWORD>(InterlockedIncrement(&gLastSerial));
    TlsSetValue(gSerialSlot.load(std::memory_order_relaxed),
                reinterpret_cast<void*>(static_cast<UINT_PTR>(serial)));
    return serial;
}

// The calling thread's serial, given now if it has none: a read of the thread's own block, no
// call into the kernel. For a caller with a handle, whose StoreLockOpen allocated the slot.
inline DWORD ThreadSerial() {
    const DWORD serial = static_cast<DWORD>(
        reinterpret_cast<UINT_PTR>(TlsGetValue(gSerialSlot.load(std::memory_order_relaxed))));
    return serial != 0 ? serial : NewSerial();
}

// The calling thread's serial, or 0 when it has none (nor the process a slot).
DWORD SerialIfAny() {
    const DWORD slot = gSerialSlot.load(std::memory_order_acquire);
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(TlsGetValue(slot)));
}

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

void EndStoreLevels(DWORD self, LONG levels);

}  // namespace

// ---- Named mutexes -----------------------------------------------------------------------------
// The system's own, with the named objects' access list: the machine's mutex of the store
// (StoreLockHandle, with the levels of each handle), and bare ones for the set-up guard.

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

HANDLE MutexObject(StoreLockHandle mutex) {
    return mutex ? static_cast<WinLock*>(mutex)->mutex : nullptr;
}

}  // namespace win32

// The objects of Windows are named in the session's namespace: no directory names them.
StoreLockHandle StoreLockOpen(const char* name, const Directories&) {
    if (!SerialSlotReady(name)) return nullptr;
    HANDLE mutex = win32::NamedMutexCreate(name);
    if (!mutex) return nullptr;
    WinLock* lock = new (std::nothrow) WinLock;
    if (!lock) {
        tuc::RecordFailureReason("making the mutex", name, "out of memory");
        sys::CloseHandle(mutex);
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
    const DWORD self = ThreadSerial();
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
                EndStoreLevels(self, levels);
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

// ---- The store's lock ------------------------------------------------------------------------
// The session's mutex and, at the outermost level, an exclusive lock on one byte at 4 GiB of
// the store's lock file: a file beside the store that only the accounts that may write the
// store can open (LockFileSecurity), so that a reader of the store cannot take the range; the
// system releases it when the process that holds it dies. The range is only ever waited
// for in slices: a holder that cannot have it within one lets the mutex go and waits for both
// again, so that no wait on the range under the session's mutex is unbounded. The lock file
// is opened as StoreMap binds the first view (mapping.cpp), which takes the range for a thread
// that locked before, whichever thread binds.

namespace {

constexpr DWORD kRangeOffsetHigh = 1;  // the locked byte's offset: 1 << 32
constexpr DWORD kRangeSliceMs = 50;    // the longest the range is waited for under the mutex

// Which thread of this process holds the store's mutex, by serial, and how deep. Written only
// by that thread while it holds the mutex; read by others only to see that they are not it, or,
// once they have the mutex themselves, that the thread of record ended holding it.
std::atomic<DWORD> g_holder{0};
std::atomic<LONG> g_depth{0};

// The range and the file it is taken on. The binding (mapping.cpp) looks at them from another
// thread than the holder's, so each change is made under g_rangeBusy, which is held around one
// call at most and never around a wait.
volatile LONG g_rangeBusy = 0;
HANDLE g_lockFile = nullptr;    // the store's lock file, while a view is bound or a range on it
HANDLE g_lockedFile = nullptr;  // the file whose range is held for the holder
bool g_held = false;            // some thread holds the store's lock, with its range or not

OVERLAPPED LockedRange() {
    OVERLAPPED range = {};
    range.OffsetHigh = kRangeOffsetHigh;
    return range;
}

// Takes the range of `file` if no process holds it, without waiting; under g_rangeBusy. A
// failure other than another holder is taken as a held range, as the mutex alone then guards.
bool TryRange(HANDLE file) {
    OVERLAPPED range = LockedRange();
    return sys::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

// Gives the range back; under g_rangeBusy.
void GiveBackRange() {
    if (!g_lockedFile) return;
    OVERLAPPED range = LockedRange();
    sys::UnlockFileEx(g_lockedFile, 0, 1, 0, &range);
    g_lockedFile = nullptr;
}

// The holder's last level: the range goes (the mutex's levels are the caller's to release).
void LeaveStoreLock() {
    win32::SpinLock hold(g_rangeBusy);
    GiveBackRange();
    g_held = false;
    g_holder.store(0, std::memory_order_relaxed);
    g_depth.store(0, std::memory_order_relaxed);
}

// Whether the thread of serial `self` holds the store's lock.
bool HoldsStoreLock(DWORD self) {
    return g_depth.load(std::memory_order_relaxed) > 0 &&
           g_holder.load(std::memory_order_relaxed) == self;
}

// Ends `levels` levels of the store's lock that the thread of serial `self` holds.
void EndStoreLevels(DWORD self, LONG levels) {
    if (!HoldsStoreLock(self)) return;
    const LONG depth = g_depth.load(std::memory_order_relaxed);
    if (levels < depth) {
        g_depth.store(depth - levels, std::memory_order_relaxed);
        return;
    }
    LeaveStoreLock();
}

// After the mutex is obtained by the thread of serial `self`: the store's level, and at the
// outermost level the range within `milliseconds`; false, the mutex's level still held, when
// the range was not to be had.
bool EnterStoreLevel(DWORD self, DWORD milliseconds) {
    if (HoldsStoreLock(self)) {
        g_depth.store(g_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        {
            win32::SpinLock hold(g_rangeBusy);
            // A range held already is one taken for a holder of record that ended inside
            // without the end of thread below (TerminateThread): it is this process's still,
            // and the new holder takes it over as it is. Without a bound lock file the mutex
            // alone is the lock.
            if (!g_lockedFile && (!g_lockFile || TryRange(g_lockFile))) g_lockedFile = g_lockFile;
            if (g_lockedFile || !g_lockFile) {
                g_held = true;
                g_holder.store(self, std::memory_order_relaxed);
                g_depth.store(1, std::memory_order_relaxed);
                return true;
            }
        }
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(1);
    }
}

// A thread that ends holding the store's lock gives its range back, so that whoever obtains
// the abandoned mutex, in any process or session, can have the range too; and a module that
// is unloaded while locked gives its range back and closes the file, so that a copy loaded
// again never waits on a range its own process holds through the unloaded copy. (The mutex
// stays owned by the thread that locked it until it ends; then it is abandoned.)
void NTAPI ThreadOrModuleEnds(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        const DWORD self = SerialIfAny();
        if (self != 0 && HoldsStoreLock(self)) LeaveStoreLock();
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        {
            win32::SpinLock hold(g_rangeBusy);
            GiveBackRange();
            if (g_lockFile) sys::CloseHandle(g_lockFile);
            g_lockFile = nullptr;
            g_held = false;
            g_holder.store(0, std::memory_order_relaxed);
            g_depth.store(0, std::memory_order_relaxed);
        }
        const DWORD slot = gSerialSlot.exchange(TLS_OUT_OF_INDEXES);
        if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
    }
}

}  // namespace

void StoreLock(StoreLockHandle mutex) {
    WinLock* lock = static_cast<WinLock*>(mutex);
    if (!lock) return;
    const DWORD self = ThreadSerial();
    const Call call(lock, self);
    if (!call.entered()) return;
    for (;;) {
        if (!lock->mutex) return;
        const DWORD waited = sys::WaitForSingleObject(lock->mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
        if (EnterStoreLevel(self, kRangeSliceMs)) break;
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
        if (EnterStoreLevel(self, rest < kRangeSliceMs ? rest : kRangeSliceMs)) break;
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
    const Call call(lock, self);
    if (!call.entered() || !HoldsThrough(lock, self)) return;
    EndStoreLevels(self, 1);
    UnlockLevel(lock);
}

namespace win32 {

bool LockFileBound() {
    win32::SpinLock hold(g_rangeBusy);
    return g_lockFile != nullptr;
}

void BindLockFile(HANDLE file) {
    win32::SpinLock hold(g_rangeBusy);
    g_lockFile = file;
}

void UnbindLockFile() {
    win32::SpinLock hold(g_rangeBusy);
    if (!g_lockFile || g_lockedFile == g_lockFile) return;
    sys::CloseHandle(g_lockFile);
    g_lockFile = nullptr;
}

bool TakeRangeForHolder(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        {
            win32::SpinLock hold(g_rangeBusy);
            // The range belongs to the file's handle, not to a thread: it is taken here for the
            // holder, which gives it back with its last level as if it had taken it itself.
            if (!g_held || g_lockedFile || !g_lockFile) return true;
            if (TryRange(g_lockFile)) {
                g_lockedFile = g_lockFile;
                return true;
            }
        }
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(1);
    }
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
