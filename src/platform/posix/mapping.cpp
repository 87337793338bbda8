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
// The binding: a file beside the bound store names the mutex file that the processes mapping it
// lock (its device and inode) and the object directory that holds it (device, inode, and the
// path for messages), and every view holds a shared flock on it too. A process of another
// mutex, whether of another object directory or of a mutex file made anew after the old one
// was removed, finds the binding live and naming another, and is refused instead of drawing
// under a lock of its own.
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
constexpr std::uint32_t kBindingVersion = 2;  // a NamedFile of the directory, then the mutex

// What a registration and a binding hold: a file (the bound store) or a directory (the object
// directory that a store is bound to), by identity and by path.
struct NamedFile {
    std::uint32_t magic;    // kRegistrationMagic or kBindingMagic once the whole is written
    std::uint32_t version;  // layout of this struct
    std::uint64_t device;   // its device ...
    std::uint64_t inode;    // ... and inode, which tell it from another later put at its path
    char path[PATH_MAX];    // its path, as its writer named it
};

// What a binding holds: the object directory, then the mutex file in it that the store's
// processes lock.
struct Binding {
    NamedFile directory;        // magic kBindingMagic, version kBindingVersion
    std::uint64_t mutexDevice;  // the mutex file's device ...
    std::uint64_t mutexInode;   // ... and inode
};

// Fills `named` with `magic`, the identity in `st` and `path` (cut to fit, terminated).
void FillNamedFile(NamedFile* named, std::uint32_t magic, const struct stat& st, const char* path,
                   std::uint32_t version = kNamedFileVersion) {
    std::memset(named, 0, sizeof *named);
    named->magic = magic;
    named->version = version;
    named->device = static_cast<std::uint64_t>(st.st_dev);
    named->inode = static_cast<std::uint64_t>(st.st_ino);
    const std::size_t length = std::strlen(path);
    std::memcpy(named->path, path, length < sizeof named->path ? length : sizeof named->path - 1);
}

// Reads a whole NamedFile of `magic` and `version` from `fd` into `named`, of `size` bytes (a
// NamedFile, or a record that begins with one); false for anything else.
bool ReadNamedFile(int fd, std::uint32_t magic, NamedFile* named,
                   std::size_t size = sizeof(NamedFile),
                   std::uint32_t version = kNamedFileVersion) {
    std::memset(named, 0, size);
    if (sys::Pread(fd, named, size, 0) != static_cast<ssize_t>(size) || named->magic != magic ||
        named->version != version)
        return false;
    named->path[sizeof named->path - 1] = '\0';
    return true;
}

// Writes all `size` bytes of `data` to `fd` from its start. A write that stops short without
// an error has run out of space, and says so rather than leave errno as it was.
bool WriteNamedFile(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = sys::Pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A mapping's descriptors are shared by its handle and its views: each view holds them (and so
// the mapping's liveness and the store's binding) until it is unmapped, as long after
// MappingClose as it likes.
struct PosixMapping {
    int registrationFd;        // holds a shared flock: the mapping is live while it is open
    int fileFd;                // the bound file, or -1 when it can no longer be reached
    int bindingFd;             // holds a shared flock on the store's binding (StoreLockBind)
    off_t fileLength;          // the bound file's length when it was opened (or mended)
    int holders;               // the handle and each view, under gViewsLock
    char boundPath[PATH_MAX];  // the bound file's path, as its registration names it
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

PosixMapping* NewMapping(int registrationFd, int fileFd, off_t fileLength, const char* path) {
    PosixMapping* mapping =
        new (std::nothrow) PosixMapping{registrationFd, fileFd, -1, fileLength, 1, {}};
    if (!mapping) {
        RecordFailureReason("opening the mapping", path, "out of memory");
        sys::Close(registrationFd);
        if (fileFd >= 0) sys::Close(fileFd);
        return nullptr;
    }
    std::snprintf(mapping->boundPath, sizeof mapping->boundPath, "%s", path);
    return mapping;
}

// Binds the store at `storePath` to our object directory and the mutex file `mutex` (its
// fstat) in it, or finds it bound to them already: the descriptor that holds the binding's
// shared flock, or -1 (the reason recorded) when live processes have bound it to another.
int BindStore(const char* storePath, const struct stat& mutex) {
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
    Binding ours;
    FillNamedFile(&ours.directory, kBindingMagic, st, directory, kBindingVersion);
    ours.mutexDevice = static_cast<std::uint64_t>(mutex.st_dev);
    ours.mutexInode = static_cast<std::uint64_t>(mutex.st_ino);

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
            ok = sys::Ftruncate(fd, 0) == 0 && WriteNamedFile(fd, &ours, sizeof ours);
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
        Binding found;
        if (!ReadNamedFile(fd, kBindingMagic, &found.directory, sizeof found, kBindingVersion)) {
            sys::Close(fd);
            continue;
        }
        const bool sameDirectory = found.directory.device == ours.directory.device &&
                                   found.directory.inode == ours.directory.inode;
        if (sameDirectory && found.mutexDevice == ours.mutexDevice &&
            found.mutexInode == ours.mutexInode)
            return fd;
        char reason[560];
        if (sameDirectory) {
            // Their mutex file is gone from its name, and ours is another file: two locks.
            std::snprintf(reason, sizeof reason,
                          "the mutex file in %.160s that the running processes of this store "
                          "lock was removed or replaced while they ran, so this process would "
                          "lock another mutex than theirs; end every process that uses this "
                          "store, then start them again",
                          directory);
        } else {
            std::snprintf(reason, sizeof reason,
                          "the processes that use this store keep its mutex in %.160s, this one "
                          "in %.160s: give every process of one store the same "
                          "TUCMANAGER_OBJECT_DIR, or leave it unset in all",
                          found.directory.path, directory);
        }
        RecordFailureReason("binding the store to its mutex", storePath, reason);
        sys::Close(fd);
        return -1;
    }
    RecordFailureReason("binding the store to the object directory", bindingPath,
                        "the binding file stays damaged, or was written by another version of "
                        "this library whose processes still run");
    return -1;
}

enum class Liveness { kLive, kUnused, kUnknown };

// Whether some view, in any process, holds the registration open by `fd` (another open file
// description of the same file). kUnused leaves `fd` locked exclusive.
Liveness TestLiveness(int fd) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return Liveness::kUnused;
    return errno == EWOULDBLOCK ? Liveness::kLive : Liveness::kUnknown;
}

// Opens the file a live registration (read into `registration`) names, and checks it is still
// the bound file; its length goes to `length`. -1, the reason recorded, when it is gone or
// another: the live record is then only in the memory of the processes that map it.
int OpenBoundFile(int registrationFd, NamedFile* registration, off_t* length) {
    if (!ReadNamedFile(registrationFd, kRegistrationMagic, registration)) {
        RecordFailureReason("reading the mapping's registration", nullptr,
                            "it is live but holds no whole registration");
        return -1;
    }
    // The registration is open to the share group: whatever it names is mapped only if it is
    // a file that we would have made as the store.
    const char* step = "opening the file of the live mapping";
    struct stat st;
    const int fd = posix::OpenRegularFile(registration->path, O_RDWR, 0, step, &st);
    if (fd < 0) {
        if (errno == ENOENT)
            RecordFailureReason(step, registration->path,
                                "it was removed while processes use it; its record lives on only "
                                "in their memory, and is lost when the last of them ends: end "
                                "them, then put the backup back (tucctl restore) or start afresh");
        return -1;
    }
    if (!posix::IsOwnFileStatus(st, registration->path, step)) {
        sys::Close(fd);
        return -1;
    }
    if (static_cast<std::uint64_t>(st.st_dev) != registration->device ||
        static_cast<std::uint64_t>(st.st_ino) != registration->inode) {
        RecordFailureReason(step, registration->path,
                            "another file was put in its place while processes use the old one, "
                            "whose record is lost when the last of them ends: end them, then "
                            "start again (to bring a record back while hosts run, use tucctl "
                            "restore)");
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
        posix::DropKeptStore();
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
    // Live but its file unreachable (removed or replaced by hand): a mapping that cannot be
    // viewed, rather than a second mapping of the same name over another file.
    NamedFile registration;
    off_t length = 0;
    const int fileFd = OpenBoundFile(fd, &registration, &length);
    return NewMapping(fd, fileFd, length, registration.path);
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

    if (fd < 0) fd = posix::OpenOrCreate(path, O_RDWR);
    if (fd < 0 ||
        (!exclusive && !posix::IsOwnFile(fd, path, "writing the mapping's registration"))) {
        if (fd >= 0) sys::Close(fd);
        return nullptr;
    }
    // Exclusive while the registration is rewritten; nobody can hold it now, since the name
    // is not live and we hold the setup guard.
    NamedFile registration;
    FillNamedFile(&registration, kRegistrationMagic, st, posixFile->path);
    const bool ok =
        (exclusive || FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) && sys::Ftruncate(fd, 0) == 0 &&
        WriteNamedFile(fd, &registration, sizeof registration) && FlockRetry(fd, LOCK_SH) == 0;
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
    return NewMapping(fd, fileFd, st.st_size, posixFile->path);
}

void* MappingView(MappingHandle mapping, std::size_t* length) {
    *length = 0;
    constexpr char kStep[] = "mapping the record";
    PosixMapping* posixMapping = static_cast<PosixMapping*>(mapping);
    if (!posixMapping) return nullptr;
    // OpenBoundFile recorded why the live mapping's file could not be had.
    if (posixMapping->fileFd < 0) return nullptr;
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

bool MappingBindMutex(MappingHandle mapping, MutexHandle mutex) {
    PosixMapping* posixMapping = static_cast<PosixMapping*>(mapping);
    // A mapping without its file cannot be viewed; MappingView says why.
    if (!posixMapping || posixMapping->fileFd < 0) return true;
    struct stat mutexStatus;
    if (!posix::MutexFileStatus(mutex, &mutexStatus)) {
        RecordFailureReason("binding the store to its mutex", posixMapping->boundPath,
                            "this object holds no mutex (LockInit makes it)");
        return false;
    }
    // Made and bound by one init, under the setup guard, before any view shares it.
    if (posixMapping->bindingFd >= 0) return true;
    posixMapping->bindingFd = BindStore(posixMapping->boundPath, mutexStatus);
    return posixMapping->bindingFd >= 0;
}

bool MappingMendLength(MappingHandle mapping, std::size_t length, std::size_t keep) {
    PosixMapping* posixMapping = static_cast<PosixMapping*>(mapping);
    // A mapping without its file cannot be viewed; MappingView says why.
    if (!posixMapping || posixMapping->fileFd < 0) return true;
    const off_t found = posixMapping->fileLength;
    if (found >= static_cast<off_t>(length)) return true;
    constexpr char kStep[] = "opening the file of the live mapping";
    if (found < static_cast<off_t>(keep)) {
        // The system has zeroed what lay past the cut in every view, and a view of a file
        // cut to nothing faults at its first touch: there is no whole record left to keep.
        char reason[400];
        std::snprintf(reason, sizeof reason,
                      "it was cut to %lld bytes while processes use it, below the %lu-byte "
                      "record, whose end is lost (at 0 bytes each of them dies as it touches "
                      "it): end them, then put the backup back (tucctl restore) or start afresh",
                      static_cast<long long>(found), static_cast<unsigned long>(keep));
        RecordFailureReason(kStep, posixMapping->boundPath, reason);
        return false;
    }
    // Cut by hand, but the record is whole in it: its length comes back, with zeros after the
    // record, and every view goes on with the record as it is.
    if (sys::Ftruncate(posixMapping->fileFd, static_cast<off_t>(length)) != 0) {
        RecordFailure("giving the store file its length back", posixMapping->boundPath, errno);
        return false;
    }
    posixMapping->fileLength = static_cast<off_t>(length);
    return true;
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
