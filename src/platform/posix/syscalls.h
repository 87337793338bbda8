// syscalls.h - the POSIX system-call table, typed: the calls that the POSIX files make.
//
// Each call has one entry (its name, the real call, the pointer in use) and one typed function
// here that calls through the pointer in use; the POSIX files call sys::Open and not open, so
// that a test can make any of them fail (platform/syscalls.h). The clock, the lock and the
// unlock of a draw are not here: they stay direct, in clock.h and mutex.h.
#ifndef TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H
#define TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H

#include <cstddef>

#include <dirent.h>
#include <grp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "platform/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

struct SyscallEntry {
    const char* name;
    syscall::Function real;
    syscall::Function current;  // the real call unless a test has replaced it
};

// The type of each call as the table holds it, which a replacement must have: the name of its
// typed function below and "Call" (open: OpenCall, pthread_mutex_init: MutexInitCall). open
// and fcntl take fixed arguments.
using OpenCall = int (*)(const char*, int, mode_t);
using OpenatCall = int (*)(int, const char*, int, mode_t);
using CloseCall = int (*)(int);
using ReadCall = ssize_t (*)(int, void*, std::size_t);
using WriteCall = ssize_t (*)(int, const void*, std::size_t);
using PreadCall = ssize_t (*)(int, void*, std::size_t, off_t);
using PwriteCall = ssize_t (*)(int, const void*, std::size_t, off_t);
using LseekCall = off_t (*)(int, off_t, int);
using FsyncCall = int (*)(int);
using FdatasyncCall = int (*)(int);
using FtruncateCall = int (*)(int, off_t);
using FallocateCall = int (*)(int, off_t, off_t);
using FstatCall = int (*)(int, struct stat*);
using StatCall = int (*)(const char*, struct stat*);
using LstatCall = int (*)(const char*, struct stat*);
using FstatatCall = int (*)(int, const char*, struct stat*, int);
using FcntlCall = int (*)(int, int, int);
using FlockCall = int (*)(int, int);
using FchmodCall = int (*)(int, mode_t);
using FchownCall = int (*)(int, uid_t, gid_t);
using MkstempCall = int (*)(char*);
using RenameCall = int (*)(const char*, const char*);
using RenameatCall = int (*)(int, const char*, int, const char*);
using LinkCall = int (*)(const char*, const char*);
using LinkatCall = int (*)(int, const char*, int, const char*, int);
using UnlinkCall = int (*)(const char*);
using UnlinkatCall = int (*)(int, const char*, int);
using MkdirCall = int (*)(const char*, mode_t);
using MkdtempCall = char* (*)(char*);
using Renameat2Call = int (*)(int, const char*, int, const char*, unsigned);
using RmdirCall = int (*)(const char*);
using OpendirCall = DIR* (*)(const char*);
using FdopendirCall = DIR* (*)(int);
using ReaddirCall = struct dirent* (*)(DIR*);
using ClosedirCall = int (*)(DIR*);
using ReadlinkCall = ssize_t (*)(const char*, char*, std::size_t);
using ReadlinkatCall = ssize_t (*)(int, const char*, char*, std::size_t);
using RealpathCall = char* (*)(const char*, char*);
using MmapCall = void* (*)(void*, std::size_t, int, int, int, off_t);
using MunmapCall = int (*)(void*, std::size_t);
using GeteuidCall = uid_t (*)();
using Getgrnam_rCall = int (*)(const char*, struct group*, char*, std::size_t, struct group**);
using Getgrgid_rCall = int (*)(gid_t, struct group*, char*, std::size_t, struct group**);
using GetenvCall = char* (*)(const char*);
using MutexattrInitCall = int (*)(pthread_mutexattr_t*);
using MutexattrSetpsharedCall = int (*)(pthread_mutexattr_t*, int);
using MutexattrSettypeCall = int (*)(pthread_mutexattr_t*, int);
using MutexattrSetrobustCall = int (*)(pthread_mutexattr_t*, int);
using MutexattrDestroyCall = int (*)(pthread_mutexattr_t*);
using MutexInitCall = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
using MutexTrylockCall = int (*)(pthread_mutex_t*);
using MutexUnlockCall = int (*)(pthread_mutex_t*);
using MutexTimedlockCall = int (*)(pthread_mutex_t*, const struct timespec*);
using MutexConsistentCall = int (*)(pthread_mutex_t*);
using ClockGettimeCall = int (*)(clockid_t, struct timespec*);
using NanosleepCall = int (*)(const struct timespec*, struct timespec*);

// The entries, defined in syscalls.cpp.
extern SyscallEntry gOpen;
extern SyscallEntry gOpenat;
extern SyscallEntry gClose;
extern SyscallEntry gRead;
extern SyscallEntry gWrite;
extern SyscallEntry gPread;
extern SyscallEntry gPwrite;
extern SyscallEntry gLseek;
extern SyscallEntry gFsync;
extern SyscallEntry gFdatasync;
extern SyscallEntry gFtruncate;
extern SyscallEntry gFallocate;
extern SyscallEntry gFstat;
extern SyscallEntry gStat;
extern SyscallEntry gLstat;
extern SyscallEntry gFstatat;
extern SyscallEntry gFcntl;
extern SyscallEntry gFlock;
extern SyscallEntry gFchmod;
extern SyscallEntry gFchown;
extern SyscallEntry gMkstemp;
extern SyscallEntry gRename;
extern SyscallEntry gRenameat;
extern SyscallEntry gLink;
extern SyscallEntry gLinkat;
extern SyscallEntry gUnlink;
extern SyscallEntry gUnlinkat;
extern SyscallEntry gMkdir;
extern SyscallEntry gMkdtemp;
extern SyscallEntry gRenameat2;
extern SyscallEntry gRmdir;
extern SyscallEntry gOpendir;
extern SyscallEntry gFdopendir;
extern SyscallEntry gReaddir;
extern SyscallEntry gClosedir;
extern SyscallEntry gReadlink;
extern SyscallEntry gReadlinkat;
extern SyscallEntry gRealpath;
extern SyscallEntry gMmap;
extern SyscallEntry gMunmap;
extern SyscallEntry gGeteuid;
extern SyscallEntry gGetgrnam_r;
extern SyscallEntry gGetgrgid_r;
extern SyscallEntry gGetenv;
extern SyscallEntry gMutexattrInit;
extern SyscallEntry gMutexattrSetpshared;
extern SyscallEntry gMutexattrSettype;
extern SyscallEntry gMutexattrSetrobust;
extern SyscallEntry gMutexattrDestroy;
extern SyscallEntry gMutexInit;
extern SyscallEntry gMutexTrylock;
extern SyscallEntry gMutexUnlock;
extern SyscallEntry gMutexTimedlock;
extern SyscallEntry gMutexConsistent;
extern SyscallEntry gClockGettime;
extern SyscallEntry gNanosleep;

namespace sys {

inline int Open(const char* path, int flags, mode_t mode = 0) {
    return reinterpret_cast<OpenCall>(gOpen.current)(path, flags, mode);
}
// openat takes fixed arguments, as open does.
inline int Openat(int directory, const char* path, int flags, mode_t mode = 0) {
    return reinterpret_cast<OpenatCall>(gOpenat.current)(directory, path, flags, mode);
}
inline int Close(int fd) {
    return reinterpret_cast<CloseCall>(gClose.current)(fd);
}
inline ssize_t Read(int fd, void* buffer, std::size_t size) {
    return reinterpret_cast<ReadCall>(gRead.current)(fd, buffer, size);
}
inline ssize_t Write(int fd, const void* data, std::size_t size) {
    return reinterpret_cast<WriteCall>(gWrite.current)(fd, data, size);
}
inline ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return reinterpret_cast<PreadCall>(gPread.current)(fd, buffer, size, offset);
}
inline ssize_t Pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return reinterpret_cast<PwriteCall>(gPwrite.current)(fd, data, size, offset);
}
inline off_t Lseek(int fd, off_t offset, int whence) {
    return reinterpret_cast<LseekCall>(gLseek.current)(fd, offset, whence);
}
inline int Fsync(int fd) {
    return reinterpret_cast<FsyncCall>(gFsync.current)(fd);
}
inline int Fdatasync(int fd) {
    return reinterpret_cast<FdatasyncCall>(gFdatasync.current)(fd);
}
inline int Ftruncate(int fd, off_t length) {
    return reinterpret_cast<FtruncateCall>(gFtruncate.current)(fd, length);
}
// posix_fallocate: 0 or the error number (it does not set errno).
inline int Fallocate(int fd, off_t offset, off_t length) {
    return reinterpret_cast<FallocateCall>(gFallocate.current)(fd, offset, length);
}
inline int Fstat(int fd, struct stat* st) {
    return reinterpret_cast<FstatCall>(gFstat.current)(fd, st);
}
inline int Stat(const char* path, struct stat* st) {
    return reinterpret_cast<StatCall>(gStat.current)(path, st);
}
inline int Lstat(const char* path, struct stat* st) {
    return reinterpret_cast<LstatCall>(gLstat.current)(path, st);
}
inline int Fstatat(int directory, const char* path, struct stat* st, int flags) {
    return reinterpret_cast<FstatatCall>(gFstatat.current)(directory, path, st, flags);
}
inline int Fcntl(int fd, int command, int argument) {
    return reinterpret_cast<FcntlCall>(gFcntl.current)(fd, command, argument);
}
inline int Flock(int fd, int operation) {
    return reinterpret_cast<FlockCall>(gFlock.current)(fd, operation);
}
inline int Fchmod(int fd, mode_t mode) {
    return reinterpret_cast<FchmodCall>(gFchmod.current)(fd, mode);
}
inline int Fchown(int fd, uid_t owner, gid_t group) {
    return reinterpret_cast<FchownCall>(gFchown.current)(fd, owner, group);
}
inline int Mkstemp(char* pattern) {
    return reinterpret_cast<MkstempCall>(gMkstemp.current)(pattern);
}
inline int Rename(const char* from, const char* to) {
    return reinterpret_cast<RenameCall>(gRename.current)(from, to);
}
inline int Renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return reinterpret_cast<RenameatCall>(gRenameat.current)(fromDirectory, from, toDirectory, to);
}
inline int Link(const char* from, const char* to) {
    return reinterpret_cast<LinkCall>(gLink.current)(from, to);
}
inline int Linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    return reinterpret_cast<LinkatCall>(gLinkat.current)(fromDirectory, from, toDirectory, to,
                                                         flags);
}
inline int Unlink(const char* path) {
    return reinterpret_cast<UnlinkCall>(gUnlink.current)(path);
}
inline int Unlinkat(int directory, const char* path, int flags) {
    return reinterpret_cast<UnlinkatCall>(gUnlinkat.current)(directory, path, flags);
}
inline int Mkdir(const char* path, mode_t mode) {
    return reinterpret_cast<MkdirCall>(gMkdir.current)(path, mode);
}
inline char* Mkdtemp(char* pattern) {
    return reinterpret_cast<MkdtempCall>(gMkdtemp.current)(pattern);
}
// Linux's rename with flags (RENAME_NOREPLACE: never over an existing name).
inline int Renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                     unsigned flags) {
    return reinterpret_cast<Renameat2Call>(gRenameat2.current)(fromDirectory, from, toDirectory, to,
                                                               flags);
}
inline int Rmdir(const char* path) {
    return reinterpret_cast<RmdirCall>(gRmdir.current)(path);
}
inline DIR* Opendir(const char* path) {
    return reinterpret_cast<OpendirCall>(gOpendir.current)(path);
}
// Takes `fd` over: Closedir closes it.
inline DIR* Fdopendir(int fd) {
    return reinterpret_cast<FdopendirCall>(gFdopendir.current)(fd);
}
inline struct dirent* Readdir(DIR* directory) {
    return reinterpret_cast<ReaddirCall>(gReaddir.current)(directory);
}
inline int Closedir(DIR* directory) {
    return reinterpret_cast<ClosedirCall>(gClosedir.current)(directory);
}
inline ssize_t Readlink(const char* path, char* buffer, std::size_t size) {
    return reinterpret_cast<ReadlinkCall>(gReadlink.current)(path, buffer, size);
}
inline ssize_t Readlinkat(int directory, const char* path, char* buffer, std::size_t size) {
    return reinterpret_cast<ReadlinkatCall>(gReadlinkat.current)(directory, path, buffer, size);
}
inline char* Realpath(const char* path, char* resolved) {
    return reinterpret_cast<RealpathCall>(gRealpath.current)(path, resolved);
}
inline void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
                  off_t offset) {
    return reinterpret_cast<MmapCall>(gMmap.current)(address, length, protection, flags, fd,
                                                     offset);
}
inline int Munmap(void* address, std::size_t length) {
    return reinterpret_cast<MunmapCall>(gMunmap.current)(address, length);
}
inline uid_t Geteuid() {
    return reinterpret_cast<GeteuidCall>(gGeteuid.current)();
}
inline int Getgrnam_r(const char* name, struct group* entry, char* buffer, std::size_t size,
                      struct group** found) {
    return reinterpret_cast<Getgrnam_rCall>(gGetgrnam_r.current)(name, entry, buffer, size, found);
}
inline int Getgrgid_r(gid_t gid, struct group* entry, char* buffer, std::size_t size,
                      struct group** found) {
    return reinterpret_cast<Getgrgid_rCall>(gGetgrgid_r.current)(gid, entry, buffer, size, found);
}
inline char* Getenv(const char* name) {
    return reinterpret_cast<GetenvCall>(gGetenv.current)(name);
}
inline int MutexattrInit(pthread_mutexattr_t* attributes) {
    return reinterpret_cast<MutexattrInitCall>(gMutexattrInit.current)(attributes);
}
inline int MutexattrSetpshared(pthread_mutexattr_t* attributes, int shared) {
    return reinterpret_cast<MutexattrSetpsharedCall>(gMutexattrSetpshared.current)(attributes,
                                                                                   shared);
}
inline int MutexattrSettype(pthread_mutexattr_t* attributes, int type) {
    return reinterpret_cast<MutexattrSettypeCall>(gMutexattrSettype.current)(attributes, type);
}
inline int MutexattrSetrobust(pthread_mutexattr_t* attributes, int robust) {
    return reinterpret_cast<MutexattrSetrobustCall>(gMutexattrSetrobust.current)(attributes,
                                                                                 robust);
}
inline int MutexattrDestroy(pthread_mutexattr_t* attributes) {
    return reinterpret_cast<MutexattrDestroyCall>(gMutexattrDestroy.current)(attributes);
}
inline int MutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    return reinterpret_cast<MutexInitCall>(gMutexInit.current)(mutex, attributes);
}
// Only where a result is needed (MutexClose); a draw's lock and unlock are direct, in mutex.h.
inline int MutexTrylock(pthread_mutex_t* mutex) {
    return reinterpret_cast<MutexTrylockCall>(gMutexTrylock.current)(mutex);
}
inline int MutexUnlock(pthread_mutex_t* mutex) {
    return reinterpret_cast<MutexUnlockCall>(gMutexUnlock.current)(mutex);
}
inline int MutexTimedlock(pthread_mutex_t* mutex, const struct timespec* deadline) {
    return reinterpret_cast<MutexTimedlockCall>(gMutexTimedlock.current)(mutex, deadline);
}
inline int MutexConsistent(pthread_mutex_t* mutex) {
    return reinterpret_cast<MutexConsistentCall>(gMutexConsistent.current)(mutex);
}
inline int ClockGettime(clockid_t clock, struct timespec* now) {
    return reinterpret_cast<ClockGettimeCall>(gClockGettime.current)(clock, now);
}
inline int Nanosleep(const struct timespec* pause, struct timespec* left) {
    return reinterpret_cast<NanosleepCall>(gNanosleep.current)(pause, left);
}

}  // namespace sys
}  // namespace posix

// The POSIX files outside namespace posix call them as sys:: too.
namespace sys = posix::sys;
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H
