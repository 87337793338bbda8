// registration.cpp - the files of a live store on POSIX: the registration that names the store
// file a mapping is bound to, the binding that names the mutex its processes lock, the test of
// a mapping's liveness, the joining of a live one without the set-up lock, and the registering
// and binding of a new one. The whole of an opening is mapping.cpp's (StoreMap).
//
// Divisions: the registration and the binding, as files; the live mapping; joining without the
// set-up lock; registering and binding a new mapping.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/store_map.h"
#include "platform/posix/syscalls.h"
#include "platform/store_file.h"

namespace tuc {
namespace platform {
namespace mapping {

using posix::FlockRetry;

// ---- The registration and the binding, as files -------------------------------------------------

// Fills `named` with `magic`, `version`, the identity in `st` and `path` (cut to fit,
// terminated).
void FillInodeRecord(InodeRecord* named, std::uint32_t magic, std::uint32_t version,
                     const struct stat& st, const char* path) {
    std::memset(named, 0, sizeof *named);
    named->magic = magic;
    named->version = version;
    named->device = static_cast<std::uint64_t>(st.st_dev);
    named->inode = static_cast<std::uint64_t>(st.st_ino);
    const std::size_t length = std::strlen(path);
    std::memcpy(named->path, path, length < sizeof named->path ? length : sizeof named->path - 1);
}

// Reads a whole record of `size` bytes that begins with a InodeRecord of `magic` and `version`
// from `fd` into `named`; false for anything else.
bool ReadInodeRecord(int fd, std::uint32_t magic, std::uint32_t version, InodeRecord* named,
                     std::size_t size) {
    std::memset(named, 0, size);
    if (sys::Pread(fd, named, size, 0) != static_cast<ssize_t>(size) || named->magic != magic ||
        named->version != version)
        return false;
    named->path[sizeof named->path - 1] = '\0';
    return true;
}

bool ReadRegistration(int fd, Registration* registration) {
    return ReadInodeRecord(fd, kRegistrationMagic, kRegistrationVersion, &registration->store,
                           sizeof *registration);
}

// Writes all `size` bytes of `data` to `fd` from its start. A write that stops short without
// an error has run out of space, and says so rather than leave errno as it was.
bool WriteRecord(int fd, const void* data, std::size_t size) {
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

// ---- The live mapping ---------------------------------------------------------------------

// Whether some view, in any process, holds the registration open by `fd` (another open file
// description of the same file). kUnused leaves `fd` locked exclusive.
Liveness TestLiveness(int fd) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return Liveness::kUnused;
    return errno == EWOULDBLOCK ? Liveness::kLive : Liveness::kUnknown;
}

int OpenBoundFile(int registrationFd, Registration* whole, struct stat* st,
                  posix::Opening* opening) {
    InodeRecord* registration = &whole->store;
    if (!ReadRegistration(registrationFd, whole)) {
        RecordFailureReason("reading the mapping's registration", nullptr,
                            "it is live but holds no whole registration");
        return -1;
    }
    // The registration is open to the share group: whatever it names is mapped only if it is
    // a file that we would have made as the store.
    const char* step = "opening the file of the live mapping";
    const int fd = posix::OpenRegularFile(registration->path, O_RDWR, 0, step, st);
    if (fd < 0) {
        if (errno == ENOENT)
            RecordFailureReason(step, registration->path,
                                "it was removed while processes use it; its record lives on only "
                                "in their memory, and is lost when the last of them ends: end "
                                "them, then put the backup back (tucctl restore) or start afresh");
        return -1;
    }
    if (!posix::IsOwnFileStatus(*st, registration->path, step, opening)) {
        sys::Close(fd);
        return -1;
    }
    if (static_cast<std::uint64_t>(st->st_dev) != registration->device ||
        static_cast<std::uint64_t>(st->st_ino) != registration->inode) {
        RecordFailureReason(step, registration->path,
                            "another file was put in its place while processes use the old one, "
                            "whose record is lost when the last of them ends: end them, then "
                            "start again (to bring a record back while hosts run, use tucctl "
                            "restore)");
        sys::Close(fd);
        return -1;
    }
    return fd;
}

Liveness OpenRegistration(const posix::FileIn& registration, int* fd, posix::Opening* opening) {
    *fd = -1;
    const char* step = "opening the mapping's registration";
    const char* path = registration.path;
    struct stat st;
    const int opened = posix::OpenRegularFile(registration, O_RDWR, 0, step, &st);
    if (opened < 0) return Liveness::kUnknown;
    Liveness liveness = Liveness::kUnknown;
    for (int attempt = 0;
         attempt < posix::kBriefFlockTries && posix::IsOwnFileStatus(st, path, step, opening);
         ++attempt) {
        liveness = TestLiveness(opened);
        if (liveness != Liveness::kLive || FlockRetry(opened, LOCK_SH | LOCK_NB) == 0) break;
        liveness = Liveness::kUnknown;
        // Held exclusive: by a joiner's test, a moment (we hold the set-up lock).
        if (errno != EWOULDBLOCK) break;
        posix::PauseBriefly();
    }
    if (liveness == Liveness::kUnknown) {
        sys::Close(opened);  // drops an exclusive lock with it
        return liveness;
    }
    *fd = opened;
    return liveness;
}

bool IsWhole(int fd) {
    Registration registration;
    return ReadRegistration(fd, &registration);
}

// ---- Joining without the set-up lock --------------------------------------------------------
// Joining a live mapping makes and replaces nothing, so it needs no set-up lock when what it
// finds is what a making would leave: a registration that others hold (its exclusive try
// fails), whole, read under its shared lock (which no writer holds: one being written is held
// exclusive, and that try fails too), that names the store at its own path, and that file,
// ours, of the store's length. Should its last view go in between, it is the mapping that a
// making would leave, and the shared lock taken keeps it live. Anything else, an unused
// registration included, is looked at again under the set-up lock. The binding is read under
// its shared lock too (BindStore), so a store that another object directory bound meanwhile is
// still refused.

Liveness FindLiveMapping(const posix::FileIn& registrationFile, const StoreShape& store, int* fd,
                         StoreFile* file, Registration* registered, posix::Opening* opening) {
    *fd = -1;
    const char* path = registrationFile.path;
    struct stat st;
    const int registration = posix::OpenUnfollowed(registrationFile, O_RDWR, 0, &st);
    if (registration < 0) return Liveness::kUnknown;
    const Liveness liveness =
        S_ISREG(st.st_mode) &&
                posix::IsOwnFileStatus(st, path, "opening the mapping's registration", opening)
            ? TestLiveness(registration)
            : Liveness::kUnknown;
    if (liveness == Liveness::kUnused) *fd = registration;
    if (liveness != Liveness::kLive) {
        if (liveness == Liveness::kUnknown) sys::Close(registration);
        return liveness;
    }
    const InodeRecord& named = registered->store;
    const bool whole = FlockRetry(registration, LOCK_SH | LOCK_NB) == 0 &&
                       ReadRegistration(registration, registered) &&
                       std::strcmp(named.path, store.path) == 0;
    file->fd = whole ? posix::OpenUnfollowed(named.path, O_RDWR, 0, &file->st) : -1;
    const bool same =
        file->fd >= 0 && S_ISREG(file->st.st_mode) &&
        static_cast<std::uint64_t>(file->st.st_dev) == named.device &&
        static_cast<std::uint64_t>(file->st.st_ino) == named.inode &&
        file->st.st_size == static_cast<off_t>(store.size) &&
        posix::IsOwnFileStatus(file->st, named.path, "opening the store file", opening);
    if (!same) {
        file->Drop();
        sys::Close(registration);
        return Liveness::kUnknown;
    }
    std::memcpy(file->path, named.path, sizeof file->path);
    *fd = registration;
    return Liveness::kLive;
}

// ---- Registering and binding a new mapping --------------------------------------------------

// Takes the exclusive flock of the registration open at `fd` under the set-up lock, where only
// a joiner's test can hold it (a moment): that is waited out, a few milliseconds at most.
bool LockForWriting(int fd) {
    return posix::FlockBriefly(fd, LOCK_EX) == 0;
}

int Register(int fd, const posix::FileIn& registrationFile, const StoreFile& file,
             const struct stat& binding, posix::Opening* opening) {
    const char* path = registrationFile.path;
    const bool exclusive = fd >= 0;
    if (!exclusive) fd = posix::OpenOrCreate(registrationFile, O_RDWR);
    if (fd < 0 || (!exclusive &&
                   !posix::IsOwnFile(fd, path, "writing the mapping's registration", opening))) {
        if (fd >= 0) sys::Close(fd);
        return -1;
    }
    // Exclusive while it is rewritten; nobody can hold it now, since the name is not live and
    // we hold the set-up lock.
    Registration registration;
    std::memset(&registration, 0, sizeof registration);
    FillInodeRecord(&registration.store, kRegistrationMagic, kRegistrationVersion, file.st,
                    file.path);
    registration.bindingDevice = static_cast<std::uint64_t>(binding.st_dev);
    registration.bindingInode = static_cast<std::uint64_t>(binding.st_ino);
    const bool ok = (exclusive || LockForWriting(fd)) && sys::Ftruncate(fd, 0) == 0 &&
                    WriteRecord(fd, &registration, sizeof registration) &&
                    FlockRetry(fd, LOCK_SH) == 0;
    if (!ok) {
        RecordFailure("writing the mapping's registration", path, errno);
        CloseKeepErrno(fd);
        return -1;
    }
    return fd;
}

// The path of the store's binding beside the store at `storePath`: the store's name with
// ".objects" for its extension, apart from the store's own path and from its temporaries
// (".wevtucinfo.dat.XXXXXX"), which a writer may clear away. False when it does not fit.
bool BindingPath(const char* storePath, char* out, std::size_t capacity) {
    const char* slash = std::strrchr(storePath, '/');
    const char* base = slash ? slash + 1 : storePath;
    const char* dot = std::strrchr(base, '.');
    const int stem =
        static_cast<int>(dot && dot != base ? dot - storePath : std::strlen(storePath));
    const int n = std::snprintf(out, capacity, "%.*s.objects", stem, storePath);
    return n > 0 && static_cast<std::size_t>(n) < capacity;
}

// Why a live binding `found` is not ours (`ours`, of the object directory `directory`), for
// the refusal of the store at `storePath`.
void RecordForeignBinding(const Binding& found, const Binding& ours, const char* directory,
                          const char* storePath) {
    char reason[560];
    if (found.directory.device == ours.directory.device &&
        found.directory.inode == ours.directory.inode) {
        // Their mutex file is gone from its name, and ours is another file: two locks.
        std::snprintf(reason, sizeof reason,
                      "the mutex file in %.160s that the running processes of this store "
                      "lock was removed or replaced while they ran, so this process would "
                      "lock another mutex than theirs; end every process that uses this "
                      "store, then start them again",
                      directory);
    } else if (std::strcmp(found.directory.path, directory) == 0) {
        // The same name, another directory: the one they hold was removed and made anew.
        std::snprintf(reason, sizeof reason,
                      "the object directory %.160s that the running processes of this store "
                      "use was removed and made anew while they ran, so this process would "
                      "lock another mutex than theirs; end every process that uses this "
                      "store, then start them again",
                      directory);
    } else {
        std::snprintf(reason, sizeof reason,
                      "the processes that use this store keep its mutex in %.160s, this one "
                      "in %.160s: give every process of one store the same "
                      "" TUC_SETTING_OBJECT_DIR ", or leave it unset in all",
                      found.directory.path, directory);
    }
    RecordFailureReason("binding the store to its mutex", storePath, reason);
}

// Binds the store at `storePath` to our object directory and the mutex file `mutex` (its
// fstat) in it, or finds it bound to them already: the descriptor that holds the binding's
// shared flock (its fstat in `status`), or -1 (the reason recorded) when live processes have
// bound it to another. `registered`: the registration of the live mapping being joined, whose
// maker wrote the binding before it registered the mapping and whose views hold it: that very
// file is only read, under a shared lock, and another at its path (its processes' was removed,
// and a process that started since made a new one) is refused, since it may name another
// mutex than theirs. Null: a mapping being made, whose binding is written when nobody holds it.
int BindStore(const char* storePath, const struct stat& mutex, const Registration* registered,
              struct stat* status, posix::Opening* opening) {
    char bindingPath[PATH_MAX];
    char directory[PATH_MAX];
    struct stat st;
    // The directory as it was vetted: no link, so its lstat is the directory's own.
    if (!BindingPath(storePath, bindingPath, sizeof bindingPath) ||
        !posix::ObjectDirectory(directory, sizeof directory, &st, opening))
        return -1;
    Binding ours;
    FillInodeRecord(&ours.directory, kBindingMagic, kBindingVersion, st, directory);
    ours.mutexDevice = static_cast<std::uint64_t>(mutex.st_dev);
    ours.mutexInode = static_cast<std::uint64_t>(mutex.st_ino);

    constexpr char kStep[] = "opening the store's binding";
    constexpr char kRemoved[] =
        "the binding that the running processes of this store hold was removed or replaced "
        "while they ran (with the mutex file, as a clean-up does, this process would lock "
        "another mutex than theirs); end every process that uses this store, then start them "
        "again";
    // A binder that died while writing leaves no live holder: the next round writes it anew.
    // A live one is read once.
    for (int round = 0; round < (registered ? 1 : 3); ++round) {
        const int fd = registered ? posix::OpenRegularFile(bindingPath, O_RDWR, 0, kStep, status)
                                  : posix::OpenOrCreate(bindingPath, O_RDWR);
        if (fd < 0) {
            if (!registered)
                RecordFailure(kStep, bindingPath, errno);
            else if (errno == ENOENT)
                RecordFailureReason(kStep, bindingPath, kRemoved);
            return -1;
        }
        // Written below: only if it is a file we would have made.
        const bool looked = registered || sys::Fstat(fd, status) == 0;
        if (!looked) RecordFailure(kStep, bindingPath, errno);
        if (!looked || !posix::IsOwnFileStatus(*status, bindingPath, kStep, opening)) {
            sys::Close(fd);
            return -1;
        }
        if (registered &&
            (static_cast<std::uint64_t>(status->st_dev) != registered->bindingDevice ||
             static_cast<std::uint64_t>(status->st_ino) != registered->bindingInode)) {
            RecordFailureReason(kStep, bindingPath, kRemoved);
            sys::Close(fd);
            return -1;
        }
        bool ok = true;
        if (registered) {
            // Held by the live views: only read, below.
        } else if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody maps the store: it is ours to bind.
            ok = sys::Ftruncate(fd, 0) == 0 && WriteRecord(fd, &ours, sizeof ours);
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
        if (!ReadInodeRecord(fd, kBindingMagic, kBindingVersion, &found.directory, sizeof found)) {
            sys::Close(fd);
            continue;
        }
        if (found.directory.device == ours.directory.device &&
            found.directory.inode == ours.directory.inode &&
            found.mutexDevice == ours.mutexDevice && found.mutexInode == ours.mutexInode)
            return fd;
        RecordForeignBinding(found, ours, directory, storePath);
        sys::Close(fd);
        return -1;
    }
    RecordFailureReason("binding the store to the object directory", bindingPath,
                        "the binding file stays damaged, or was written by another version of "
                        "this library whose processes still run");
    return -1;
}

int BindToMutex(const char* storePath, StoreLockHandle mutex, const Registration* registered,
                struct stat* status, posix::Opening* opening) {
    struct stat mutexStatus;
    if (!posix::MutexFileStatus(mutex, &mutexStatus)) {
        RecordFailureReason("binding the store to its mutex", storePath,
                            "this object holds no mutex (LockInit makes it)");
        return -1;
    }
    return BindStore(storePath, mutexStatus, registered, status, opening);
}

}  // namespace mapping
}  // namespace platform
}  // namespace tuc
