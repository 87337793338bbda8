// mutex.cpp - the machine's named mutex on Win32.
//
// A Win32 mutex already has every property platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains.
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

MutexHandle MutexCreate(const char* name) {
    if (!name) return nullptr;
    win32::ObjectSecurity security;
    if (security.Refused()) return nullptr;
    return sys::CreateMutexA(security.Get(), FALSE, name);
}

void MutexClose(MutexHandle mutex) {
    if (mutex) sys::CloseHandle(mutex);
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

namespace win32 {

HANDLE NamedMutexAcquire(const char* name) {
    HANDLE mutex = MutexCreate(name);
    if (!mutex) return nullptr;
    const DWORD waited = sys::WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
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
