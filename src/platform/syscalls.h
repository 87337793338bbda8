// syscalls.h - the table through which the platform layer reaches the operating system.
//
// Every system call that the platform files make goes through one table of function pointers
// per platform (posix/syscalls.cpp, win32/syscalls.cpp): an entry has the call's name, the
// real call, and the pointer in use. Tests replace one entry to make a chosen call fail or
// fall short and check how the layer copes, without mocking the rest of the system. The
// clock, the lock and the unlock of a draw are the only calls outside the table: they stay
// direct and inline.
//
// Nothing here is for the store or the settings code; only the platform files and tests use it.
#ifndef TUCMANAGER_PLATFORM_SYSCALLS_H
#define TUCMANAGER_PLATFORM_SYSCALLS_H

namespace tuc {
namespace platform {
namespace syscall {

// A system call of the table, as an untyped pointer; callers cast it to the call's own type.
using Function = void (*)();

// Puts `replacement` in place of the call `name`; a null replacement restores the real call.
// False, changing nothing, when the table has no call of that name. Not thread-safe: set it
// before the calls that it should affect start.
bool Override(const char* name, Function replacement);

// The real call `name`, whatever overrides it; null for an unknown name. A replacement uses it
// to pass calls through.
Function Real(const char* name);

// Restores every real call.
void RestoreAll();

// The name of the entry after `name` (the first entry for a null name); null after the last
// and for a name that the table does not have.
const char* Next(const char* name);

}  // namespace syscall
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_SYSCALLS_H
