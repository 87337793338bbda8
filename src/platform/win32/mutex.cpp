// mutex.cpp - the machine's named mutex on Win32.
//
// A Win32 mutex already has every property platform.h asks for: shared by name, recursive for
// its owning thread, ReleaseMutex by another thread fails, and an owner that ends without
// releasing it leaves it abandoned, which the next wait obtains.
#include <cstdio>

#include "common/last_error.h"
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
    HANDLE mutex = sys::CreateMutexA(security.Get(), FALSE, name);
    if (!mutex) win32::RecordNameFailure("mutex", name, GetLastError());
    return mutex;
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
