// store_map.h - what the files of a POSIX opening of the store share (mapping.cpp,
// registration.cpp, store_setup.cpp): the store file as an opening uses it, what a
// registration and a binding hold, and the steps that StoreMap calls from the other two.
#ifndef TUCMANAGER_PLATFORM_POSIX_STORE_MAP_H
#define TUCMANAGER_PLATFORM_POSIX_STORE_MAP_H

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace mapping {

// Closes `fd`, leaving errno as it was.
inline int CloseKeepErrno(int fd) {
    const int saved = errno;
    const int r = sys::Close(fd);
    errno = saved;
    return r;
}

// The store file as one opening uses it: looked at, made whole, opened, mapped.
struct StoreFile {
    int fd = -1;
    struct stat st = {};       // its fstat, its length kept up to date
    char path[PATH_MAX] = {};  // the path it is mapped by, as a registration names it
    bool grown = false;        // its length given back under a live mapping
    StoreFile() = default;
    ~StoreFile() { Drop(); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;
    void Drop() {
        if (fd >= 0) sys::Close(fd);
        fd = -1;
    }
};

// ---- registration.cpp ---------------------------------------------------------------------

constexpr std::uint32_t kRegistrationMagic = 0x5475634Bu;
constexpr std::uint32_t kBindingMagic = 0x54756342u;
constexpr std::uint32_t kRegistrationVersion = 2;  // an InodeRecord of the store, then the binding
constexpr std::uint32_t kBindingVersion = 2;  // an InodeRecord of the directory, then the mutex

// What a registration and a binding hold: a file (the bound store) or a directory (the object
// directory that a store is bound to), by identity and by path.
struct InodeRecord {
    std::uint32_t magic;    // kRegistrationMagic or kBindingMagic once the whole is written
    std::uint32_t version;  // layout of this struct
    std::uint64_t device;   // its device ...
    std::uint64_t inode;    // ... and inode, which tell it from another later put at its path
    char path[PATH_MAX];    // its path, as its writer named it
};

// What a registration holds: the store file that the mapping is bound to, then the binding
// file that its maker wrote before it registered the mapping, which every view holds.
struct Registration {
    InodeRecord store;            // magic kRegistrationMagic, version kRegistrationVersion
    std::uint64_t bindingDevice;  // the binding's device ...
    std::uint64_t bindingInode;   // ... and inode: another binding at its path is not theirs
};

// What a binding holds: the object directory, then the mutex file in it that the store's
// processes lock.
struct Binding {
    InodeRecord directory;      // magic kBindingMagic, version kBindingVersion
    std::uint64_t mutexDevice;  // the mutex file's device ...
    std::uint64_t mutexInode;   // ... and inode
};

enum class Liveness { kLive, kUnused, kUnknown };

// Opens the registration at `path` under the set-up lock and tells whether some view holds it:
// kLive with `*fd` holding its shared lock; kUnused with `*fd` holding it exclusive, for the
// registering that follows; kUnknown with `*fd` -1 when it is missing, is no file we would
// have made (recorded), or its lock cannot be had.
Liveness OpenRegistration(const posix::FileIn& registration, int* fd, posix::Opening* opening);

// Whether the registration open at `fd` holds a whole registration.
bool IsWhole(int fd);

// Opens the file a live registration (read into `whole`) names, and checks it is still the
// bound file; its fstat goes to `st`. -1, the reason recorded, when it is gone or another: the
// live record is then only in the memory of the processes that map it.
int OpenBoundFile(int registrationFd, Registration* whole, struct stat* st,
                  posix::Opening* opening);

// Binds the store at `storePath` to the mutex that `mutex` is a handle of: every process that
// maps one store locks one mutex. The binding's descriptor (its fstat in `status`), or -1
// (recorded). `registered` as for BindStore.
int BindToMutex(const char* storePath, StoreLockHandle mutex, const Registration* registered,
                struct stat* status, posix::Opening* opening);

// Writes the registration at `path` to name `file` and the binding `binding` (its fstat),
// through `fd` when the liveness test left it open and exclusive (else it is opened and
// checked here), and leaves it holding the shared lock of a live mapping: its descriptor, or
// -1 (recorded, `fd` closed). From that lock on the mapping is live and joined without the
// set-up lock, so everything a joiner reads (the store file, the binding) is whole before it.
int Register(int fd, const posix::FileIn& registration, const StoreFile& file,
             const struct stat& binding, posix::Opening* opening);

// The registration at `path` and the store `store` it names, as a join takes them: kLive with
// `*fd` holding the registration's shared lock, its content in `registered` and `file` the
// store file. kUnused with `*fd` holding an unused registration exclusive, as OpenRegistration
// leaves it, and kUnknown with nothing open: the opening has to be made under the set-up lock.
Liveness FindLiveMapping(const posix::FileIn& registration, const StoreShape& store, int* fd,
                         StoreFile* file, Registration* registered, posix::Opening* opening);

// ---- store_setup.cpp ----------------------------------------------------------------------

// Gives the store file open in `file` the store's `length`, in place: cut, or zeros added after
// what it holds. One call, so a kill leaves it as it was or as it is meant to be; the record
// at its start is not touched. False, recorded, when it cannot be done.
bool GiveLength(StoreFile* file, const char* path, std::size_t length);

// Makes the store file at `store.path` take one of its accepted forms, from `store.image`: one
// of the record alone keeps it and gains the rest; one of another length that starts with a
// record of the store's keeps that record and takes the store's length; any other file that
// holds bytes is set aside beside the store, and a new store made from the image in its place,
// as it is when there is none. `file` keeps the file that the look opened and checked, so that
// what was checked is what is used; false, recorded, when it cannot be made whole.
bool PrepareStoreFile(const StoreShape& store, StoreFile* file, posix::Opening* opening);

// Opens the store file at `path` for its mapping, unless the look at it left it open: tried ten
// times straight, since a writer may hold it a moment. False, recorded, when none succeeds.
bool OpenStoreFile(const char* path, StoreFile* file, posix::Opening* opening);

}  // namespace mapping
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_STORE_MAP_H
