// mapping.cpp - the store on POSIX: the whole of opening it (StoreMap), and the sharing and
// releasing of its views.
//
// Divisions: the set-up lock; the registration and the binding, as files; the live mapping;
// preparing the store file; joining without the set-up lock; registering and binding a new
// mapping; the presence of views on the object directory; the view; the opening under the
// set-up lock; the store's calls (StoreMap, StoreShare, StoreRelease). New steps of the
// opening go into the division they belong to, and StoreMap calls them in order.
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
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"
#include "platform/store_file.h"

namespace tuc {
namespace platform {

using posix::FlockRetry;

namespace {

int CloseKeepErrno(int fd) {
    const int saved = errno;
    const int r = sys::Close(fd);
    errno = saved;
    return r;
}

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
    bool Take(const char* name, int* kept) {
        char path[PATH_MAX];
        if (!name || !posix::ObjectPath(path, sizeof path, name, ".lock")) return false;
        fd_ = posix::OpenOrCreate(path, O_RDWR);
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

// ---- The registration and the binding, as files -------------------------------------------------

constexpr std::uint32_t kRegistrationMagic = 0x5475634Bu;
constexpr std::uint32_t kBindingMagic = 0x54756342u;
constexpr std::uint32_t kRegistrationVersion = 2;  // a NamedFile of the store, then the binding
constexpr std::uint32_t kBindingVersion = 2;       // a NamedFile of the directory, then the mutex

// What a registration and a binding hold: a file (the bound store) or a directory (the object
// directory that a store is bound to), by identity and by path.
struct NamedFile {
    std::uint32_t magic;    // kRegistrationMagic or kBindingMagic once the whole is written
    std::uint32_t version;  // layout of this struct
    std::uint64_t device;   // its device ...
    std::uint64_t inode;    // ... and inode, which tell it from another later put at its path
    char path[PATH_MAX];    // its path, as its writer named it
};

// What a registration holds: the store file that the mapping is bound to, then the binding
// file that its maker wrote before it registered the mapping, which every view holds.
struct Registration {
    NamedFile store;              // magic kRegistrationMagic, version kRegistrationVersion
    std::uint64_t bindingDevice;  // the binding's device ...
    std::uint64_t bindingInode;   // ... and inode: another binding at its path is not theirs
};

// What a binding holds: the object directory, then the mutex file in it that the store's
// processes lock.
struct Binding {
    NamedFile directory;        // magic kBindingMagic, version kBindingVersion
    std::uint64_t mutexDevice;  // the mutex file's device ...
    std::uint64_t mutexInode;   // ... and inode
};

// Fills `named` with `magic`, `version`, the identity in `st` and `path` (cut to fit,
// terminated).
void FillNamedFile(NamedFile* named, std::uint32_t magic, std::uint32_t version,
                   const struct stat& st, const char* path) {
    std::memset(named, 0, sizeof *named);
    named->magic = magic;
    named->version = version;
    named->device = static_cast<std::uint64_t>(st.st_dev);
    named->inode = static_cast<std::uint64_t>(st.st_ino);
    const std::size_t length = std::strlen(path);
    std::memcpy(named->path, path, length < sizeof named->path ? length : sizeof named->path - 1);
}

// Reads a whole record of `size` bytes that begins with a NamedFile of `magic` and `version`
// from `fd` into `named`; false for anything else.
bool ReadNamedFile(int fd, std::uint32_t magic, std::uint32_t version, NamedFile* named,
                   std::size_t size) {
    std::memset(named, 0, size);
    if (sys::Pread(fd, named, size, 0) != static_cast<ssize_t>(size) || named->magic != magic ||
        named->version != version)
        return false;
    named->path[sizeof named->path - 1] = '\0';
    return true;
}

bool ReadRegistration(int fd, Registration* registration) {
    return ReadNamedFile(fd, kRegistrationMagic, kRegistrationVersion, &registration->store,
                         sizeof *registration);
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

// ---- The live mapping ---------------------------------------------------------------------

enum class Liveness { kLive, kUnused, kUnknown };

// Whether some view, in any process, holds the registration open by `fd` (another open file
// description of the same file). kUnused leaves `fd` locked exclusive.
Liveness TestLiveness(int fd) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return Liveness::kUnused;
    return errno == EWOULDBLOCK ? Liveness::kLive : Liveness::kUnknown;
}

// Opens the file a live registration (read into `whole`) names, and checks it is still the
// bound file; its fstat goes to `st`. -1, the reason recorded, when it is gone or another: the
// live record is then only in the memory of the processes that map it.
int OpenBoundFile(int registrationFd, Registration* whole, struct stat* st) {
    NamedFile* registration = &whole->store;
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
    if (!posix::IsOwnFileStatus(*st, registration->path, step)) {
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

// Opens the registration at `path` under the set-up lock and tells whether some view holds it:
// kLive with `*fd` holding its shared lock; kUnused with `*fd` holding it exclusive, for the
// registering that follows; kUnknown with `*fd` -1 when it is missing, is no file we would
// have made (recorded), or its lock cannot be had.
Liveness OpenRegistration(const char* path, int* fd) {
    *fd = -1;
    const char* step = "opening the mapping's registration";
    struct stat st;
    const int opened = posix::OpenRegularFile(path, O_RDWR, 0, step, &st);
    if (opened < 0) return Liveness::kUnknown;
    Liveness liveness = Liveness::kUnknown;
    for (int attempt = 0;
         attempt < posix::kBriefFlockTries && posix::IsOwnFileStatus(st, path, step); ++attempt) {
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

// Whether the registration open at `fd` holds a whole registration.
bool IsWhole(int fd) {
    Registration registration;
    return ReadRegistration(fd, &registration);
}

// ---- Preparing the store file ---------------------------------------------------------------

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

// Gives the store file open in `file` the store's `length`, in place: cut, or zeros added after
// what it holds. One call, so a kill leaves it as it was or as it is meant to be; the record
// at its start is not touched. False, recorded, when it cannot be done.
bool GiveLength(StoreFile* file, const char* path, std::size_t length) {
    if (sys::Ftruncate(file->fd, static_cast<off_t>(length)) != 0 ||
        sys::Fdatasync(file->fd) != 0) {
        RecordFailure("giving the store file its length", path, errno);
        return false;
    }
    file->st.st_size = static_cast<off_t>(length);
    file->grown = true;  // zeros added are holes, whose space the view reserves
    return true;
}

// Sets the store file at `path`, `length` bytes long, aside beside it as copy 1 of its
// replaced files (store_file.h), the older copies moving on by one and the oldest going, and
// writes why beside it; then puts a new store from the image in its place. The copy is a
// second name of the file, never a copy of its bytes: a file of any length costs a moment,
// and until the new store is renamed over it the store is still there. False, recorded, when
// either fails; the store is then as it was, and copy 1 is gone again.
bool ReplaceSettingAside(const StoreShape& store, const char* path, std::uint64_t length) {
    constexpr char kStep[] = "setting the replaced store file aside";
    char name[NAME_MAX + 1];
    const int directory = posix::OpenDirectoryOf(path, name, sizeof name, kStep);
    if (directory < 0) return false;
    char from[NAME_MAX + 1], to[NAME_MAX + 1], reasonName[NAME_MAX + 1];
    if (!SetAsideName(to, sizeof to, name, kSetAsideCopies, true)) {
        // The longest of the names does not fit: none is made.
        RecordFailureReason(kStep, path, "the names of its copies are too long for a file name");
        sys::Close(directory);
        return false;
    }
    // The oldest goes, and each other moves on by one; what is missing is skipped, and only
    // copy 1 must be free.
    for (int slot = kSetAsideCopies; slot > 1; --slot) {
        for (const bool reason : {false, true}) {
            SetAsideName(to, sizeof to, name, slot, reason);
            SetAsideName(from, sizeof from, name, slot - 1, reason);
            if (slot == kSetAsideCopies) sys::Unlinkat(directory, to, 0);
            sys::Renameat(directory, from, directory, to);
        }
    }
    SetAsideName(to, sizeof to, name, 1, false);
    SetAsideName(reasonName, sizeof reasonName, name, 1, true);
    // Where the file system has no second names, the file is moved instead, and moved back
    // should the new store not be written.
    const bool linked = sys::Linkat(directory, name, directory, to, 0) == 0;
    const bool moved = !linked && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) &&
                       sys::Renameat(directory, name, directory, to) == 0;
    if (!linked && !moved) {
        RecordFailure(kStep, path, errno);
        sys::Close(directory);
        return false;
    }
    // The copy is what keeps the record; the reason beside it is written as well as it can be.
    char reason[1024];
    DescribeSetAside(reason, sizeof reason, store, path, length, Time32());
    {
        const FailuresUnrecorded quiet;
        posix::ReplaceWholeAt(directory, reasonName, path, reason, std::strlen(reason), nullptr);
    }
    const bool replaced =
        posix::ReplaceWholeAt(directory, name, path, store.image, store.size, nullptr);
    if (!replaced) {
        if (moved)
            sys::Renameat(directory, to, directory, name);
        else
            sys::Unlinkat(directory, to, 0);
        sys::Unlinkat(directory, reasonName, 0);
    }
    sys::Close(directory);
    return replaced;
}

// Makes the store file at `store.path` take one of its accepted forms, from `store.image`: one
// of the record alone keeps it and gains the rest; one of another length that starts with a
// record of the store's keeps that record and takes the store's length; any other file that
// holds bytes is set aside beside the store, and a new store made from the image in its place,
// as it is when there is none. `file` keeps the file that the look opened and checked, so that
// what was checked is what is used; false, recorded, when it cannot be made whole.
bool PrepareStoreFile(const StoreShape& store, StoreFile* file) {
    std::uint64_t length = 0;
    const FileLookup lookup = posix::LookAtStore(store.path, &file->fd, &file->st, &length);
    if (lookup == FileLookup::kError) return false;
    if (lookup == FileLookup::kMissing) return FileWriteWhole(store.path, store.image, store.size);
    unsigned char head[4096];  // no record is longer
    ssize_t read = 0;
    // Read only where the length alone does not decide.
    if (file->fd >= 0 && length > store.recordSize && length != store.size) {
        const std::size_t wanted = store.recordSize < sizeof head ? store.recordSize : sizeof head;
        read = sys::Pread(file->fd, head, wanted, 0);
    }
    const std::size_t headLength = read > 0 ? static_cast<std::size_t>(read) : 0;
    switch (TreatFoundStore(store, length, head, headLength)) {
        case FoundStore::kWhole:
            return true;
        case FoundStore::kRecordAlone: {
            const std::size_t reserved = store.size - store.recordSize;
            return file->fd >= 0 ? posix::AppendZerosAt(file->fd, &file->st, store.path, reserved)
                                 : FileAppendZeros(store.path, reserved);
        }
        case FoundStore::kKeepRecord:
            return GiveLength(file, store.path, store.size);
        case FoundStore::kReplace:
            // Only a regular file of ours holds bytes here; it is never lost without a copy.
            file->Drop();
            return ReplaceSettingAside(store, store.path, length);
        case FoundStore::kEmpty:
            file->Drop();
            break;
    }
    return FileWriteWhole(store.path, store.image, store.size);
}

// Opens the store file at `path` for its mapping, unless the look at it left it open: tried ten
// times straight, since a writer may hold it a moment. False, recorded, when none succeeds.
bool OpenStoreFile(const char* path, StoreFile* file) {
    for (int attempt = 0; attempt < 10 && file->fd < 0; ++attempt)
        file->fd = posix::OpenStoreFile(path, &file->st);
    if (file->fd < 0) return false;
    if (std::strlen(path) < sizeof file->path) {
        std::strcpy(file->path, path);
        return true;
    }
    RecordFailureReason("opening the store file", path, "too long for a path");
    file->Drop();
    return false;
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

// The registration at `path` and the store `store` it names, as a join takes them: kLive with
// `*fd` holding the registration's shared lock, its content in `registered` and `file` the
// store file. kUnused with `*fd` holding an unused registration exclusive, as OpenRegistration
// leaves it, and kUnknown with nothing open: the opening has to be made under the set-up lock.
Liveness FindLiveMapping(const char* path, const StoreShape& store, int* fd, StoreFile* file,
                         Registration* registered) {
    *fd = -1;
    struct stat st;
    const int registration = posix::OpenUnfollowed(path, O_RDWR, 0, &st);
    if (registration < 0) return Liveness::kUnknown;
    const Liveness liveness =
        S_ISREG(st.st_mode) &&
                posix::IsOwnFileStatus(st, path, "opening the mapping's registration")
            ? TestLiveness(registration)
            : Liveness::kUnknown;
    if (liveness == Liveness::kUnused) *fd = registration;
    if (liveness != Liveness::kLive) {
        if (liveness == Liveness::kUnknown) sys::Close(registration);
        return liveness;
    }
    const NamedFile& named = registered->store;
    const bool whole = FlockRetry(registration, LOCK_SH | LOCK_NB) == 0 &&
                       ReadRegistration(registration, registered) &&
                       std::strcmp(named.path, store.path) == 0;
    file->fd = whole ? posix::OpenUnfollowed(named.path, O_RDWR, 0, &file->st) : -1;
    const bool same = file->fd >= 0 && S_ISREG(file->st.st_mode) &&
                      static_cast<std::uint64_t>(file->st.st_dev) == named.device &&
                      static_cast<std::uint64_t>(file->st.st_ino) == named.inode &&
                      file->st.st_size == static_cast<off_t>(store.size) &&
                      posix::IsOwnFileStatus(file->st, named.path, "opening the store file");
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

// Writes the registration at `path` to name `file` and the binding `binding` (its fstat),
// through `fd` when the liveness test left it open and exclusive (else it is opened and
// checked here), and leaves it holding the shared lock of a live mapping: its descriptor, or
// -1 (recorded, `fd` closed). From that lock on the mapping is live and joined without the
// set-up lock, so everything a joiner reads (the store file, the binding) is whole before it.
int Register(int fd, const char* path, const StoreFile& file, const struct stat& binding) {
    const bool exclusive = fd >= 0;
    if (!exclusive) fd = posix::OpenOrCreate(path, O_RDWR);
    if (fd < 0 ||
        (!exclusive && !posix::IsOwnFile(fd, path, "writing the mapping's registration"))) {
        if (fd >= 0) sys::Close(fd);
        return -1;
    }
    // Exclusive while it is rewritten; nobody can hold it now, since the name is not live and
    // we hold the set-up lock.
    Registration registration;
    std::memset(&registration, 0, sizeof registration);
    FillNamedFile(&registration.store, kRegistrationMagic, kRegistrationVersion, file.st,
                  file.path);
    registration.bindingDevice = static_cast<std::uint64_t>(binding.st_dev);
    registration.bindingInode = static_cast<std::uint64_t>(binding.st_ino);
    const bool ok = (exclusive || LockForWriting(fd)) && sys::Ftruncate(fd, 0) == 0 &&
                    WriteNamedFile(fd, &registration, sizeof registration) &&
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
              struct stat* status) {
    char bindingPath[PATH_MAX];
    char directory[PATH_MAX];
    struct stat st;
    // The directory as it was vetted: no link, so its lstat is the directory's own.
    if (!BindingPath(storePath, bindingPath, sizeof bindingPath) ||
        !posix::ObjectDirectory(directory, sizeof directory, &st))
        return -1;
    Binding ours;
    FillNamedFile(&ours.directory, kBindingMagic, kBindingVersion, st, directory);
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
        if (!looked || !posix::IsOwnFileStatus(*status, bindingPath, kStep)) {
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
        if (!ReadNamedFile(fd, kBindingMagic, kBindingVersion, &found.directory, sizeof found)) {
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

// Binds the store at `storePath` to the mutex that `mutex` is a handle of: every process that
// maps one store locks one mutex. The binding's descriptor (its fstat in `status`), or -1
// (recorded). `registered` as for BindStore.
int BindToMutex(const char* storePath, MutexHandle mutex, const Registration* registered,
                struct stat* status) {
    struct stat mutexStatus;
    if (!posix::MutexFileStatus(mutex, &mutexStatus)) {
        RecordFailureReason("binding the store to its mutex", storePath,
                            "this object holds no mutex (LockInit makes it)");
        return -1;
    }
    return BindStore(storePath, mutexStatus, registered, status);
}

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
int OpenObjectDirectory(char* path, std::size_t capacity) {
    constexpr char kStep[] = "opening the object directory";
    struct stat vetted;
    if (!posix::ObjectDirectory(path, capacity, &vetted)) return -1;
    int fd;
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

// The presence of a view that joins a live mapping: the object directory's descriptor holding
// its shared lock, or -1 (recorded).
int JoinPresence() {
    char path[PATH_MAX];
    const int fd = OpenObjectDirectory(path, sizeof path);
    if (fd < 0) return -1;
    // A making's test holds it exclusive for a moment at most: waited out, as LockForWriting.
    if (posix::FlockBriefly(fd, LOCK_SH) == 0) return fd;
    RecordFailure("locking the object directory", path, errno);
    sys::Close(fd);
    return -1;
}

// The presence of a view that makes the mapping, under the set-up lock, the registration not
// live: the descriptor holding the directory's shared lock, or -1 (recorded) when views of a
// store of this directory live on, whose registration is gone, or the lock cannot be had.
int MakingPresence(const char* registrationPath) {
    char path[PATH_MAX];
    const int fd = OpenObjectDirectory(path, sizeof path);
    if (fd < 0) return -1;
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

// Opens and tests the registration at `path` under the set-up lock: true when it is live,
// `*fd` holding its shared lock; false with `*fd` as OpenRegistration leaves it otherwise. A
// joiner holds a registration that it found unwritten for a moment only: that is waited out.
bool TestUnderSetupLock(const char* path, int* fd) {
    for (int attempt = 0;; ++attempt) {
        const Liveness liveness = OpenRegistration(path, fd);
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
StoreResult OpenLiveFile(int registration, StoreFile* file, Registration* registered) {
    file->fd = OpenBoundFile(registration, registered, &file->st);
    std::memcpy(file->path, registered->store.path, sizeof file->path);
    if (file->fd >= 0) return StoreResult::kOk;
    sys::Close(registration);
    return StoreResult::kViewFailed;
}

// Whether the live mapping's file `file` is the store at `path`, by identity (another spelling
// of the same directory, a link to it, is the same store). One object directory holds one live
// store: a store of another directory that shares it would draw on that store's record, and is
// refused instead, the reason recorded.
bool IsStoreAt(const StoreFile& file, const char* path) {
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
    if (!posix::ObjectDirectory(objects, sizeof objects)) objects[0] = '\0';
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
// binding's descriptor into `*binding`), and only then the mapping registered at `path`
// through `*registration` (exclusive, or -1), which then holds its shared lock: a joiner,
// which takes no set-up lock, finds everything whole once the mapping is live. On failure both
// are closed and -1.
StoreResult MakeMapping(const StoreShape& store, const char* path, MutexHandle mutex,
                        int* registration, int* binding, StoreFile* file) {
    const bool opened = (!store.image || PrepareStoreFile(store, file)) &&
                        OpenStoreFile(store.from ? store.from : store.path, file);
    StoreResult result = opened ? StoreResult::kOk : StoreResult::kFileFailed;
    struct stat bound;
    if (opened) *binding = BindToMutex(file->path, mutex, nullptr, &bound);
    if (*binding >= 0) {
        *registration = Register(*registration, path, *file, bound);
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

}  // namespace

// ---- The store's calls ----------------------------------------------------------------------

StoreResult StoreMap(const StoreShape& store, MutexHandle mutex, void** view) {
    *view = nullptr;
    // One opening looks at each directory once.
    const posix::LooksHold looks;
    char registrationPath[PATH_MAX];
    if (!store.name || !posix::ObjectPath(registrationPath, sizeof registrationPath, store.name))
        return StoreResult::kMappingFailed;

    // A live store that a making would leave as it is, is joined without the set-up lock; its
    // file is then the store's own path. The path that LoadParaminfo gives is mapped only when
    // no process maps the store, which is told under the set-up lock. What an opening takes, it
    // takes in this order and lets go in the reverse: the registration, the binding, the
    // presence.
    int registration = -1, binding = -1, presence = -1;
    Registration registered;
    StoreFile file;
    SetupLock setup;
    const Liveness found =
        store.image ? FindLiveMapping(registrationPath, store, &registration, &file, &registered)
                    : Liveness::kUnknown;
    bool live = found == Liveness::kLive;
    if (!live) {
        // An unused registration stays exclusive while the set-up lock is free at once.
        if (!setup.Take(store.name, &registration)) {
            if (registration >= 0) sys::Close(registration);
            return StoreResult::kMappingFailed;
        }
        live = registration < 0 && TestUnderSetupLock(registrationPath, &registration);
        StoreResult made = StoreResult::kOk;
        if (live) {
            made = OpenLiveFile(registration, &file, &registered);
            if (made == StoreResult::kOk && !IsStoreAt(file, store.path)) {
                sys::Close(registration);
                made = StoreResult::kMappingFailed;
            }
        } else {
            // No live registration: views that still hold the directory map a store whose
            // registration was removed, and a second one is not made beside theirs.
            presence = MakingPresence(registrationPath);
            if (presence < 0) {
                if (registration >= 0) sys::Close(registration);
                return StoreResult::kMappingFailed;
            }
            made = MakeMapping(store, registrationPath, mutex, &registration, &binding, &file);
        }
        if (made != StoreResult::kOk) {
            LetGo(presence, -1, -1);
            return made;
        }
    }
    if (live) {
        // Every process of one store locks one mutex: the binding that the mapping's maker
        // wrote, which names it.
        struct stat bound;
        binding = BindToMutex(file.path, mutex, &registered, &bound);
        presence = binding >= 0 ? JoinPresence() : -1;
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
