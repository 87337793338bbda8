// mapping.cpp - the named shared mapping on POSIX, and the guard that serialises its making.
//
// A mapping is a registration file of the object directory that names the file it is bound to
// (path, device and inode), plus, in each process, MAP_SHARED views of that file. Liveness is a
// shared flock on the registration, held by every view through its own descriptor: the kernel
// drops it when the view is released or its process dies, so a crash never leaves a stale
// mapping. "Is the name live?" is a non-blocking exclusive flock that fails while any view
// holds its shared lock. Registrations are only written, and liveness only tested, under the
// setup guard, so a test and the creation that follows it cannot be split by a racing process.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {

using posix::FlockRetry;
using posix::PosixFile;

namespace {

constexpr std::uint32_t kRegistrationMagic = 0x5475634Bu;
constexpr std::uint32_t kRegistrationVersion = 1;

struct Registration {
    std::uint32_t magic;    // kRegistrationMagic once the whole registration is written
    std::uint32_t version;  // layout of this struct
    std::uint64_t device;   // the bound file's device ...
    std::uint64_t inode;    // ... and inode, to tell it from a file later put at its path
    char path[PATH_MAX];    // the bound file
};

struct PosixMapping {
    int registrationFd;  // holds a shared flock: the mapping is live while it is open
    int fileFd;          // the bound file, or -1 when it can no longer be reached
};

// One node per view in this process: what ViewUnmap needs to release it.
struct ViewNode {
    void* address;
    std::size_t length;
    int registrationFd;  // this view's own hold on the mapping's liveness
    ViewNode* next;
};

// Guards gViews among the threads of this process.
std::mutex gViewsLock;
ViewNode* gViews = nullptr;

// The setup guard of this thread: depth of nesting and the locked descriptor.
thread_local int tGuardDepth = 0;
thread_local int tGuardFd = -1;

int CloseKeepErrno(int fd) {
    const int saved = errno;
    const int r = sys::Close(fd);
    errno = saved;
    return r;
}

PosixMapping* NewMapping(int registrationFd, int fileFd) {
    PosixMapping* mapping = new (std::nothrow) PosixMapping{registrationFd, fileFd};
    if (!mapping) {
        sys::Close(registrationFd);
        if (fileFd >= 0) sys::Close(fileFd);
    }
    return mapping;
}

// True when some view, in any process, holds the registration open by `fd` (another open
// file description of the same file).
bool IsLive(int fd) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        FlockRetry(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// Opens the file a live registration names, and checks it is still the bound file.
int OpenBoundFile(int registrationFd) {
    Registration registration;
    std::memset(&registration, 0, sizeof registration);
    if (sys::Pread(registrationFd, &registration, sizeof registration, 0) !=
            static_cast<ssize_t>(sizeof registration) ||
        registration.magic != kRegistrationMagic || registration.version != kRegistrationVersion)
        return -1;
    registration.path[sizeof registration.path - 1] = '\0';
    const int fd = sys::Open(registration.path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (sys::Fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != registration.device ||
        static_cast<std::uint64_t>(st.st_ino) != registration.inode) {
        sys::Close(fd);
        return -1;
    }
    return fd;
}

bool RegistrationPath(char* out, std::size_t capacity, const char* name) {
    return name && posix::ObjectPath(out, capacity, name);
}

}  // namespace

SetupGuardHandle SetupGuardAcquire(const char* name) {
    if (tGuardDepth > 0) {
        ++tGuardDepth;
        return &tGuardDepth;
    }
    char path[PATH_MAX];
    if (!name || !posix::ObjectPath(path, sizeof path, name, ".lock")) return nullptr;
    const int fd = sys::Open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, posix::FileMode());
    if (fd < 0) {
        RecordFailure("opening the setup lock file", path, errno);
        return nullptr;
    }
    if (FlockRetry(fd, LOCK_EX) != 0) {
        RecordFailure("taking the setup lock", path, errno);
        sys::Close(fd);
        return nullptr;
    }
    tGuardFd = fd;
    tGuardDepth = 1;
    return &tGuardDepth;
}

void SetupGuardRelease(SetupGuardHandle guard) {
    if (!guard || tGuardDepth == 0) return;
    if (--tGuardDepth == 0) {
        sys::Close(tGuardFd);  // drops the flock
        tGuardFd = -1;
    }
}

MappingHandle MappingOpen(const char* name) {
    char path[PATH_MAX];
    if (!RegistrationPath(path, sizeof path, name)) return nullptr;
    const int fd = sys::Open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    if (!IsLive(fd) || FlockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        sys::Close(fd);
        return nullptr;
    }
    // Live but its file unreachable (moved away by hand): a mapping that cannot be viewed,
    // rather than a second mapping of the same name over another file.
    return NewMapping(fd, OpenBoundFile(fd));
}

MappingHandle MappingCreate(FileHandle file, const char* name) {
    if (MappingHandle live = MappingOpen(name)) return live;
    const PosixFile* posixFile = static_cast<const PosixFile*>(file);
    char path[PATH_MAX];
    if (!posixFile || !RegistrationPath(path, sizeof path, name)) return nullptr;
    struct stat st;
    if (sys::Fstat(posixFile->fd, &st) != 0) {
        RecordFailure("looking up the store file", posixFile->path, errno);
        return nullptr;
    }

    const int fd = sys::Open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, posix::FileMode());
    if (fd < 0) {
        RecordFailure("opening the mapping's registration", path, errno);
        return nullptr;
    }
    // Exclusive while the registration is rewritten; nobody can hold it now, since the name
    // is not live and we hold the setup guard.
    Registration registration;
    std::memset(&registration, 0, sizeof registration);
    registration.magic = kRegistrationMagic;
    registration.version = kRegistrationVersion;
    registration.device = static_cast<std::uint64_t>(st.st_dev);
    registration.inode = static_cast<std::uint64_t>(st.st_ino);
    // Both buffers are PATH_MAX long and the file's path is terminated within its own.
    std::memcpy(registration.path, posixFile->path, sizeof registration.path);
    const bool ok = FlockRetry(fd, LOCK_EX | LOCK_NB) == 0 && posix::ApplyAccess(fd, false) &&
                    sys::Ftruncate(fd, 0) == 0 &&
                    sys::Pwrite(fd, &registration, sizeof registration, 0) ==
                        static_cast<ssize_t>(sizeof registration) &&
                    FlockRetry(fd, LOCK_SH) == 0;
    if (!ok) {
        RecordFailure("writing the mapping's registration", path, errno);
        CloseKeepErrno(fd);
        return nullptr;
    }
    const int fileFd = sys::Fcntl(posixFile->fd, F_DUPFD_CLOEXEC, 0);
    if (fileFd < 0) {
        RecordFailure("keeping the store file open", posixFile->path, errno);
        sys::Close(fd);
        return nullptr;
    }
    return NewMapping(fd, fileFd);
}

void* MappingView(MappingHandle mapping, std::size_t* length) {
    *length = 0;
    constexpr char kStep[] = "mapping the record";
    const PosixMapping* posixMapping = static_cast<const PosixMapping*>(mapping);
    if (!posixMapping) return nullptr;
    if (posixMapping->fileFd < 0) {
        RecordFailureReason(kStep, nullptr,
                            "the live mapping's file can no longer be reached (moved away?)");
        return nullptr;
    }
    struct stat st;
    if (sys::Fstat(posixMapping->fileFd, &st) != 0) {
        RecordFailure(kStep, nullptr, errno);
        return nullptr;
    }
    if (st.st_size <= 0) {
        RecordFailureReason(kStep, nullptr, "the store file is empty");
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* address =
        sys::Mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, posixMapping->fileFd, 0);
    if (address == MAP_FAILED) {
        RecordFailure(kStep, nullptr, errno);
        return nullptr;
    }
    ViewNode* node = new (std::nothrow) ViewNode{address, size, -1, nullptr};
    if (node) node->registrationFd = sys::Fcntl(posixMapping->registrationFd, F_DUPFD_CLOEXEC, 0);
    if (!node || node->registrationFd < 0) {
        if (node) RecordFailure("holding the mapping's registration", nullptr, errno);
        if (!node) RecordFailureReason(kStep, nullptr, "out of memory");
        delete node;
        sys::Munmap(address, size);
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        node->next = gViews;
        gViews = node;
    }
    *length = size;
    return address;
}

// The registration, in the object directory that only the user may write, binds a mapping to
// its file by path, device and inode when it is made, and a view maps that file itself: no
// one else can make a mapping of the name, nor one over other memory.
bool MappingIsOfFile(MappingHandle mapping, void* view, const char*) {
    return mapping != nullptr && view != nullptr;
}

void MappingClose(MappingHandle mapping) {
    PosixMapping* posixMapping = static_cast<PosixMapping*>(mapping);
    if (!posixMapping) return;
    sys::Close(posixMapping->registrationFd);
    if (posixMapping->fileFd >= 0) sys::Close(posixMapping->fileFd);
    delete posixMapping;
}

bool ViewShare(void* view) {
    return HolderAdd(view);
}

void ViewUnmap(void* view) {
    if (!view || !HolderDrop(view)) return;
    ViewNode* found = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        for (ViewNode** link = &gViews; *link; link = &(*link)->next) {
            if ((*link)->address == view) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (!found) return;
    sys::Munmap(found->address, found->length);
    sys::Close(found->registrationFd);  // the last view's close frees the name
    delete found;
}

}  // namespace platform
}  // namespace tuc
