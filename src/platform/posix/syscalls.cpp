// syscalls.cpp - the POSIX system-call table: its entries, one per call of TUC_POSIX_SYSCALLS
// (syscalls.h), and the calls that tests use to replace them (platform/syscalls.h).
#include "platform/posix/syscalls.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tuc {
namespace platform {
namespace posix {
namespace {

// The fixed-argument forms of the calls that C declares with a variable list. Declared in
// namespace posix, they hide the C ones from the entries below, which name each real call
// unqualified; every other name there finds the C call.
int open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int openat(int directory, const char* path, int flags, mode_t mode) {
    return ::openat(directory, path, flags, mode);
}

int fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}

int fcntl_lock(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}

long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

int membarrier(int command, unsigned flags) {
    return static_cast<int>(::syscall(SYS_membarrier, command, flags, 0));
}

}  // namespace

// Constant-initialised, so the table is whole before any code of the library runs. The
// static_cast makes a listed type that is not the call's own a compile error.
#define TUC_POSIX_SYSCALL_ENTRY(Name, call, Type)                                \
    {#call, reinterpret_cast<syscall::Function>(static_cast<Name##Call>(&call)), \
     reinterpret_cast<syscall::Function>(static_cast<Name##Call>(&call))},
SyscallEntry gSyscalls[sys::kCallCount] = {TUC_POSIX_SYSCALLS(TUC_POSIX_SYSCALL_ENTRY)};
#undef TUC_POSIX_SYSCALL_ENTRY

namespace {

SyscallEntry* Find(const char* name) {
    if (!name) return nullptr;
    for (SyscallEntry& entry : gSyscalls) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace
}  // namespace posix

namespace syscall {

bool Override(const char* name, Function replacement) {
    posix::SyscallEntry* entry = posix::Find(name);
    if (!entry) return false;
    entry->current = replacement ? replacement : entry->real;
    return true;
}

Function Real(const char* name) {
    const posix::SyscallEntry* entry = posix::Find(name);
    return entry ? entry->real : nullptr;
}

void RestoreAll() {
    for (posix::SyscallEntry& entry : posix::gSyscalls) entry.current = entry.real;
}

const char* Next(const char* name) {
    if (!name) return posix::gSyscalls[0].name;
    const posix::SyscallEntry* entry = posix::Find(name);
    if (!entry) return nullptr;
    const posix::SyscallEntry* last = posix::gSyscalls + posix::sys::kCallCount - 1;
    return entry == last ? nullptr : (entry + 1)->name;
}

}  // namespace syscall
}  // namespace platform
}  // namespace tuc
