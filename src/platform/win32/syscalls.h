// syscalls.h - the Win32 system-call table, typed: the calls that the Win32 files check.
//
// Each call has one entry (its name, the real call, the pointer in use; syscalls.cpp) and one
// typed function here that calls through the pointer in use; the Win32 files call
// sys::CreateFileA and not CreateFileA, so that a test can make any of them fail
// (platform/syscalls.h). The clock of a draw is not here: it stays direct, in clock.cpp.
#ifndef TUCMANAGER_PLATFORM_WIN32_SYSCALLS_H
#define TUCMANAGER_PLATFORM_WIN32_SYSCALLS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>  // after windows.h, which they need
#include <sddl.h>

#include <utility>

#include "platform/syscalls.h"

namespace tuc {
namespace platform {
namespace win32 {

// Every Win32 call of the layer whose result it checks, in the table's order; the store's lock
// and unlock go through it too, so that a failure of either lock can be made. The clock of a
// draw calls the system directly.
#define TUC_WIN32_SYSCALLS(X)                               \
    X(AddAce)                                               \
    X(CloseHandle)                                          \
    X(ConvertSidToStringSidA)                               \
    X(ConvertStringSecurityDescriptorToSecurityDescriptorA) \
    X(ConvertStringSidToSidA)                               \
    X(CopyFileA)                                            \
    X(CreateFileA)                                          \
    X(CreateFileMappingA)                                   \
    X(CreateMutexA)                                         \
    X(DeleteFileA)                                          \
    X(DuplicateHandle)                                      \
    X(FindClose)                                            \
    X(FindFirstFileA)                                       \
    X(FindNextFileA)                                        \
    X(FlushFileBuffers)                                     \
    X(GetAce)                                               \
    X(GetEnvironmentVariableA)                              \
    X(GetEnvironmentVariableW)                              \
    X(GetFileAttributesA)                                   \
    X(GetFullPathNameW)                                     \
    X(GetModuleFileNameW)                                   \
    X(GetModuleHandleA)                                     \
    X(GetPrivateProfileStringA)                             \
    X(GetProcAddress)                                       \
    X(GetSecurityInfo)                                      \
    X(GetSystemDirectoryA)                                  \
    X(GetTokenInformation)                                  \
    X(GetWindowsDirectoryA)                                 \
    X(GetWindowsDirectoryW)                                 \
    X(HeapAlloc)                                            \
    X(InitializeAcl)                                        \
    X(InitializeSecurityDescriptor)                         \
    X(LCMapStringW)                                         \
    X(LockFileEx)                                           \
    X(MapViewOfFile)                                        \
    X(MoveFileExA)                                          \
    X(MultiByteToWideChar)                                  \
    X(OpenEventA)                                           \
    X(OpenFileMappingA)                                     \
    X(OpenMutexA)                                           \
    X(OpenProcess)                                          \
    X(OpenProcessToken)                                     \
    X(OpenSemaphoreA)                                       \
    X(OpenWaitableTimerA)                                   \
    X(QueryDosDeviceW)                                      \
    X(ReadFile)                                             \
    X(ReleaseMutex)                                         \
    X(SetEndOfFile)                                         \
    X(SetFileAttributesA)                                   \
    X(SetFilePointer)                                       \
    X(SetSecurityDescriptorControl)                         \
    X(SetSecurityDescriptorDacl)                            \
    X(TlsAlloc)                                             \
    X(TlsSetValue)                                          \
    X(UnlockFileEx)                                         \
    X(UnmapViewOfFile)                                      \
    X(VirtualQuery)                                         \
    X(WaitForSingleObject)                                  \
    X(WideCharToMultiByte)                                  \
    X(WritePrivateProfileStringA)                           \
    X(WriteFile)

namespace sys {

enum Call : int {
#define TUC_WIN32_SYSCALL_INDEX(name) k##name,
    TUC_WIN32_SYSCALLS(TUC_WIN32_SYSCALL_INDEX)
#undef TUC_WIN32_SYSCALL_INDEX
        kCallCount
};

// The function in use for `call`: the real one unless a test has replaced it.
syscall::Function InUse(Call call);

// sys::CreateFileA(...) and so on: each call of the table under its own name and type.
#define TUC_WIN32_SYSCALL_ACCESSOR(name)                                                         \
    template <typename... Args>                                                                  \
    inline auto name(Args&&... args) {                                                           \
        return reinterpret_cast<decltype(&::name)>(InUse(k##name))(std::forward<Args>(args)...); \
    }
TUC_WIN32_SYSCALLS(TUC_WIN32_SYSCALL_ACCESSOR)
#undef TUC_WIN32_SYSCALL_ACCESSOR

}  // namespace sys

}  // namespace win32
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_WIN32_SYSCALLS_H
