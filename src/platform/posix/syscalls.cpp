// syscalls.cpp - the POSIX system-call table: its entries and the calls that tests use to
// replace them (platform/syscalls.h).
#include "platform/posix/syscalls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tuc {
namespace platform {
namespace posix {
namespace {

// open, openat and fcntl take a variable argument list; the table holds them with fixed ones.
int RealOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int RealOpenat(int directory, const char* path, int flags, mode_t mode) {
    return ::openat(directory, path, flags, mode);
}

int RealFcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}

}  // namespace

// Constant-initialised, so the table is whole before any code of the library runs.
#define TUC_SYSCALL(entry, name, real)                                     \
    SyscallEntry entry = {name, reinterpret_cast<syscall::Function>(real), \
                          reinterpret_cast<syscall::Function>(real)}

TUC_SYSCALL(gOpen, "open", &RealOpen);
TUC_SYSCALL(gOpenat, "openat", &RealOpenat);
TUC_SYSCALL(gClose, "close", &::close);
TUC_SYSCALL(gRead, "read", &::read);
TUC_SYSCALL(gWrite, "write", &::write);
TUC_SYSCALL(gPread, "pread", &::pread);
TUC_SYSCALL(gPwrite, "pwrite", &::pwrite);
TUC_SYSCALL(gLseek, "lseek", &::lseek);
TUC_SYSCALL(gFsync, "fsync", &::fsync);
TUC_SYSCALL(gFdatasync, "fdatasync", &::fdatasync);
TUC_SYSCALL(gFtruncate, "ftruncate", &::ftruncate);
TUC_SYSCALL(gFallocate, "posix_fallocate", &::posix_fallocate);
TUC_SYSCALL(gFstat, "fstat", &::fstat);
TUC_SYSCALL(gStat, "stat", &::stat);
TUC_SYSCALL(gLstat, "lstat", &::lstat);
TUC_SYSCALL(gFstatat, "fstatat", &::fstatat);
TUC_SYSCALL(gFcntl, "fcntl", &RealFcntl);
TUC_SYSCALL(gFlock, "flock", &::flock);
TUC_SYSCALL(gFchmod, "fchmod", &::fchmod);
TUC_SYSCALL(gFchown, "fchown", &::fchown);
TUC_SYSCALL(gMkstemp, "mkstemp", &::mkstemp);
TUC_SYSCALL(gRename, "rename", &::rename);
TUC_SYSCALL(gRenameat, "renameat", &::renameat);
TUC_SYSCALL(gLink, "link", &::link);
TUC_SYSCALL(gLinkat, "linkat", &::linkat);
TUC_SYSCALL(gUnlink, "unlink", &::unlink);
TUC_SYSCALL(gUnlinkat, "unlinkat", &::unlinkat);
TUC_SYSCALL(gMkdir, "mkdir", &::mkdir);
TUC_SYSCALL(gMkdtemp, "mkdtemp", &::mkdtemp);
TUC_SYSCALL(gRenameat2, "renameat2", &::renameat2);
TUC_SYSCALL(gRmdir, "rmdir", &::rmdir);
TUC_SYSCALL(gOpendir, "opendir", &::opendir);
TUC_SYSCALL(gFdopendir, "fdopendir", &::fdopendir);
TUC_SYSCALL(gReaddir, "readdir", &::readdir);
TUC_SYSCALL(gClosedir, "closedir", &::closedir);
TUC_SYSCALL(gReadlink, "readlink", &::readlink);
TUC_SYSCALL(gReadlinkat, "readlinkat", &::readlinkat);
TUC_SYSCALL(gRealpath, "realpath", &::realpath);
TUC_SYSCALL(gMmap, "mmap", &::mmap);
TUC_SYSCALL(gMunmap, "munmap", &::munmap);
TUC_SYSCALL(gGeteuid, "geteuid", &::geteuid);
TUC_SYSCALL(gGetgrnam_r, "getgrnam_r", &::getgrnam_r);
TUC_SYSCALL(gGetgrgid_r, "getgrgid_r", &::getgrgid_r);
TUC_SYSCALL(gGetenv, "getenv", &::getenv);
TUC_SYSCALL(gMutexattrInit, "pthread_mutexattr_init", &::pthread_mutexattr_init);
TUC_SYSCALL(gMutexattrSetpshared, "pthread_mutexattr_setpshared", &::pthread_mutexattr_setpshared);
TUC_SYSCALL(gMutexattrSettype, "pthread_mutexattr_settype", &::pthread_mutexattr_settype);
TUC_SYSCALL(gMutexattrSetrobust, "pthread_mutexattr_setrobust", &::pthread_mutexattr_setrobust);
TUC_SYSCALL(gMutexattrDestroy, "pthread_mutexattr_destroy", &::pthread_mutexattr_destroy);
TUC_SYSCALL(gMutexInit, "pthread_mutex_init", &::pthread_mutex_init);
TUC_SYSCALL(gMutexTrylock, "pthread_mutex_trylock", &::pthread_mutex_trylock);
TUC_SYSCALL(gMutexUnlock, "pthread_mutex_unlock", &::pthread_mutex_unlock);
TUC_SYSCALL(gMutexTimedlock, "pthread_mutex_timedlock", &::pthread_mutex_timedlock);
TUC_SYSCALL(gMutexConsistent, "pthread_mutex_consistent", &::pthread_mutex_consistent);
TUC_SYSCALL(gClockGettime, "clock_gettime", &::clock_gettime);
TUC_SYSCALL(gNanosleep, "nanosleep", &::nanosleep);

#undef TUC_SYSCALL

namespace {

SyscallEntry* const kTable[] = {
    &gOpen,
    &gOpenat,
    &gClose,
    &gRead,
    &gWrite,
    &gPread,
    &gPwrite,
    &gLseek,
    &gFsync,
    &gFdatasync,
    &gFtruncate,
    &gFallocate,
    &gFstat,
    &gStat,
    &gLstat,
    &gFstatat,
    &gFcntl,
    &gFlock,
    &gFchmod,
    &gFchown,
    &gMkstemp,
    &gRename,
    &gRenameat,
    &gLink,
    &gLinkat,
    &gUnlink,
    &gUnlinkat,
    &gMkdir,
    &gMkdtemp,
    &gRenameat2,
    &gRmdir,
    &gOpendir,
    &gFdopendir,
    &gReaddir,
    &gClosedir,
    &gReadlink,
    &gReadlinkat,
    &gRealpath,
    &gMmap,
    &gMunmap,
    &gGeteuid,
    &gGetgrnam_r,
    &gGetgrgid_r,
    &gGetenv,
    &gMutexattrInit,
    &gMutexattrSetpshared,
    &gMutexattrSettype,
    &gMutexattrSetrobust,
    &gMutexattrDestroy,
    &gMutexInit,
    &gMutexTrylock,
    &gMutexUnlock,
    &gMutexTimedlock,
    &gMutexConsistent,
    &gClockGettime,
    &gNanosleep,
};

SyscallEntry* Find(const char* name) {
    if (!name) return nullptr;
    for (SyscallEntry* entry : kTable) {
        if (std::strcmp(entry->name, name) == 0) return entry;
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
    for (posix::SyscallEntry* entry : posix::kTable) entry->current = entry->real;
}

const char* Next(const char* name) {
    if (!name) return posix::kTable[0]->name;
    const std::size_t count = sizeof posix::kTable / sizeof posix::kTable[0];
    for (std::size_t k = 0; k + 1 < count; ++k) {
        if (std::strcmp(posix::kTable[k]->name, name) == 0) return posix::kTable[k + 1]->name;
    }
    return nullptr;
}

}  // namespace syscall
}  // namespace platform
}  // namespace tuc
