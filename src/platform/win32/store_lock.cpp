// store_lock.cpp - the store's lock across sessions: its lock file, range, binding, thread end.
//
// The named mutex of each object (lock_handles.cpp) is per session, while the store file is one
// per machine. At its outermost level the store's lock therefore also takes an exclusive lock on
// one byte at 4 GiB of the store's lock file: a file beside the store that only the accounts that
// may write the store can open (LockFileSecurity), so that a reader of the store cannot take the
// range; the system releases it when the process that holds it dies. The range is only ever
// waited for in slices: a holder that cannot have it within one lets the mutex go and waits for
// both again, so that no wait on the range under the session's mutex is unbounded. The lock file
// is opened as the first view of the store is bound (StoreMap, mapping.cpp) and closed with the
// last; the binding takes the range for a thread that locked before, whichever thread binds.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/last_error.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

constexpr DWORD kRangeOffsetHigh = 1;  // the locked byte's offset: 1 << 32

// Which thread of this process holds the store's lock, by serial, and how deep. Written only
// by that thread while it holds the session's mutex; read by others only to see that they are
// not it, or, once they have the mutex themselves, that the thread of record ended holding it.
std::atomic<DWORD> gHolder{0};
std::atomic<LONG> gDepth{0};

// The range and the file it is taken on. The binding looks at them from another thread than
// the holder's, so each change is made under gRangeBusy, which is held around one call at
// most and never around a wait.
volatile LONG gRangeBusy = 0;
HANDLE gLockFile = nullptr;    // the store's lock file, while a view is bound or a range on it
HANDLE gLockedFile = nullptr;  // the file whose range is held for the holder
bool gHeld = false;            // some thread holds the store's lock, with its range or not

OVERLAPPED LockedRange() {
    OVERLAPPED range = {};
    range.OffsetHigh = kRangeOffsetHigh;
    return range;
}

// Takes the range of `file` if no process holds it, without waiting; under gRangeBusy. A
// failure other than another holder is taken as a held range, as the mutex alone then guards.
bool TryRange(HANDLE file) {
    OVERLAPPED range = LockedRange();
    return sys::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &range) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

// Gives the range back; under gRangeBusy.
void GiveBackRange() {
    if (!gLockedFile) return;
    OVERLAPPED range = LockedRange();
    sys::UnlockFileEx(gLockedFile, 0, 1, 0, &range);
    gLockedFile = nullptr;
}

// Forgets the holder; under gRangeBusy.
void ForgetHolder() {
    gHeld = false;
    gHolder.store(0, std::memory_order_relaxed);
    gDepth.store(0, std::memory_order_relaxed);
}

// The holder's last level: the range goes (the mutex's levels are the caller's to release).
void LeaveStoreLock() {
    win32::SpinLock hold(gRangeBusy);
    GiveBackRange();
    ForgetHolder();
}

// Whether the thread of serial `self` holds the store's lock.
bool HoldsStoreLock(DWORD self) {
    return gDepth.load(std::memory_order_relaxed) > 0 &&
           gHolder.load(std::memory_order_relaxed) == self;
}

}  // namespace

// ---- The levels of the holder ------------------------------------------------------------

namespace win32 {

bool EnterStoreLevel(DWORD self, DWORD milliseconds) {
    if (HoldsStoreLock(self)) {
        gDepth.store(gDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        {
            win32::SpinLock hold(gRangeBusy);
            // A range held already is one taken for a holder of record that ended inside
            // without the end of thread below (TerminateThread): it is this process's still,
            // and the new holder takes it over as it is. Without a bound lock file the mutex
            // alone is the lock.
            if (!gLockedFile && (!gLockFile || TryRange(gLockFile))) gLockedFile = gLockFile;
            if (gLockedFile || !gLockFile) {
                gHeld = true;
                gHolder.store(self, std::memory_order_relaxed);
                gDepth.store(1, std::memory_order_relaxed);
                return true;
            }
        }
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(1);
    }
}

void EndStoreLevels(DWORD self, LONG levels) {
    if (!HoldsStoreLock(self)) return;
    const LONG depth = gDepth.load(std::memory_order_relaxed);
    if (levels < depth) {
        gDepth.store(depth - levels, std::memory_order_relaxed);
        return;
    }
    LeaveStoreLock();
}

}  // namespace win32

// ---- The binding of the views --------------------------------------------------------------
// The lock file is opened with the first view bound and closed with the last; a holder whose
// range is on it at that moment (a thread whose object was never initialised) keeps it open,
// and the next first binding uses it again.

namespace {

constexpr char kLockFileName[] = "wevtucinfo.lock";
constexpr DWORD kBindRangeMs = 10000;  // the longest init waits for it under a Lock before init

void* gBoundViews[64] = {};  // more live views of the store in one process are refused
volatile LONG gBindBusy = 0;

// The path of the store's lock file, beside the store file `storePath`, into `out`; false when
// it does not fit.
bool LockFilePath(const char* storePath, char (&out)[MAX_PATH]) {
    std::size_t directory = 0;  // the length up to the last separator, kept
    for (std::size_t i = 0; storePath[i]; ++i) {
        if (storePath[i] == '\\' || storePath[i] == '/') directory = i + 1;
    }
    if (directory + sizeof kLockFileName > sizeof out) return false;
    std::memcpy(out, storePath, directory);
    std::memcpy(out + directory, kLockFileName, sizeof kLockFileName);
    return true;
}

// Opens the store's lock file for writing, as only an account that may write the store can;
// a missing one is made with the access list that LockFileSecurity draws from the store
// file's. Null, the failure recorded, when it cannot be opened or made.
HANDLE OpenLockFile(const char* storePath) {
    char path[MAX_PATH];
    if (!LockFilePath(storePath, path)) {
        tuc::RecordFailureReason("opening the store's lock file", storePath,
                                 "the lock file's path beside it is longer than 259 bytes");
        return nullptr;
    }
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A second round opens what another process made between the two calls of the first.
    for (int round = 0; round < 2; ++round) {
        HANDLE file = sys::CreateFileA(path, kAccess, kSharing, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            tuc::RecordFailure("opening the store's lock file for writing", path,
                               static_cast<int>(error));
            return nullptr;
        }
        HANDLE store = sys::CreateFileA(storePath, READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (store == INVALID_HANDLE_VALUE) {
            tuc::RecordFailure("reading the store file's access list", storePath,
                               static_cast<int>(GetLastError()));
            return nullptr;
        }
        win32::LockFileSecurity security(store, storePath);
        sys::CloseHandle(store);
        if (security.Refused()) return nullptr;
        file = sys::CreateFileA(path, kAccess, kSharing, security.Get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS || round > 0) {
            tuc::RecordFailure("making the store's lock file", path, static_cast<int>(error));
            return nullptr;
        }
    }
    return nullptr;
}

// Whether the store's lock file of this process is open.
bool LockFileOpen() {
    win32::SpinLock hold(gRangeBusy);
    return gLockFile != nullptr;
}

// Hands the store's lock file, just opened, to the store's lock; for a caller that found none.
void KeepLockFile(HANDLE file) {
    win32::SpinLock hold(gRangeBusy);
    gLockFile = file;
}

// Closes the store's lock file, as its last view is released; one that a holder's range is on
// stays open for that holder, and serves the next binding.
void CloseLockFile() {
    win32::SpinLock hold(gRangeBusy);
    if (!gLockFile || gLockedFile == gLockFile) return;
    sys::CloseHandle(gLockFile);
    gLockFile = nullptr;
}

// For a thread that holds the store's lock without the range (it locked before any view was
// bound), whichever thread it is: takes the range of the open lock file on its behalf, as a
// range belongs to the file's handle, trying for at most `milliseconds`; its last unlock gives
// it back. False when another process held it throughout; true, doing nothing, when no thread
// holds the lock without the range.
bool TakeRangeForHolder(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        {
            win32::SpinLock hold(gRangeBusy);
            // The range is taken here for the holder, which gives it back with its last level
            // as if it had taken it itself.
            if (!gHeld || gLockedFile || !gLockFile) return true;
            if (TryRange(gLockFile)) {
                gLockedFile = gLockFile;
                return true;
            }
        }
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(1);
    }
}

}  // namespace

namespace win32 {

bool BindView(void* view, const char* storePath) {
    win32::SpinLock lock(gBindBusy);
    void** free = nullptr;
    bool any = false;
    for (void*& bound : gBoundViews) {
        if (bound == view) return true;
        if (bound) any = true;
        if (!bound && !free) free = &bound;
    }
    if (!free) {
        tuc::RecordFailureReason("binding the view to the store's lock", storePath,
                                 "this process has 64 views of the store already");
        return false;
    }
    if (!any && !LockFileOpen()) {
        HANDLE file = OpenLockFile(storePath);
        if (!file) return false;
        KeepLockFile(file);
    }
    // A thread that took the lock before any view was bound holds the mutex without the range:
    // the range is taken for it now, so that what it draws from here on is guarded in every
    // session.
    if (!TakeRangeForHolder(kBindRangeMs)) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "a thread of this process holds the lock, and a process of another "
                      "session held the store's lock for %u s meanwhile; try again",
                      static_cast<unsigned>(kBindRangeMs / 1000));
        tuc::RecordFailureReason("taking the store's lock", storePath, reason);
        if (!any) CloseLockFile();
        return false;
    }
    *free = view;
    return true;
}

void UnbindView(void* view) {
    win32::SpinLock lock(gBindBusy);
    bool any = false;
    bool found = false;
    for (void*& bound : gBoundViews) {
        if (bound == view) {
            bound = nullptr;
            found = true;
        }
        if (bound) any = true;
    }
    if (found && !any) CloseLockFile();
}

}  // namespace win32

// ---- The end of a thread or of this module ----------------------------------------------------

namespace {

// A thread that ends holding the store's lock gives its range back, so that whoever obtains
// the abandoned mutex, in any process or session, can have the range too; and a module that
// is unloaded while locked gives its range back and closes the file, so that a copy loaded
// again never waits on a range its own process holds through the unloaded copy. (The mutex
// stays owned by the thread that locked it until it ends; then it is abandoned.)
void NTAPI ThreadOrModuleEnds(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        const DWORD self = win32::ThreadSerialIfAny();
        if (self != 0 && HoldsStoreLock(self)) LeaveStoreLock();
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        {
            win32::SpinLock hold(gRangeBusy);
            GiveBackRange();
            if (gLockFile) sys::CloseHandle(gLockFile);
            gLockFile = nullptr;
            ForgetHolder();
        }
        win32::SerialSlotFree();
    }
}

}  // namespace

}  // namespace platform
}  // namespace tuc

// Run at the end of a thread or of this module, for every image the library is linked into (an
// executable or the DLL): a TLS callback, which the C runtime's TLS directory lists.
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tuc_thread_or_module_ends =
    tuc::platform::ThreadOrModuleEnds;
// Referenced so that the linker keeps the runtime's TLS directory, which calls the above.
__attribute__((used)) const void* const tuc_tls_directory = &_tls_used;
}
