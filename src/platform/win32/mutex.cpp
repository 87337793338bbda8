// mutex.cpp - the machine's named mutex on Win32.
//
// A Win32 mutex already has every property platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains.
#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

MutexHandle MutexCreate(const char* name) {
    if (!name) return nullptr;
    win32::ObjectSecurity security;
    HANDLE mutex = sys::CreateMutexA(security.Get(), FALSE, name);
    if (!mutex) RecordFailure("making the mutex", name, GetLastError());
    return mutex;
}

bool MutexShare(MutexHandle mutex) {
    return HolderAdd(mutex);
}

void MutexClose(MutexHandle mutex) {
    if (!mutex) return;
    // A closed handle would leave the mutex owned until this thread ends; every level this
    // thread holds goes first. ReleaseMutex fails once this thread owns it no more.
    while (sys::ReleaseMutex(mutex)) {
    }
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
