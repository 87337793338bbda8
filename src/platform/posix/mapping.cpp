// mapping.cpp - the named shared mapping on POSIX, and the guard that serialises its making.
//
// A mapping is a registration file of the object directory that names the file it is bound to
// (path, device and inode), plus, in each process, MAP_SHARED views of that file. Liveness is a
// shared flock on the registration, held by the handle and every view through the descriptor
// they share: the kernel drops it when the last of them is released or its process dies, so a
// crash never leaves a stale mapping. "Is the name live?" is a non-blocking exclusive flock
// that fails while any view holds its shared lock. Registrations are only written, and liveness
// only tested, under the setup guard, so a test and the creation that follows it cannot be split by
// a racing process.
//
// The binding: a file beside the bound store names the object directory of the processes that
// map it (device and inode, and the path for messages), and every view holds a shared flock on
// it too. A process of another object directory (and so of another mutex) finds the binding
// live and naming another directory, and is refused instead of drawing under a lock of its own.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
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
constexpr std::uint32_t kBindingMagic = 0x54756342u;
constexpr std::uint32_t kNamedFileVersion = 1;

// What a registration and a binding hold: a file (the bound store) or a directory (the object
// directory that a store is bound to), by identity and by path.
struct NamedFile {
    std::uint32_t magic;    // kRegistrationMagic or kBindingMagic once the whole is written
    std::uint32_t version;  // layout of this struct
    std::uint64_t device;   // its device ...
    std::uint64_t inode;    // ... and inode, which tell it from another later put at its path
    char path[PATH_MAX];    // its path, as its writer named it
};

// Fills `named` with `magic`, the identity in `st` and `path` (cut to fit, terminated).
void FillNamedFile(NamedFile* named, std::uint32_t magic, const struct stat& st, const char* path) {
    std::memset(named, 0, sizeof *named);
    named->magic = magic;
    named->version = kNamedFileVersion;
    named->device = static_cast<std::uint64_t>(st.st_dev);
    named->inode = static_cast<std::uint64_t>(st.st_ino);
    const std::size_t length = std::strlen(path);
    std::memcpy(named->path, path, length < sizeof named->path ? length : sizeof named->path - 1);
}

// Reads a whole NamedFile of `magic` from `fd`; false for anything else.
bool ReadNamedFile(int fd, std::uint32_t magic, NamedFile* named) {
    std::memset(named, 0, sizeof *named);
    if (sys::Pread(fd, named, sizeof *named, 0) != static_cast<ssize_t>(sizeof *named) ||
        named->magic != magic || named->version != kNamedFileVersion)
        return false;
    named->path[sizeof named->path - 1] = '\0';
    return true;
}

// A mapping's descriptors are shared by its handle and its views: each view holds them (and so
// the mapping's liveness and the store's binding) until it is unmapped, as long after
// MappingClose as it likes.
struct PosixMapping {
    int registrationFd;  // holds a shared flock: the mapping is live while it is open
    int fileFd;          // the bound file, or -1 when it can no longer be reached
    int bindingFd;       // holds a shared flock on the store's binding
    off_t fileLength;    // the bound file's length when it was opened
    int holders;         // the handle and each view, under gViewsLock
};

// One node per view in this process: what ViewUnmap needs to release it.
struct ViewNode {
    void* address;
    std::size_t length;
    PosixMapping* mapping;  // this view's hold on the mapping's descriptors
    ViewNode* next;
};

// Guards gViews and the mappings' holders among the threads of this process.
std::mutex gViewsLock;
ViewNode* gViews = nullptr;

// Closes the descriptors of `mapping` and frees it.
void FreeMapping(PosixMapping* mapping) {
    sys::Close(mapping->registrationFd);  // the last holder's close frees the name
    if (mapping->fileFd >= 0) sys::Close(mapping->fileFd);
    if (mapping->bindingFd >= 0) sys::Close(mapping->bindingFd);  // ... and the store's binding
    delete mapping;
}

// Takes one holder off `mapping`; the last one frees it.
void DropHolder(PosixMapping* mapping) {
    bool last;
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        last = --mapping->holders == 0;
    }
    if (last) FreeMapping(mapping);
}

// The setup guard of this thread: depth of nesting and the locked descriptor.
thread_local int tGuardDepth = 0;
thread_local int tGuardFd = -1;

// A registration that MappingOpen found not live under the setup guard: nobody else can make
// it live while we hold the guard, so it stays open and locked exclusive for the MappingCreate
// that follows instead of being opened, checked and tested again. Closed with the guard.
struct KeptRegistration {
    int fd = -1;
    char path[PATH_MAX];
};
thread_local KeptRegistration tKept;

void DropKept() {
    if (tKept.fd >= 0) sys::Close(tKept.fd);
    tKept.fd = -1;
}

// The kept registration of `path` (exclusive), or -1.
int TakeKept(const char* path) {
    if (tKept.fd < 0 || std::strcmp(tKept.path, path) != 0) return -1;
    const int fd = tKept.fd;
    tKept.fd = -1;
    return fd;
}

int CloseKeepErrno(int fd) {
    const int saved = errno;
    const int r = sys::Close(fd);
    errno = saved;
    return r;
}

PosixMapping* NewMapping(int registrationFd, int fileFd, int bindingFd, off_t fileLength) {
    PosixMapping* mapping =
        new (std::nothrow) PosixMapping{registrationFd, fileFd, bindingFd, fileLength, 1};
    if (!mapping) {
        sys::Close(registrationFd);
        if (fileFd >= 0) sys::Close(fileFd);
        if (bindingFd >= 0) sys::Close(bindingFd);
    }
    return mapping;
}

// Binds the store at `storePath` to our object directory, or finds it bound there already:
// the descriptor that holds the binding's shared flock, or -1 (the reason recorded) when live
// processes have bound it to another directory.
int BindStore(const char* storePath) {
    char bindingPath[PATH_MAX];
    char directory[PATH_MAX];
    struct stat st;
    // The store's name with ".objects" for its extension: apart from the store's own path and
    // from its temporaries (".wevtucinfo.dat.XXXXXX"), which a writer may clear away.
    const char* slash = std::strrchr(storePath, '/');
    const char* base = slash ? slash + 1 : storePath;
    const char* dot = std::strrchr(base, '.');
    const int stem =
        static_cast<int>(dot && dot != base ? dot - storePath : std::strlen(storePath));
    const int n = std::snprintf(bindingPath, sizeof bindingPath, "%.*s.objects", stem, storePath);
    // The directory as it was vetted: no link, so its lstat is the directory's own.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof bindingPath ||
        !posix::ObjectDirectory(directory, sizeof directory, &st))
        return -1;
    NamedFile ours;
    FillNamedFile(&ours, kBindingMagic, st, directory);

    // A binder that died while writing leaves no live holder: the next round writes it anew.
    for (int round = 0; round < 3; ++round) {
        const int fd = posix::OpenOrCreate(bindingPath, O_RDWR);
        if (fd < 0) {
            RecordFailure("opening the store's binding", bindingPath, errno);
            return -1;
        }
        // Written below: only if it is a file we would have made.
        if (!posix::IsOwnFile(fd, bindingPath, "opening the store's binding")) {
            sys::Close(fd);
            return -1;
        }
        bool ok;
        if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody maps the store: it is ours to bind.
            ok = sys::Ftruncate(fd, 0) == 0 &&
                 sys::Pwrite(fd, &ours, sizeof ours, 0) == static_cast<ssize_t>(sizeof ours);
        } else {
            ok = errno == EWOULDBLOCK;
        }
        // The conversion is not atomic; whoever wrote last has bound it, so it is read again.
        ok = ok && FlockRetry(fd, LOCK_SH) == 0;
        if (!ok) {
            RecordFailure("binding the store to the object directory", bindingPath, errno);
            CloseKeepErrno(fd);
            return -1;
        }
        NamedFile found;
        if (!ReadNamedFile(fd, kBindingMagic, &found)) {
            sys::Close(fd);
            continue;
        }
        if (found.device == ours.device && found.inode == ours.inode) return fd;
        char reason[480];
        std::snprintf(reason, sizeof reason,
                      "the processes that use this store keep its mutex in %.160s, this one in "
                      "%.160s: give every process of one store the same TUCMANAGER_OBJECT_DIR, "
                      "or leave it unset in all",
                      found.path, directory);
        RecordFailureReason("binding the store to the object directory", storePath, reason);
        sys::Close(fd);
        return -1;
    }
    RecordFailureReason("binding the store to the object directory", bindingPath,
                        "the binding file stays damaged");
    return -1;
}

enum class Liveness { kLive, kUnused, kUnknown };

// Whether some view, in any process, holds the registration open by `fd` (another open file
// description of the same file). kUnused leaves `fd` locked exclusive.
Liveness TestLiveness(int fd) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return Liveness::kUnused;
    return errno == EWOULDBLOCK ? Liveness::kLive : Liveness::kUnknown;
}

// Opens the file a live registration names, and checks it is still the bound file; binds the
// store to our object directory in `bindingFd` (-1 when refused). Its length goes to `length`.
int OpenBoundFile(int registrationFd, int* bindingFd, off_t* length) {
    *bindingFd = -1;
    NamedFile registration;
    if (!ReadNamedFile(registrationFd, kRegistrationMagic, &registration)) {
        RecordFailureReason("reading the mapping's registration", nullptr,
                            "it is live but holds no whole registration");
        return -1;
    }
    // The registration is open to the share group: whatever it names is mapped only if it is
    // a file that we would have made as the store.
    const char* step = "opening the file of the live mapping";
    struct stat st;
    const int fd = posix::OpenRegularFile(registration.path, O_RDWR, 0, step, &st);
    if (fd < 0) return -1;
    if (!posix::IsOwnFileStatus(st, registration.path, step) ||
        static_cast<std::uint64_t>(st.st_dev) != registration.device ||
        static_cast<std::uint64_t>(st.st_ino) != registration.inode) {
        sys::Close(fd);
        return -1;
    }
    *bindingFd = BindStore(registration.path);
    if (*bindingFd < 0) {
        sys::Close(fd);
        return -1;
    }
    *length = st.st_size;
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
    // The setup that the guard serialises looks at each directory once.
    posix::HoldLooks();
    char path[PATH_MAX];
    const int fd = name && posix::ObjectPath(path, sizeof path, name, ".lock")
                       ? posix::OpenOrCreate(path, O_RDWR)
                       : -1;
    // Bounded: a holder stopped inside its setup must not stop every later init for good.
    if (fd >= 0 && !posix::TakeSetupLock(fd, path)) {
        sys::Close(fd);
        posix::ReleaseLooks();
        return nullptr;
    }
    if (fd < 0) {
        posix::ReleaseLooks();
        return nullptr;
    }
    tGuardFd = fd;
    tGuardDepth = 1;
    return &tGuardDepth;
}

void SetupGuardRelease(SetupGuardHandle guard) {
    if (!guard || tGuardDepth == 0) return;
    if (--tGuardDepth == 0) {
        DropKept();
        sys::Close(tGuardFd);  // drops the flock
        tGuardFd = -1;
        posix::ReleaseLooks();
    }
}

MappingHandle MappingOpen(const char* name) {
    char path[PATH_MAX];
    if (!RegistrationPath(path, sizeof path, name)) return nullptr;
    const char* step = "opening the mapping's registration";
    struct stat st;
    const int fd = posix::OpenRegularFile(path, O_RDWR, 0, step, &st);
    if (fd < 0) return nullptr;
    const Liveness liveness =
        posix::IsOwnFileStatus(st, path, step) ? TestLiveness(fd) : Liveness::kUnknown;
    if (liveness == Liveness::kUnused && tGuardDepth > 0 && std::strlen(path) < sizeof tKept.path) {
        DropKept();
        std::strcpy(tKept.path, path);
        tKept.fd = fd;
        return nullptr;
    }
    if (liveness != Liveness::kLive || FlockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        sys::Close(fd);  // drops an exclusive lock with it
        return nullptr;
    }
    // Live but its file unreachable (moved away by hand): a mapping that cannot be viewed,
    // rather than a second mapping of the same name over another file.
    int bindingFd = -1;
    off_t length = 0;
    const int fileFd = OpenBoundFile(fd, &bindingFd, &length);
    return NewMapping(fd, fileFd, bindingFd, length);
}

MappingHandle MappingCreate(FileHandle file, const char* name) {
    char path[PATH_MAX];
    if (!RegistrationPath(path, sizeof path, name)) return nullptr;
    // Found not live by a MappingOpen under this guard: open, checked and exclusive already.
    int fd = TakeKept(path);
    if (fd < 0) {
        if (MappingHandle live = MappingOpen(name)) return live;
        fd = TakeKept(path);
    }
    const bool exclusive = fd >= 0;
    const PosixFile* posixFile = static_cast<const PosixFile*>(file);
    if (!posixFile) {
        if (fd >= 0) sys::Close(fd);
        return nullptr;
    }
    const struct stat& st = posixFile->st;

    const int bindingFd = BindStore(posixFile->path);
    if (bindingFd < 0) {
        if (fd >= 0) CloseKeepErrno(fd);
        return nullptr;
    }
    if (fd < 0) fd = posix::OpenOrCreate(path, O_RDWR);
    if (fd < 0 ||
        (!exclusive && !posix::IsOwnFile(fd, path, "writing the mapping's registration"))) {
        if (fd >= 0) sys::Close(fd);
        CloseKeepErrno(bindingFd);
        return nullptr;
    }
    // Exclusive while the registration is rewritten; nobody can hold it now, since the name
    // is not live and we hold the setup guard.
    NamedFile registration;
    FillNamedFile(&registration, kRegistrationMagic, st, posixFile->path);
    const bool ok = (exclusive || FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) &&
                    sys::Ftruncate(fd, 0) == 0 &&
                    sys::Pwrite(fd, &registration, sizeof registration, 0) ==
                        static_cast<ssize_t>(sizeof registration) &&
                    FlockRetry(fd, LOCK_SH) == 0;
    if (!ok) {
        RecordFailure("writing the mapping's registration", path, errno);
        CloseKeepErrno(fd);
        CloseKeepErrno(bindingFd);
        return nullptr;
    }
    const int fileFd = sys::Fcntl(posixFile->fd, F_DUPFD_CLOEXEC, 0);
    if (fileFd < 0) {
        RecordFailure("keeping the store file open", posixFile->path, errno);
        sys::Close(fd);
        sys::Close(bindingFd);
        return nullptr;
    }
    return NewMapping(fd, fileFd, bindingFd, st.st_size);
}

void* MappingView(MappingHandle mapping, std::size_t* length) {
    *length = 0;
    constexpr char kStep[] = "mapping the record";
    PosixMapping* posixMapping = static_cast<PosixMapping*>(mapping);
    if (!posixMapping) return nullptr;
    // OpenBoundFile recorded why the live mapping's file could not be had.
    if (posixMapping->fileFd < 0 || posixMapping->bindingFd < 0) return nullptr;
    // Its length as it was opened and checked, under the setup guard.
    const off_t fileLength = posixMapping->fileLength;
    if (fileLength <= 0) {
        RecordFailureReason(kStep, nullptr, "the store file is empty");
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(fileLength);
    // A file with holes (made by hand, or cut and grown again) would fault on the first store
    // into a hole once its file system is full; its space is taken now or the view refused.
    if (!posix::ReserveSpace(posixMapping->fileFd, fileLength, nullptr,
                             "reserving disk space for the store file"))
        return nullptr;
    void* address =
        sys::Mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, posixMapping->fileFd, 0);
    if (address == MAP_FAILED) {
        RecordFailure(kStep, nullptr, errno);
        return nullptr;
    }
    ViewNode* node = new (std::nothrow) ViewNode{address, size, posixMapping, nullptr};
    if (!node) {
        RecordFailureReason(kStep, nullptr, "out of memory");
        sys::Munmap(address, size);
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        ++posixMapping->holders;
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
    // The views need the bound file no more once they are mapped.
    int fileFd;
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        fileFd = posixMapping->fileFd;
        posixMapping->fileFd = -1;
    }
    if (fileFd >= 0) sys::Close(fileFd);
    DropHolder(posixMapping);
}

bool ViewShare(void* view) {
    return HolderAdd(view);
}

void ViewUnmap(void* view) {
    if (!view || !HolderDrop(view)) return;
    ViewNode* found = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        found = posix::TakeNode(&gViews, view);
    }
    if (!found) return;
    sys::Munmap(found->address, found->length);
    DropHolder(found->mapping);
    delete found;
}

}  // namespace platform
}  // namespace tuc
