// posix_util.h - helpers shared by the POSIX platform files, grouped by what they do, each
// section naming the file that defines it: directories and what an opening has learnt
// (directories.cpp); who may use what we make and open (security.cpp); walking a path
// (walk.cpp); file helpers (files.cpp); the store file (store_files.cpp); flocks
// (file_locks.cpp); the mutex file (mutex.cpp); the per-process lists.
//
// Only generic POSIX calls here (plus /proc/self/exe where noted); nothing Linux-only else.
#ifndef TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H
#define TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

namespace tuc {
namespace platform {
namespace posix {

enum class ShareGroupLookup { kNone, kGroup, kUnknown };

// ---- directories.cpp: the directories, and what an opening has learnt ------------------------

// What one opening (a StoreLockOpen, a StoreMap) has learnt as it goes: who it runs as, the
// share group, and the directories it has vetted, each asked of the system once and handed
// down to every call that checks, as an argument. A call given none asks the system itself.
// The directories a caller named for it stand in front of their settings.
class Opening {
public:
    explicit Opening(const Directories& given) : given_(given) {}
    ~Opening();  // closes the descriptors that no step took
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    // The effective user: geteuid, asked once.
    uid_t User();
    // The share group as this opening found it; false before it looked.
    bool KnownShareGroup(ShareGroupLookup* share, gid_t* gid) const;
    void SetShareGroup(ShareGroupLookup share, gid_t gid);
    // Whether the directory `path` was vetted by this opening (its lstat in `st` when given);
    // SetVetted keeps one just vetted for the rest of it.
    bool Vetted(const char* path, struct stat* st) const;
    void SetVetted(const char* path, const struct stat& st);
    // Keeps `fd`, a descriptor of the directory `path` that it vetted through, for a later
    // step (closing it when `path` was not vetted); TakeDescriptor hands it over, or -1.
    void KeepDescriptor(const char* path, int fd);
    int TakeDescriptor(const char* path);
    // The setting `name` as ReadSetting reads it, or the directory given in its place.
    SettingLookup Setting(const char* name, char* out, std::size_t capacity) const;

private:
    struct VettedDirectory {
        char path[PATH_MAX];
        struct stat st;
        int fd;  // kept for a later step, or -1
    };
    static constexpr int kDirectories = 2;  // the system and the object directory

    Directories given_;
    bool userKnown_ = false;
    uid_t user_ = 0;
    bool shareKnown_ = false;
    ShareGroupLookup share_ = ShareGroupLookup::kNone;
    gid_t gid_ = 0;
    int directories_ = 0;
    VettedDirectory directory_[kDirectories];
};

// The effective user, from `opening` when given.
uid_t EffectiveUser(Opening* opening = nullptr);

// Makes `path` a directory if it does not exist yet (one level), with ApplyAccess; it is
// seen at `path` only once it has that access (made under a temporary name and renamed into
// place, never over a directory that another process made meanwhile). True too when another
// process made it first.
bool EnsureDirectory(const char* path);

// SystemDirectory (platform.h) for `opening`, its lstat in `st` when given; given `fd`, vetted
// through a descriptor as VetDirectory does.
bool VettedSystemDirectory(char* out, std::size_t capacity, struct stat* st, Opening* opening,
                           int* fd = nullptr);

// The path of `store`'s file: its `path`, or its `file` in the system directory of `opening`.
// False, recorded, when the directory cannot be had or the path would not fit.
bool StoreFilePath(char* out, std::size_t capacity, const StoreShape& store, Opening* opening);

// The directory that holds the named objects: TUCMANAGER_OBJECT_DIR (made when missing), or,
// by default, the system directory beside the store file. Vetted with VetDirectory, its lstat
// in `st` when given. False, with the reason recorded, when unusable.
// Given `fd`, a directory of its own setting is vetted through a descriptor, left in `*fd` as
// VetDirectory leaves it.
bool ObjectDirectory(char* out, std::size_t capacity, struct stat* st, Opening* opening,
                     int* fd = nullptr);

// Path of the named object `name` + `suffix` in the object directory of `opening`.
bool ObjectPath(char* out, std::size_t capacity, const char* name, const char* suffix,
                Opening* opening);

// ---- security.cpp: the share group, vetting, the access of what we make ----------------------
// Each refusal is recorded (tuc::RecordFailureReason) under `step`, saying why.

// The group named by TUCMANAGER_SHARE_GROUP (a name or a number) in `gid`: kNone when it is
// unset or empty, kUnknown (recorded for tuc_last_error) when it names no group.
ShareGroupLookup ShareGroup(gid_t* gid, Opening* opening = nullptr);

// Whether `path` is a directory we may keep shared files in: a real directory, not a link,
// ours or (with a share group) that group's, and writable by nobody else (by its group only
// when that is the share group). When it is not, records what is wrong and what to do about
// it for tuc_last_error and returns false. `role` names the directory and its setting in that
// text: "object directory (TUCMANAGER_OBJECT_DIR)". `make`: made first (EnsureDirectory) when
// it is missing. Its lstat goes to `st` when given. Given `fd`, the directory is looked at
// through a descriptor of its own, left open in `*fd` for its use when it passes (-1 when it
// fails); one that `opening` vetted before is not looked at again, and `*fd` is then the
// descriptor that the opening kept of it (KeepDescriptor), or -1.
bool VetDirectory(const char* path, const char* role, bool make = false, struct stat* st = nullptr,
                  Opening* opening = nullptr, int* fd = nullptr);

// A file by its name in a directory that an opening holds open (and has vetted through that
// descriptor): opened relative to it, so that the directory checked is the directory used.
struct FileIn {
    int directory;     // the directory's descriptor
    const char* name;  // the file's name in it
    const char* path;  // its whole path, for the reasons
};

// Opens `path` with `flags` (and `mode` for O_CREAT), never through a symbolic link at its
// last component and never blocking on a FIFO or device, and takes its fstat into `st`: the
// descriptor (O_NONBLOCK set, which a regular file ignores), or -1 with errno set, nothing
// recorded. Every open of a file that others may have put in our way begins here.
int OpenUnfollowed(const char* path, int flags, mode_t mode, struct stat* st);
int OpenUnfollowed(const FileIn& file, int flags, mode_t mode, struct stat* st);

// OpenUnfollowed, refused (recorded under `step`) unless it is a regular file; a missing one
// is not recorded. The descriptor, or -1; its fstat in `st` when given.
int OpenRegularFile(const char* path, int flags, mode_t mode, const char* step,
                    struct stat* st = nullptr);
int OpenRegularFile(const FileIn& file, int flags, mode_t mode, const char* step,
                    struct stat* st = nullptr);

// OpenRegularFile (no mode) for a file that must be there: a missing one is a refusal recorded
// as any other.
int OpenExistingFile(const char* path, int flags, const char* step, struct stat* st = nullptr);

// Whether a file is one we would have made as the store or a named object: a regular file
// that no other user may write, ours without a share group; with one, the share group's,
// which may read and write it. A file of ours that is private to us is refused while sharing:
// it may be a file of ours that a group member named to have us write into it.
bool IsOwnFileStatus(const struct stat& st, const char* path, const char* step,
                     Opening* opening = nullptr);
bool IsOwnFile(int fd, const char* path, const char* step, Opening* opening = nullptr);

// Mode for files we create: owner read/write, plus the group when TUCMANAGER_SHARE_GROUP is set.
mode_t FileMode();

// Gives a file or directory we just created the mode above (`directory` adds x and setgid) and
// the share group, if any, regardless of the umask and of any default access list (ACL) of
// its directory: the entries that such a list gave it are removed, so that its mode is all
// the access there is. False on failure (an unknown share group included).
bool ApplyAccess(int fd, bool directory);

// The owner that root gives a file it makes for a host in the directory whose fstat is
// `directory`: the directory's owner, when that is another user, so that root working a
// user's host directory leaves the user's files the user's. True, with the owner and group
// (the share group, else the directory's group) in `uid` and `gid`, when the file is to be
// given away; false when the maker keeps it (not root, or a directory of root's).
bool HostFileOwner(const struct stat& directory, uid_t* uid, gid_t* gid);

// Why a file that the caller uses on a host's behalf (the settings file, its lock file, the
// restore's source; `file` its fstat) must not be used in the directory whose fstat is
// `directory`; null when it may. In a directory that its group or every user may write, a
// file must be the caller's, root's or the directory owner's: anyone else's is theirs to read
// and change, and what is written there, or taken from there, is theirs.
const char* HostFileRefusal(const struct stat& file, const struct stat& directory);

// ---- walk.cpp: walking a path on a host's behalf ---------------------------------------------

// A path walked from its root one name at a time (WalkPath): the directory that holds its last
// name, opened once, and that name. Every later call on the file is made relative to it.
struct WalkedPath {
    int directory = -1;                // open for reading, or -1
    struct stat directoryStatus = {};  // its fstat
    char name[NAME_MAX + 1] = {};      // the last name, in `directory`
    char shown[PATH_MAX] = {};         // the path as given, or as the last link named it
    WalkedPath() = default;
    WalkedPath(const WalkedPath&) = delete;
    WalkedPath& operator=(const WalkedPath&) = delete;
    ~WalkedPath();
};

// Walks `path` (from "/", or from the working directory when it is relative) one name at a
// time, each opened relative to the one before without following a link, so that every check
// and every use concern one directory. A symbolic link met on the way is followed only where
// the caller could have made it (IsTrustedLink); so is one at the last name when `followLast`
// (a settings write replaces the file a link names), which is otherwise left to the caller
// (a backup renames over it, a read refuses it). False, recorded under `step`, when the path
// cannot be walked or a link is refused; a last name that is missing is no failure, unless a
// followed link named it.
bool WalkPath(const char* path, bool followLast, const char* step, WalkedPath* out);

// Whether a symbolic link (its lstat `link`) in the directory whose fstat is `directory` is one
// the caller could have made: the caller's or root's, in a directory of the caller's or root's
// that nobody else may write. When it is not, `*reason` says why.
bool IsTrustedLink(const struct stat& link, const struct stat& directory, const char** reason);

// ---- files.cpp: file helpers -----------------------------------------------------------------

// Opens the file at `path` with `flags` (O_RDWR, say), never following a link or blocking; when it
// is missing, makes it with ApplyAccess, whatever the umask, and never lets it be seen at `path`
// before it has that access (made under a temporary name and linked into place). A file that
// another user of the share group made is opened as it is. The descriptor, or -1 with errno set.
int OpenOrCreate(const char* path, int flags);
int OpenOrCreate(const FileIn& file, int flags);

// Gives the first `length` bytes of `fd` real space on the disk, so that storing through a
// mapping of them can never fault for want of space. False (recorded) when there is none.
bool ReserveSpace(int fd, off_t length, const char* path, const char* step);

// Removes the temporaries beside `path` (CreateTempBeside's names) whose writer has died:
// those whose liveness mark, an exclusive flock, can be taken.
void RemoveDeadTemps(const char* path);
// The same for the file `name` in the directory open as `directory`; RemoveDeadTemps opens
// the directory of `path` once and does this.
void RemoveDeadTempsAt(int directory, const char* name);

// Puts the liveness mark on a temporary just made; false when a sweeper took it first.
bool MarkTempLive(int fd);

// Writes all `size` bytes at the current offset, retrying short writes and EINTR.
bool WriteAll(int fd, const void* data, std::size_t size);

// The hidden path beside `path` that its helper files use: "<dir>/.<name><suffix>". False
// when it does not fit.
bool PathBeside(char* out, std::size_t capacity, const char* path, const char* suffix);

// Creates a uniquely named empty file beside `path` (same directory, hidden name) with
// FileMode and its liveness mark, after removing the dead temporaries there; returns its
// descriptor and leaves its name in `tempPath`, or -1. The mark lasts until the descriptor is
// closed: keep it open until the temporary is renamed or removed.
int CreateTempBeside(const char* path, char* tempPath, std::size_t capacity);

// The same for the file `name` in the directory open as `directory`, with its commit (flush,
// rename over `name` while still marked live, flush the directory), every call made
// relative to that descriptor, so that nothing is looked up twice by a path that someone may
// change meanwhile; `path` names the file in the failures. CreateTempAt leaves the temporary's
// name (in that directory) in `tempName`.
int CreateTempAt(int directory, const char* name, const char* path, char* tempName,
                 std::size_t capacity);
bool CommitTempAt(int fd, int directory, const char* tempName, const char* name, const char* path);
// ReplaceWholeAt makes the file hold exactly `data` through such a temporary. `keep`, when
// given, is the fstat of the file replaced. The new file takes its read and write
// bits (never more), and its group where we may give it; root rewriting another user's file
// gives the new one that user as owner too, or fails.
bool ReplaceWholeAt(int directory, const char* name, const char* path, const void* data,
                    std::size_t size, const struct stat* keep);

// Splits `path` into the directory part (into `directory`: "." when there is none, "/" for the
// root) and the last name (into `name`). False when either does not fit or there is no name.
bool SplitPath(const char* path, char* directory, std::size_t directoryCapacity, char* name,
               std::size_t nameCapacity);

// Opens the directory that holds `path` (following links in it, as a path is followed) and
// leaves the file's name there in `name`, so that every later call on the file is made relative
// to that one directory. The descriptor, or -1 (recorded under `step`).
int OpenDirectoryOf(const char* path, char* name, std::size_t capacity, const char* step);

// ---- store_files.cpp: the store file ---------------------------------------------------------

// Looks at the store file at `path` as FileLength (platform.h) does, leaving it open in `fd`
// when it is a regular file that we would have made (its fstat in `st`); -1 otherwise.
FileLookup LookAtStore(const char* path, int* fd, struct stat* st, std::uint64_t* length,
                       Opening* opening = nullptr);

// Appends `count` zero bytes to the store file open at `fd` (its fstat in `st`, whose length
// follows), as FileAppendZeros does: a part-written extension is taken back.
bool AppendZerosAt(int fd, struct stat* st, const char* path, std::size_t count);

// Opens the existing store file at `path` for reading and writing, refused unless it is one we
// would have made: the descriptor (its fstat in `st`), or -1, recorded.
int OpenStoreFile(const char* path, struct stat* st, Opening* opening = nullptr);

// ---- file_locks.cpp: flocks --------------------------------------------------------------------

// flock that retries on EINTR; returns 0 or -1 with errno set.
int FlockRetry(int fd, int operation);

// Takes the flock `operation` (LOCK_EX or LOCK_SH) of the file open at `fd` (`path` names it),
// waiting for another holder no longer than SetupTimeout (TUCMANAGER_SETUP_TIMEOUT_MS): a lock
// file that another user may hold must never stall the caller for ever. False, recorded under
// `step` with the holder's pid where the system tells (/proc/locks), when it cannot be had.
// `while_` (" while it sets the store up", say) tells in the refusal what the holder does.
bool FlockWithin(int fd, int operation, const char* step, const char* path,
                 const char* while_ = nullptr);

// How often FlockBriefly tries, a millisecond apart.
constexpr int kBriefFlockTries = 200;

// Takes the flock `operation` of the file open at `fd` whose other holders keep it for a
// moment only (a liveness test or a write under the set-up lock): tries kBriefFlockTries
// times, PauseBriefly apart. 0, or -1 with errno set (EWOULDBLOCK: still held).
int FlockBriefly(int fd, int operation);

// The pause between two tries of a lock held for a moment: a millisecond.
void PauseBriefly();

// ---- mutex.cpp: the mutex file -----------------------------------------------------------------

// The identity (st_dev and st_ino only) of the mutex file that `mutex` (a StoreLockHandle) maps;
// false when it is none of ours or its mapping has gone.
bool MutexFileStatus(void* mutex, struct stat* st);

// ---- The per-process lists of mutex.cpp and mapping.cpp ------------------------------------

// Unlinks and returns the first node of the list at `head` whose `address` is `address`; null
// when there is none. For the per-process lists of views and mutexes; the caller holds the
// list's lock.
template <class Node>
Node* TakeNode(Node** head, const void* address) {
    for (Node** link = head; *link; link = &(*link)->next) {
        if ((*link)->address == address) {
            Node* found = *link;
            *link = found->next;
            return found;
        }
    }
    return nullptr;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_POSIX_UTIL_H
