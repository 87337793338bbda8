// mutex.cpp - the machine's named mutex on Win32.
//
// A Win32 mutex already has every property platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains.
#include <atomic>
#include <cstdio>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {
void EndStoreLevels();
}  // namespace

MutexHandle MutexCreate(const char* name) {
    if (!name) return nullptr;
    win32::ObjectSecurity security;
    if (security.Refused()) return nullptr;
    HANDLE mutex = sys::CreateMutexA(security.Get(), FALSE, name);
    if (!mutex) win32::RecordNameFailure("mutex", name, GetLastError());
    return mutex;
}

bool MutexShare(MutexHandle mutex) {
    return HolderAdd(mutex);
}

void MutexClose(MutexHandle mutex) {
    if (!mutex) return;
    // A closed handle would leave the mutex owned until this thread ends; every level this
    // thread holds goes first. ReleaseMutex fails once this thread owns it no more.
    bool released = false;
    while (sys::ReleaseMutex(mutex)) released = true;
    // Levels of the store's lock go with the range they hold (no more than the mutex's
    // release when this thread held no store lock).
    if (released) EndStoreLevels();
    if (HolderDrop(mutex)) sys::CloseHandle(mutex);
}

// The lock and the unlock of a draw call the system directly, not through the table.
void MutexLock(MutexHandle mutex) {
    if (!mutex) return;
    // WAIT_ABANDONED also means the caller owns it now.
    WaitForSingleObject(mutex, INFINITE);
}

void MutexUnlock(MutexHandle mutex) {
    if (mutex) ReleaseMutex(mutex);
}

bool MutexTryLock(MutexHandle mutex, int milliseconds) {
    if (!mutex) return false;
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD waited = sys::WaitForSingleObject(mutex, wait);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

// ---- The store's lock ------------------------------------------------------------------------
// The session's mutex and, at the outermost level, an exclusive lock on one byte of the store
// file at 4 GiB: beyond any store file, so no reader or writer of the file ever meets it, and
// released by the system when the process that holds it dies.

namespace {

constexpr DWORD kRangeOffsetHigh = 1;  // the locked byte's offset: 1 << 32

// Which thread of this process holds the store's mutex, and how deep. Written only by that
// thread while it holds the mutex; read by others only to see that they are not it.
std::atomic<DWORD> g_holder{0};
LONG g_depth = 0;
HANDLE g_lockedFile = nullptr;  // the handle whose range the holder locked

// The store file, opened while any view is bound to it, and the bound views.
HANDLE g_storeFile = nullptr;
void* g_boundViews[64] = {};  // more live views of the store in one process are refused
volatile LONG g_bindBusy = 0;

OVERLAPPED LockedRange() {
    OVERLAPPED range = {};
    range.OffsetHigh = kRangeOffsetHigh;
    return range;
}

// Ends every level of the store's lock that this thread holds: the range is given back (the
// mutex's levels are the caller's to release).
void EndStoreLevels() {
    if (g_depth == 0 || g_holder.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    g_depth = 0;
    g_holder.store(0, std::memory_order_relaxed);
    if (g_lockedFile) {
        OVERLAPPED range = LockedRange();
        UnlockFileEx(g_lockedFile, 0, 1, 0, &range);
        g_lockedFile = nullptr;
    }
}

}  // namespace

// The wait, the range lock and their releases are the draw's lock: direct calls, not the table.
void StoreLock(MutexHandle mutex) {
    if (!mutex) return;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
    const DWORD self = GetCurrentThreadId();
    if (g_depth > 0 && g_holder.load(std::memory_order_relaxed) != self) {
        // Abandoned by a thread of this process that ended inside: the range it locked is this
        // process's and still held, so the new holder takes it over as it is.
        g_holder.store(self, std::memory_order_relaxed);
        g_depth = 1;
        return;
    }
    if (g_depth++ > 0) return;
    g_holder.store(self, std::memory_order_relaxed);
    g_lockedFile = g_storeFile;
    if (g_lockedFile) {
        OVERLAPPED range = LockedRange();
        LockFileEx(g_lockedFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range);
    }
}

bool StoreTryLock(MutexHandle mutex, int milliseconds) {
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD start = GetTickCount();
    if (!MutexTryLock(mutex, milliseconds)) return false;
    const DWORD self = GetCurrentThreadId();
    if (g_depth > 0 && g_holder.load(std::memory_order_relaxed) != self) {
        // As in StoreLock: the range of a thread of ours that ended inside is still held.
        g_holder.store(self, std::memory_order_relaxed);
        g_depth = 1;
        return true;
    }
    if (g_depth++ > 0) return true;
    g_holder.store(self, std::memory_order_relaxed);
    g_lockedFile = g_storeFile;
    if (!g_lockedFile) return true;
    // The range in what is left of the time: tried, and tried again every millisecond.
    for (;;) {
        OVERLAPPED range = LockedRange();
        if (LockFileEx(g_lockedFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &range) ||
            GetLastError() != ERROR_LOCK_VIOLATION)
            return true;  // any other failure is taken as StoreLock takes it
        if (GetTickCount() - start >= wait) break;
        Sleep(1);
    }
    // The time ran out while another process held the range: nothing stays held.
    g_lockedFile = nullptr;
    g_depth = 0;
    g_holder.store(0, std::memory_order_relaxed);
    ReleaseMutex(mutex);
    return false;
}

void StoreUnlock(MutexHandle mutex) {
    if (!mutex) return;
    if (g_depth == 1) {
        EndStoreLevels();
    } else if (g_depth > 1 && g_holder.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        --g_depth;
    }
    ReleaseMutex(mutex);
}

bool StoreLockBind(void* view, const char* path) {
    if (!view || !path) return false;
    win32::SpinLock lock(g_bindBusy);
    void** free = nullptr;
    bool any = false;
    for (void*& bound : g_boundViews) {
        if (bound == view) return true;
        if (bound) any = true;
        if (!bound && !free) free = &bound;
    }
    if (!free) {
        tuc::RecordFailureReason("opening the store file for its lock", path,
                                 "this process has 64 views of the store already");
        return false;
    }
    if (!any) {
        g_storeFile = FileOpenShared(path);
        if (!g_storeFile) {
            tuc::RecordFailure("opening the store file for its lock", path,
                               static_cast<int>(GetLastError()));
            return false;
        }
    }
    *free = view;
    return true;
}

namespace win32 {

void StoreLockUnbind(void* view) {
    if (!view) return;
    win32::SpinLock lock(g_bindBusy);
    bool any = false;
    bool found = false;
    for (void*& bound : g_boundViews) {
        if (bound == view) {
            bound = nullptr;
            found = true;
        }
        if (bound) any = true;
    }
    // A holder that locks through the handle at this moment (a thread whose object was never
    // initialised) keeps it open; the next first bind opens another.
    if (found && !any && g_storeFile && g_lockedFile != g_storeFile) {
        FileClose(g_storeFile);
        g_storeFile = nullptr;
    }
}

}  // namespace win32

namespace {

volatile LONG gHoldersBusy = 0;

}  // namespace

// A lock that needs no initialisation, held only around a few list operations.
void HoldersLock() {
    while (InterlockedExchange(&gHoldersBusy, 1) != 0) SwitchToThread();
}

void HoldersUnlock() {
    InterlockedExchange(&gHoldersBusy, 0);
}

namespace win32 {

void RecordNameFailure(const char* what, const char* name, DWORD error) {
    char step[64];
    std::snprintf(step, sizeof step, "making the %s", what);
    if (error == ERROR_ACCESS_DENIED) {
        char reason[128];
        std::snprintf(reason, sizeof reason,
                      "a %s of that name has an access list that shuts this account out", what);
        tuc::RecordFailureReason(step, name, reason);
        return;
    }
    if (error != ERROR_INVALID_HANDLE) {
        tuc::RecordFailure(step, name, static_cast<int>(error));
        return;
    }
    // Opening the name as each kind tells which it is: the wrong kind fails with
    // ERROR_INVALID_HANDLE, the right one opens or is denied.
    struct Kind {
        const char* name;
        HANDLE (*open)(const char* name);
    };
    const Kind kinds[] = {
        {"an event", [](const char* n) { return sys::OpenEventA(SYNCHRONIZE, FALSE, n); }},
        {"a semaphore", [](const char* n) { return sys::OpenSemaphoreA(SYNCHRONIZE, FALSE, n); }},
        {"a waitable timer",
         [](const char* n) { return sys::OpenWaitableTimerA(SYNCHRONIZE, FALSE, n); }},
        {"a mutex", [](const char* n) { return sys::OpenMutexA(SYNCHRONIZE, FALSE, n); }},
        {"a file mapping",
         [](const char* n) { return sys::OpenFileMappingA(FILE_MAP_READ, FALSE, n); }},
    };
    const char* taken = "an object of another kind";
    for (const Kind& kind : kinds) {
        HANDLE object = kind.open(name);
        if (object) sys::CloseHandle(object);
        if (object || GetLastError() == ERROR_ACCESS_DENIED) {
            taken = kind.name;
            break;
        }
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "the name is taken by %s", taken);
    tuc::RecordFailureReason(step, name, reason);
}

HANDLE NamedMutexAcquire(const char* name) {
    HANDLE mutex = MutexCreate(name);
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

}  // namespace win32

}  // namespace platform
}  // namespace tuc
