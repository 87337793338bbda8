// syscalls.h - the POSIX system-call table, typed: the calls that the POSIX files make.
//
// Each call is one line of TUC_POSIX_SYSCALLS; from it come its type (posix::PreadCall), its
// entry in the table (its name, the real call, the pointer in use; syscalls.cpp) and its typed
// function here, which calls through the pointer in use. The POSIX files call sys::Pread and
// not pread, so that a test can make any of them fail (platform/syscalls.h). The clock and
// the uncontended lock and unlock of a draw are not here: they stay direct, in clock.h and
// mutex.h.
#ifndef TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H
#define TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>

#include "platform/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// Every call of the table, in its order: the name of its typed function, the C call (which is
// the entry's name too) and the call's type, which a replacement must have. open, openat and
// fcntl take fixed arguments here, their C forms a variable list. posix_fallocate returns 0
// or the error number and leaves errno alone; fdopendir takes the descriptor over (closedir
// closes it); renameat2 is Linux's rename with flags (RENAME_NOREPLACE); fremovexattr takes
// away the access list that a new file took from its directory. Linux's own, each a
// wrapper of syscalls.cpp: fcntl_lock is fcntl with a lock record (F_OFD_SETLK, F_OFD_GETLK),
// futex waits on a word (FUTEX_WAIT, with a relative time) or wakes its sleepers, membarrier
// puts a memory barrier in every running thread of the process.
#define TUC_POSIX_SYSCALLS(X)                                                        \
    X(Open, open, int(const char*, int, mode_t))                                     \
    X(Openat, openat, int(int, const char*, int, mode_t))                            \
    X(Close, close, int(int))                                                        \
    X(Read, read, ssize_t(int, void*, std::size_t))                                  \
    X(Write, write, ssize_t(int, const void*, std::size_t))                          \
    X(Pread, pread, ssize_t(int, void*, std::size_t, off_t))                         \
    X(Pwrite, pwrite, ssize_t(int, const void*, std::size_t, off_t))                 \
    X(Lseek, lseek, off_t(int, off_t, int))                                          \
    X(Fsync, fsync, int(int))                                                        \
    X(Fdatasync, fdatasync, int(int))                                                \
    X(Ftruncate, ftruncate, int(int, off_t))                                         \
    X(Fallocate, posix_fallocate, int(int, off_t, off_t))                            \
    X(Fstat, fstat, int(int, struct stat*))                                          \
    X(Stat, stat, int(const char*, struct stat*))                                    \
    X(Lstat, lstat, int(const char*, struct stat*))                                  \
    X(Fstatat, fstatat, int(int, const char*, struct stat*, int))                    \
    X(Fcntl, fcntl, int(int, int, int))                                              \
    X(Flock, flock, int(int, int))                                                   \
    X(Fchmod, fchmod, int(int, mode_t))                                              \
    X(Fchown, fchown, int(int, uid_t, gid_t))                                        \
    X(Fremovexattr, fremovexattr, int(int, const char*))                             \
    X(Mkstemp, mkstemp, int(char*))                                                  \
    X(Rename, rename, int(const char*, const char*))                                 \
    X(Renameat, renameat, int(int, const char*, int, const char*))                   \
    X(Link, link, int(const char*, const char*))                                     \
    X(Linkat, linkat, int(int, const char*, int, const char*, int))                  \
    X(Unlink, unlink, int(const char*))                                              \
    X(Unlinkat, unlinkat, int(int, const char*, int))                                \
    X(Mkdir, mkdir, int(const char*, mode_t))                                        \
    X(Mkdtemp, mkdtemp, char*(char*))                                                \
    X(Renameat2, renameat2, int(int, const char*, int, const char*, unsigned))       \
    X(Rmdir, rmdir, int(const char*))                                                \
    X(Opendir, opendir, DIR*(const char*))                                           \
    X(Fdopendir, fdopendir, DIR*(int))                                               \
    X(Readdir, readdir, dirent*(DIR*))                                               \
    X(Closedir, closedir, int(DIR*))                                                 \
    X(Readlink, readlink, ssize_t(const char*, char*, std::size_t))                  \
    X(Readlinkat, readlinkat, ssize_t(int, const char*, char*, std::size_t))         \
    X(Realpath, realpath, char*(const char*, char*))                                 \
    X(Mmap, mmap, void*(void*, std::size_t, int, int, int, off_t))                   \
    X(Munmap, munmap, int(void*, std::size_t))                                       \
    X(Geteuid, geteuid, uid_t())                                                     \
    X(Getgrnam_r, getgrnam_r, int(const char*, group*, char*, std::size_t, group**)) \
    X(Getgrgid_r, getgrgid_r, int(gid_t, group*, char*, std::size_t, group**))       \
    X(Getenv, getenv, char*(const char*))                                            \
    X(FcntlLock, fcntl_lock, int(int, int, struct flock*))                           \
    X(Futex, futex, long(std::uint32_t*, int, std::uint32_t, const timespec*))       \
    X(Membarrier, membarrier, int(int, unsigned))                                    \
    X(ClockGettime, clock_gettime, int(clockid_t, timespec*))                        \
    X(Nanosleep, nanosleep, int(const timespec*, timespec*))

// The type of each call as the table holds it: OpenCall, PreadCall, MutexInitCall...
#define TUC_POSIX_SYSCALL_TYPE(Name, call, Type) using Name##Call = std::add_pointer_t<Type>;
TUC_POSIX_SYSCALLS(TUC_POSIX_SYSCALL_TYPE)
#undef TUC_POSIX_SYSCALL_TYPE

struct SyscallEntry {
    const char* name;
    syscall::Function real;
    syscall::Function current;  // the real call unless a test has replaced it
};

namespace sys {

enum Call : int {
#define TUC_POSIX_SYSCALL_INDEX(Name, call, Type) k##Name,
    TUC_POSIX_SYSCALLS(TUC_POSIX_SYSCALL_INDEX)
#undef TUC_POSIX_SYSCALL_INDEX
        kCallCount
};

}  // namespace sys

// The table, in the order of TUC_POSIX_SYSCALLS; defined in syscalls.cpp.
extern SyscallEntry gSyscalls[sys::kCallCount];

namespace sys {

// The function in use for `call`: the real one unless a test has replaced it. Inline, so that
// a call through the table costs one load and an indirect call.
inline syscall::Function InUse(Call call) {
    return gSyscalls[call].current;
}

// sys::Pread(...) and so on: each call of the table under its own name and type.
#define TUC_POSIX_SYSCALL_ACCESSOR(Name, call, Type)                                      \
    template <typename... Args>                                                           \
    inline auto Name(Args&&... args)                                                      \
        ->decltype(std::declval<Name##Call>()(std::forward<Args>(args)...)) {             \
        return reinterpret_cast<Name##Call>(InUse(k##Name))(std::forward<Args>(args)...); \
    }
TUC_POSIX_SYSCALLS(TUC_POSIX_SYSCALL_ACCESSOR)
#undef TUC_POSIX_SYSCALL_ACCESSOR

// open and openat without a mode, as their C forms allow when they create no file.
inline int Open(const char* path, int flags) {
    return Open(path, flags, mode_t{0});
}
inline int Openat(int directory, const char* path, int flags) {
    return Openat(directory, path, flags, mode_t{0});
}

}  // namespace sys
}  // namespace posix

// The POSIX files outside namespace posix call them as sys:: too.
namespace sys = posix::sys;
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_SYSCALLS_H
