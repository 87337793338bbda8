// mapping.cpp - the store on POSIX: the whole of opening it (StoreMap), and the sharing and
// releasing of its views.
//
// Divisions: the set-up lock; the presence of views on the object directory; the view; the
// opening under the set-up lock; the store's calls (StoreMap, StoreShare, StoreRelease). The
// registration, the binding and the joining of a live mapping are registration.cpp's, the
// store file made whole before it is mapped store_setup.cpp's (their common part:
// store_map.h). New steps of the opening go into the division they belong to, and StoreMap
// calls them in order.
//
// A mapping is a registration file of the object directory that names the store file it is
// bound to (path, device and inode) and the store's binding, plus, in each process, MAP_SHARED
// views of that file. Liveness is a shared flock on the registration, held by every view: the
// kernel drops it when the last view is released or its process dies, so a crash never leaves
// a stale mapping. "Is it live?" is a non-blocking exclusive flock that fails while any view
// holds its shared lock. A live mapping is joined without the set-up lock, since joining writes
// nothing; a mapping is only made, and its registration only written, under the set-up lock,
// which also holds the liveness test that comes before, so that the test and the making cannot
// be split by a racing process. The registration is written last: once it is live, everything
// a joiner reads (the store file at its length, the binding) is whole.
//
// The binding: a file beside the store names the mutex file that the processes mapping it lock
// (its device and inode) and the object directory that holds it (device, inode, and the path
// for messages), and every view holds a shared flock on it too. A process of another mutex,
// whether of another object directory or of a mutex file made anew after the old one was
// removed, finds the binding live and naming another, and is refused instead of drawing under
// a lock of its own; a binding made anew after the live one was removed is not the one the
// registration names, and is refused too.
//
// The presence: every view also holds a shared flock on the object directory itself, which a
// clean-up of the files in it leaves, so that a making that finds no live registration but the
// directory held knows that processes still map a store whose registration was removed.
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

using posix::FlockRetry;
using namespace mapping;

namespace {

// ---- The set-up lock --------------------------------------------------------------------------
// An exclusive flock on the ".lock" file of the store's name in the object directory, held only
// while a process makes or checks the store and the mapping: a moment. A holder that is stopped
// or hung inside would stop every later init for good, so the wait is bounded (by default 10 s,
// TUCMANAGER_SETUP_TIMEOUT_MS) and the refusal names the holder where the system tells:
// /proc/locks lists each flock with its owner's pid (F_OFD_GETLK sees no flock).

// The set-up lock of one opening, held until it goes out of scope.
class SetupLock {
public:
    SetupLock() = default;
    ~SetupLock() {
        if (fd_ >= 0) sys::Close(fd_);  // drops the flock
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;

    // Takes the lock of the store called `name`; false, recorded, when it cannot be had. When
    // it is not free at once, `*kept` (a descriptor, or -1) is closed and set to -1 before the
    // wait, so that no lock of ours is held while another holder finishes.
    // `objects` is the object directory, which the opening holds open.
    bool Take(int objects, const char* name, int* kept, posix::Opening* opening) {
        char path[PATH_MAX];
        char fileName[NAME_MAX + 1];
        const int n = name ? std::snprintf(fileName, sizeof fileName, "%s.lock", name) : -1;
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof fileName ||
            !posix::ObjectPath(path, sizeof path, name, ".lock", opening))
            return false;
        fd_ = posix::OpenOrCreate(posix::FileIn{objects, fileName, path}, O_RDWR);
        if (fd_ < 0) return false;
        if (FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (*kept >= 0 && errno == EWOULDBLOCK) {
            sys::Close(*kept);
            *kept = -1;
        }
        if (posix::FlockWithin(fd_, LOCK_EX, "taking the setup lock", path,
                               " while it sets the store up"))
            return true;
        sys::Close(fd_);
        fd_ = -1;
        return false;
    }

private:
    int fd_ = -1;
};

// ---- The presence of views on the object directory -------------------------------------------
// Every view holds a shared flock on the object directory itself, taken after its registration
// and its binding and let go before them. A clean-up that removes the store's files (the
// registration with the store, or everything in the directory) leaves the directory, and with
// it the lock of the processes that still map the store: a making, which finds no live
// registration, finds the directory held and is refused, instead of making a blank record or a
// second mutex beside theirs. Only a making's test holds it exclusive, for a moment, under the
// set-up lock and with the registration not live, so no joiner meets that.

// Opens the object directory as it was vetted; -1, recorded, when it cannot be opened or is
// no longer the directory vetted.
int OpenObjectDirectory(char* path, std::size_t capacity, posix::Opening* opening) {
    constexpr char kStep[] = "opening the object directory";
    struct stat vetted;
    int fd = -1;
    if (!posix::ObjectDirectory(path, capacity, &vetted, opening, &fd)) return -1;
    if (fd >= 0) return fd;  // vetted through this very descriptor
    // Vetted before, by its name: opened now, and taken only if it is still that directory.
    do {
        fd = sys::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0 || sys::Fstat(fd, &st) != 0) {
        RecordFailure(kStep, path, errno);
        if (fd >= 0) sys::Close(fd);
        return -1;
    }
    if (st.st_dev != vetted.st_dev || st.st_ino != vetted.st_ino) {
        RecordFailureReason(kStep, path, "another directory was put in its place meanwhile");
        sys::Close(fd);
        return -1;
    }
    return fd;
}

// The presence of a view that joins a live mapping: `fd`, the object directory at `path`,
// holding its shared lock, or -1 (recorded; `fd` closed).
int JoinPresence(int fd, const char* path) {
    // A making's test holds it exclusive for a moment at most: waited out, as LockForWriting.
    if (posix::FlockBriefly(fd, LOCK_SH) == 0) return fd;
    RecordFailure("locking the object directory", path, errno);
    sys::Close(fd);
    return -1;
}

// The presence of a view that makes the mapping, under the set-up lock, the registration not
// live: `fd`, the object directory at `path`, holding its shared lock, or -1 (recorded; `fd`
// closed) when views of a store of this directory live on, whose registration is gone, or the
// lock cannot be had.
int MakingPresence(int fd, const char* path, const char* registrationPath) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        if (FlockRetry(fd, LOCK_SH) == 0) return fd;
    } else if (errno == EWOULDBLOCK) {
        RecordFailureReason(
            "opening the store", registrationPath,
            "processes still use a store of this object directory whose registration was "
            "removed while they ran (a clean-up of the directory?): a store opened now would "
            "count apart from theirs, on another record or under another mutex; end every "
            "process that uses the store, then start them again (their record is in the store "
            "file if that is still there; tucctl restore puts a backup back)");
        sys::Close(fd);
        return -1;
    }
    RecordFailure("locking the object directory", path, errno);
    sys::Close(fd);
    return -1;
}

// ---- The view -------------------------------------------------------------------------------

// Gives the store `file` of a live mapping its `length` again where it was cut or lengthened
// by hand under the mapping (POSIX lets a mapped file be changed so) and still holds its first
// `keep` bytes; false, recorded, where it holds fewer. True where its length is right.
bool MendLength(StoreFile* file, std::size_t length, std::size_t keep) {
    const off_t found = file->st.st_size;
    if (found == static_cast<off_t>(length)) return true;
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
        RecordFailureReason(kStep, file->path, reason);
        return false;
    }
    // Cut or lengthened by hand, but the record is whole in it: its length comes back (zeros
    // after what was left of it, or what lay past the store cut away), and every view goes on
    // with the record as it is.
    return GiveLength(file, file->path, length);
}

// Maps the whole of `file`, readable and writable; writes reach the file with no further call.
// Null on failure (recorded); `length` receives the view's length in bytes.
void* MapWhole(const StoreFile& file, std::size_t* length) {
    *length = 0;
    constexpr char kStep[] = "mapping the record";
    // Its length as it was opened and checked.
    const off_t fileLength = file.st.st_size;
    if (fileLength <= 0) {
        RecordFailureReason(kStep, nullptr, "the store file is empty");
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(fileLength);
    // A file with holes (made by hand, or cut and grown again) would fault on the first store
    // into a hole once its file system is full; its space is taken now or the view refused. A
    // file whose blocks hold all its bytes has no room for a hole (one whose length was just
    // given back may have gained one after its blocks were counted).
    const bool whole = !file.grown && file.st.st_blocks * 512 >= fileLength;
    if (!whole && !posix::ReserveSpace(file.fd, fileLength, nullptr,
                                       "reserving disk space for the store file"))
        return nullptr;
    void* address = sys::Mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (address == MAP_FAILED) {
        RecordFailure(kStep, nullptr, errno);
        return nullptr;
    }
    *length = size;
    return address;
}

// One node per view in this process: what StoreRelease needs to release it. The descriptors
// hold the mapping's liveness, the store's binding and the view's presence until the view goes.
struct ViewNode {
    void* address;
    std::size_t length;
    int registrationFd;  // holds a shared flock: the mapping is live while it is open
    int bindingFd;       // holds a shared flock on the store's binding
    int presenceFd;      // the object directory, holding a shared flock
    ViewNode* next;
};

// Lets go what an opening holds, in the reverse order of its taking (`fd` -1: none): the
// presence first, so that a making never finds it held once the registration is not live.
void LetGo(int presence, int binding, int registration) {
    for (const int fd : {presence, binding, registration})
        if (fd >= 0) sys::Close(fd);
}

// Guards gViews among the threads of this process.
std::mutex gViewsLock;
ViewNode* gViews = nullptr;

// ---- The opening under the set-up lock --------------------------------------------------------

// Opens and tests the registration `registration` under the set-up lock: true when it is live,
// `*fd` holding its shared lock; false with `*fd` as OpenRegistration leaves it otherwise. A
// joiner holds a registration that it found unwritten for a moment only: that is waited out.
bool TestUnderSetupLock(const posix::FileIn& registration, int* fd, posix::Opening* opening) {
    for (int attempt = 0;; ++attempt) {
        const Liveness liveness = OpenRegistration(registration, fd, opening);
        if (liveness != Liveness::kLive) return false;
        if (attempt == posix::kBriefFlockTries || IsWhole(*fd)) return true;
        sys::Close(*fd);
        *fd = -1;
        posix::PauseBriefly();
    }
}

// Opens the file of the live mapping whose registration `registration` holds shared (its
// content into `registered`). While processes map the store, their record is what counts,
// whatever the file at the store's path looks like now: it is never replaced by a new store
// under them. Live but its file unreachable (removed or replaced by hand): a mapping that
// cannot be viewed, rather than a second mapping of the name over another file. On failure
// `registration` is closed.
StoreResult OpenLiveFile(int registration, StoreFile* file, Registration* registered,
                         posix::Opening* opening) {
    file->fd = OpenBoundFile(registration, registered, &file->st, opening);
    std::memcpy(file->path, registered->store.path, sizeof file->path);
    if (file->fd >= 0) return StoreResult::kOk;
    sys::Close(registration);
    return StoreResult::kViewFailed;
}

// Whether the live mapping's file `file` is the store at `path`, by identity (another spelling
// of the same directory, a link to it, is the same store). One object directory holds one live
// store: a store of another directory that shares it would draw on that store's record, and is
// refused instead, the reason recorded.
bool IsStoreAt(const StoreFile& file, const char* path, posix::Opening* opening) {
    char name[PATH_MAX];
    struct stat st;
    const char* step = "opening the store";
    const int directory = posix::OpenDirectoryOf(path, name, sizeof name, step);
    if (directory < 0) return false;
    const bool same = sys::Fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_dev == file.st.st_dev && st.st_ino == file.st.st_ino;
    sys::Close(directory);
    if (same) return true;
    char objects[PATH_MAX];
    if (!posix::ObjectDirectory(objects, sizeof objects, nullptr, opening)) objects[0] = '\0';
    char reason[PATH_MAX + 400];
    std::snprintf(reason, sizeof reason,
                  "the live store of the object directory %.200s is %.300s, not this one: give "
                  "each store its own object directory (" TUC_SETTING_OBJECT_DIR
                  "), or leave it unset so that the objects lie beside each store",
                  objects, file.path);
    RecordFailureReason(step, path, reason);
    return false;
}

// Makes the mapping of a store that no process maps: the store file made whole from the image
// (none: the file at `store.from` as it is) and opened, the store bound to `mutex` (the
// binding's descriptor into `*binding`), and only then the mapping registered as
// `registrationFile` through `*registration` (exclusive, or -1), which then holds its shared lock:
// a joiner, which takes no set-up lock, finds everything whole once the mapping is live. On failure
// both are closed and -1.
StoreResult MakeMapping(const StoreShape& store, const posix::FileIn& registrationFile,
                        StoreLockHandle mutex, int* registration, int* binding, StoreFile* file,
                        posix::Opening* opening) {
    const bool opened = (!store.image || PrepareStoreFile(store, file, opening)) &&
                        OpenStoreFile(store.from ? store.from : store.path, file, opening);
    StoreResult result = opened ? StoreResult::kOk : StoreResult::kFileFailed;
    struct stat bound;
    if (opened) *binding = BindToMutex(file->path, mutex, nullptr, &bound, opening);
    if (*binding >= 0) {
        *registration = Register(*registration, registrationFile, *file, bound, opening);
        if (*registration >= 0) return StoreResult::kOk;
    } else if (*registration >= 0) {
        sys::Close(*registration);
    }
    *registration = -1;
    if (result == StoreResult::kOk) result = StoreResult::kMappingFailed;
    LetGo(-1, *binding, -1);
    *binding = -1;
    return result;
}

// StoreMap of the store whose file is `store.path`, for the opening `opening`.
StoreResult MapStoreAt(const StoreShape& store, StoreLockHandle mutex, void** view,
                       posix::Opening* openingOf) {
    posix::Opening& opening = *openingOf;
    // The object directory is vetted through the descriptor that becomes the view's presence.
    char objectsPath[PATH_MAX];
    int objects = store.name ? OpenObjectDirectory(objectsPath, sizeof objectsPath, &opening) : -1;
    char registrationPath[PATH_MAX];
    if (objects < 0 ||
        !posix::ObjectPath(registrationPath, sizeof registrationPath, store.name, "", &opening)) {
        if (objects >= 0) sys::Close(objects);
        return StoreResult::kMappingFailed;
    }

    // A live store that a making would leave as it is, is joined without the set-up lock; its
    // file is then the store's own path. The path that LoadParaminfo gives is mapped only when
    // no process maps the store, which is told under the set-up lock. What an opening takes, it
    // takes in this order and lets go in the reverse: the registration, the binding, the
    // presence.
    int registration = -1, binding = -1, presence = -1;
    Registration registered;
    StoreFile file;
    SetupLock setup;
    // The registration is opened relative to the object directory that was vetted.
    const posix::FileIn registrationFile = {objects, store.name, registrationPath};
    const Liveness found = store.image ? FindLiveMapping(registrationFile, store, &registration,
                                                         &file, &registered, &opening)
                                       : Liveness::kUnknown;
    bool live = found == Liveness::kLive;
    if (!live) {
        // An unused registration stays exclusive while the set-up lock is free at once.
        if (!setup.Take(objects, store.name, &registration, &opening)) {
            LetGo(objects, -1, registration);
            return StoreResult::kMappingFailed;
        }
        live = registration < 0 && TestUnderSetupLock(registrationFile, &registration, &opening);
        StoreResult made = StoreResult::kOk;
        if (live) {
            made = OpenLiveFile(registration, &file, &registered, &opening);
            if (made == StoreResult::kOk && !IsStoreAt(file, store.path, &opening)) {
                sys::Close(registration);
                made = StoreResult::kMappingFailed;
            }
        } else {
            // No live registration: views that still hold the directory map a store whose
            // registration was removed, and a second one is not made beside theirs.
            presence = MakingPresence(objects, objectsPath, registrationPath);
            objects = -1;
            if (presence < 0) {
                if (registration >= 0) sys::Close(registration);
                return StoreResult::kMappingFailed;
            }
            made = MakeMapping(store, registrationFile, mutex, &registration, &binding, &file,
                               &opening);
        }
        if (made != StoreResult::kOk) {
            LetGo(presence, objects, -1);
            return made;
        }
    }
    if (live) {
        // Every process of one store locks one mutex: the binding that the mapping's maker
        // wrote, which names it.
        struct stat bound;
        binding = BindToMutex(file.path, mutex, &registered, &bound, &opening);
        presence = binding >= 0 ? JoinPresence(objects, objectsPath) : -1;
        if (binding < 0) sys::Close(objects);
        if (presence < 0) {
            LetGo(-1, binding, registration);
            return StoreResult::kMappingFailed;
        }
    }

    std::size_t length = 0;
    void* address =
        MendLength(&file, store.size, store.recordSize) ? MapWhole(file, &length) : nullptr;
    if (address && length < store.recordSize) {
        // Touching a record past the end of the file would fault; refuse it.
        RecordFailureReason("mapping the record", file.path,
                            "the live mapping is shorter than the record");
        sys::Munmap(address, length);
        address = nullptr;
    }
    ViewNode* node = address
                         ? new (std::nothrow)
                               ViewNode{address, length, registration, binding, presence, nullptr}
                         : nullptr;
    if (!node) {
        if (address) {
            RecordFailureReason("mapping the record", file.path, "out of memory");
            sys::Munmap(address, length);
        }
        LetGo(presence, binding, registration);
        return StoreResult::kViewFailed;
    }
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        node->next = gViews;
        gViews = node;
    }
    *view = address;
    return StoreResult::kOk;
}

}  // namespace

// ---- The store's calls ----------------------------------------------------------------------

StoreResult StoreMap(const StoreShape& store, StoreLockHandle mutex, void** view) {
    *view = nullptr;
    // What the opening learns of its directories and its user, handed down to each step, so
    // that each is looked at once.
    posix::Opening opening(store.at);
    char storePath[PATH_MAX];
    if (!posix::StoreFilePath(storePath, sizeof storePath, store, &opening))
        return StoreResult::kFileFailed;
    StoreShape resolved = store;
    resolved.path = storePath;
    return MapStoreAt(resolved, mutex, view, &opening);
}

bool StoreShare(void* view) {
    return HolderAdd(view);
}

void StoreRelease(void* view) {
    if (!view || !HolderDrop(view)) return;
    ViewNode* found = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gViewsLock);
        found = posix::TakeNode(&gViews, view);
    }
    if (!found) return;
    sys::Munmap(found->address, found->length);
    // The last view's closes free the presence, the store's binding and the mapping's name.
    LetGo(found->presenceFd, found->bindingFd, found->registrationFd);
    delete found;
}

}  // namespace platform
}  // namespace tuc
