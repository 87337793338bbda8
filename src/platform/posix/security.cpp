// security.cpp - who may use what the POSIX layer makes and opens: the share group, the vetting
// of the files and directories that other users might have put in our way, and the access we
// give what we make.
//
// Divisions: the share group; vetting a directory; opening a file that must be a regular one;
// whether a file is one we would have made; the access of what we make; the files of a host
// directory (the walk to them is walk.cpp's). Every refusal is recorded for tuc_last_error,
// saying why and what to do about it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- The share group ------------------------------------------------------------------------

// The share group the build names (TUCMANAGER_DEFAULT_SHARE_GROUP), used while the setting is
// unset; a package sets it so that its group's members share with no setting at all.
#ifndef TUCMANAGER_DEFAULT_SHARE_GROUP
#define TUCMANAGER_DEFAULT_SHARE_GROUP ""
#endif

namespace {

ShareGroupLookup LookUpShareGroup(gid_t* gid) {
    char setting[256];
    const SettingLookup lookup = ReadSetting(TUC_SETTING_SHARE_GROUP, setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading " TUC_SETTING_SHARE_GROUP, nullptr,
                            "the value is too long to be a group name");
        return ShareGroupLookup::kUnknown;
    }
    if (lookup == SettingLookup::kUnset) {
        static_assert(sizeof TUCMANAGER_DEFAULT_SHARE_GROUP <= sizeof setting,
                      "the build's share group name is too long");
        std::memcpy(setting, TUCMANAGER_DEFAULT_SHARE_GROUP, sizeof TUCMANAGER_DEFAULT_SHARE_GROUP);
    }
    if (!*setting) return ShareGroupLookup::kNone;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(setting, &end, 10);
    const bool numeric = errno == 0 && end && *end == '\0' && setting[0] != '-' &&
                         static_cast<unsigned long>(static_cast<gid_t>(number)) == number;
    struct group entry;
    struct group* found = nullptr;
    char buffer[4096];
    // A number too must name a group: files given a group nobody is in are shared with nobody.
    const int error =
        numeric ? sys::Getgrgid_r(static_cast<gid_t>(number), &entry, buffer, sizeof buffer, &found)
                : sys::Getgrnam_r(setting, &entry, buffer, sizeof buffer, &found);
    if (error != 0 || !found) {
        // Sharing with nobody instead would hide the mistake until a second user fails.
        char reason[400];
        std::snprintf(reason, sizeof reason,
                      "no group %s\"%.255s\" on this system; set " TUC_SETTING_SHARE_GROUP
                      " to an "
                      "existing group name or number, or to an empty value for none",
                      numeric ? "number " : "", setting);
        if (error != 0 && error != ENOENT)
            RecordFailure("looking up the share group (" TUC_SETTING_SHARE_GROUP ")", setting,
                          error);
        else
            RecordFailureReason("looking up the share group (" TUC_SETTING_SHARE_GROUP ")", nullptr,
                                reason);
        return ShareGroupLookup::kUnknown;
    }
    *gid = found->gr_gid;
    return ShareGroupLookup::kGroup;
}

}  // namespace

ShareGroupLookup ShareGroup(gid_t* gid, Opening* opening) {
    ShareGroupLookup share = ShareGroupLookup::kNone;
    if (opening && opening->KnownShareGroup(&share, gid)) return share;
    gid_t found = 0;
    share = LookUpShareGroup(&found);
    *gid = found;
    // A group that is not there is looked up (and recorded) again at every use.
    if (opening && share != ShareGroupLookup::kUnknown) opening->SetShareGroup(share, found);
    return share;
}

// ---- Vetting a directory --------------------------------------------------------------------

namespace {

// Opens the directory at `path` itself (never a link in its place) for its checks and its use;
// -1 with errno as the open left it.
int OpenDirectoryItself(const char* path) {
    int fd;
    do {
        fd = sys::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The status of the directory at `path`, by lstat, or, when `fd` is given, from the directory
// opened into `*fd` (a link or a file in its place is then looked at by lstat, so that it is
// refused for what it is). 0, or -1 with errno set.
int LookAtDirectory(const char* path, struct stat* st, int* fd) {
    if (!fd) return sys::Lstat(path, st);
    *fd = OpenDirectoryItself(path);
    if (*fd >= 0) {
        if (sys::Fstat(*fd, st) == 0) return 0;
        const int error = errno;
        sys::Close(*fd);
        *fd = -1;
        errno = error;
        return -1;
    }
    return errno == ELOOP || errno == ENOTDIR ? sys::Lstat(path, st) : -1;
}

}  // namespace

bool VetDirectory(const char* path, const char* role, bool make, struct stat* out, Opening* opening,
                  int* fd) {
    if (fd) *fd = -1;
    if (opening && opening->Vetted(path, out)) {
        if (fd) *fd = opening->TakeDescriptor(path);
        return true;
    }
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid, opening);
    if (share == ShareGroupLookup::kUnknown) return false;
    const bool shared = share == ShareGroupLookup::kGroup;

    char step[128];
    std::snprintf(step, sizeof step, "checking the %s", role);
    struct stat st;
    int looked = LookAtDirectory(path, &st, fd);
    // Looked at before it is made: a directory that is there already costs no mkdir. One
    // that cannot be looked at is made, so that the failure is the making's, as it was.
    if (looked != 0 && make) {
        if (!EnsureDirectory(path)) return false;
        looked = LookAtDirectory(path, &st, fd);
    }
    if (looked != 0) {
        RecordFailure(step, path, errno);
        return false;
    }
    char reason[480];
    const uid_t self = EffectiveUser(opening);
    const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        std::snprintf(reason, sizeof reason,
                      "it is a symbolic link, which anyone who may write its directory could "
                      "repoint; name the real directory instead");
    } else if (!S_ISDIR(st.st_mode)) {
        std::snprintf(reason, sizeof reason, "it is not a directory; remove it or name another");
    } else if (st.st_uid != self && !(shared && st.st_gid == gid)) {
        // Someone else's directory in our way: only its owner or root can mend that.
        if (shared)
            std::snprintf(reason, sizeof reason,
                          "it belongs to user %lu and group %lu, neither this user (%lu) nor the "
                          "share group (%lu); have it removed or given to the share group "
                          "(chgrp), or name another directory",
                          static_cast<unsigned long>(st.st_uid),
                          static_cast<unsigned long>(st.st_gid), static_cast<unsigned long>(self),
                          static_cast<unsigned long>(gid));
        else if (st.st_mode & S_IWGRP)
            // A directory that its group may write is most likely shared by that group.
            std::snprintf(reason, sizeof reason,
                          "it belongs to user %lu, not to this user (%lu), and its group %lu "
                          "may write it (mode %04o): to share it as a member of that group, "
                          "set " TUC_SETTING_SHARE_GROUP
                          " to that group; else name a "
                          "directory of your own",
                          static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(self),
                          static_cast<unsigned long>(st.st_gid), mode);
        else
            std::snprintf(reason, sizeof reason,
                          "it belongs to user %lu, not to this user (%lu); have it removed, or "
                          "name a directory of your own",
                          static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(self));
    } else if (st.st_mode & S_IWOTH) {
        std::snprintf(reason, sizeof reason,
                      "any user may write it (mode %04o); chmod o-w it, or name a directory "
                      "that only its owner%s may write",
                      mode, shared ? " and the share group" : "");
    } else if ((st.st_mode & S_IWGRP) && !(shared && st.st_gid == gid)) {
        if (shared)
            std::snprintf(reason, sizeof reason,
                          "group %lu, not the share group (%lu), may write it (mode %04o); "
                          "chgrp it to the share group or chmod g-w it",
                          static_cast<unsigned long>(st.st_gid), static_cast<unsigned long>(gid),
                          mode);
        else
            std::snprintf(reason, sizeof reason,
                          "its group %lu may write it (mode %04o) and no share group is set; "
                          "chmod g-w it, or set " TUC_SETTING_SHARE_GROUP " to that group",
                          static_cast<unsigned long>(st.st_gid), mode);
    } else {
        if (opening) opening->SetVetted(path, st);
        if (out) *out = st;
        return true;
    }
    RecordFailureReason(step, path, reason);
    if (fd && *fd >= 0) {
        sys::Close(*fd);
        *fd = -1;
    }
    return false;
}

// ---- Opening a file that must be a regular one ----------------------------------------------

namespace {

// `fd`, just opened (or -1), with its fstat in `st`; -1 with errno kept when either failed.
int WithStatus(int fd, struct stat* st) {
    if (fd < 0) return -1;
    if (sys::Fstat(fd, st) == 0) return fd;
    const int error = errno;
    sys::Close(fd);
    errno = error;
    return -1;
}

// O_NONBLOCK: a FIFO or a device at the name opens at once (or fails) instead of waiting for a
// peer; on a regular file it changes nothing.
constexpr int kUnfollowed = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// OpenRegularFile's judgement of what the open of `path` gave.
int RegularOrRefused(int fd, const struct stat& st, const char* path, const char* step,
                     struct stat* status);

}  // namespace

int OpenUnfollowed(const char* path, int flags, mode_t mode, struct stat* st) {
    int fd;
    do {
        fd = sys::Open(path, flags | kUnfollowed, mode);
    } while (fd < 0 && errno == EINTR);
    return WithStatus(fd, st);
}

int OpenUnfollowed(const FileIn& file, int flags, mode_t mode, struct stat* st) {
    int fd;
    do {
        fd = sys::Openat(file.directory, file.name, flags | kUnfollowed, mode);
    } while (fd < 0 && errno == EINTR);
    return WithStatus(fd, st);
}

int OpenRegularFile(const char* path, int flags, mode_t mode, const char* step,
                    struct stat* status) {
    struct stat st;
    return RegularOrRefused(OpenUnfollowed(path, flags, mode, &st), st, path, step, status);
}

int OpenRegularFile(const FileIn& file, int flags, mode_t mode, const char* step,
                    struct stat* status) {
    struct stat st;
    return RegularOrRefused(OpenUnfollowed(file, flags, mode, &st), st, file.path, step, status);
}

namespace {

int RegularOrRefused(int fd, const struct stat& st, const char* path, const char* step,
                     struct stat* status) {
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            RecordFailureReason(step, path, "it is a symbolic link, which is never followed");
        } else if (error != ENOENT) {
            RecordFailure(step, path, error);
        }
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        RecordFailureReason(step, path, "it is not a regular file");
        sys::Close(fd);
        errno = EINVAL;
        return -1;
    }
    if (status) *status = st;
    return fd;
}

}  // namespace

int OpenExistingFile(const char* path, int flags, const char* step, struct stat* status) {
    const int fd = OpenRegularFile(path, flags, 0, step, status);
    if (fd < 0 && errno == ENOENT) RecordFailure(step, path, ENOENT);  // errno stays ENOENT
    return fd;
}

// ---- Whether a file is one we would have made --------------------------------------------

bool IsOwnFileStatus(const struct stat& st, const char* path, const char* step, Opening* opening) {
    const char* refusal = nullptr;
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid, opening);
    if (share == ShareGroupLookup::kUnknown) return false;  // recorded by ShareGroup
    const bool shared = share == ShareGroupLookup::kGroup;
    if (S_ISLNK(st.st_mode)) {
        refusal = "it is a symbolic link, which is never followed";
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else if (st.st_mode & S_IWOTH) {
        refusal = "any user may write it";
    } else if (shared) {
        // What we make with a share group: the group's, readable and writable by it.
        if (st.st_gid != gid) {
            refusal = "it does not belong to " TUC_SETTING_SHARE_GROUP;
        } else if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
            refusal = TUC_SETTING_SHARE_GROUP " may not read and write it";
        }
    } else if (st.st_uid != EffectiveUser(opening)) {
        refusal = "it belongs to another user";
    } else if (st.st_mode & S_IWGRP) {
        refusal = "its group may write it, and " TUC_SETTING_SHARE_GROUP " is not set";
    }
    if (refusal) RecordFailureReason(step, path, refusal);
    return refusal == nullptr;
}

bool IsOwnFile(int fd, const char* path, const char* step, Opening* opening) {
    struct stat st;
    if (sys::Fstat(fd, &st) != 0) {
        RecordFailure(step, path, errno);
        return false;
    }
    return IsOwnFileStatus(st, path, step, opening);
}

// ---- The access of what we make -------------------------------------------------------------

mode_t FileMode() {
    gid_t gid;
    return ShareGroup(&gid) == ShareGroupLookup::kGroup ? 0660 : 0600;
}

namespace {

// Removes the access list `name` ("system.posix_acl_access", or a directory's
// "system.posix_acl_default") that a new file or directory took from its directory's default
// one. Its named entries would outlive any mode we set, which only masks them: a user outside
// the share group named there would read and write what we make for the group. True when the
// file has none left (or its file system keeps none).
bool RemoveInheritedList(int fd, const char* name) {
    if (sys::Fremovexattr(fd, name) == 0) return true;
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return true;
    RecordFailure("removing the access list that a new file took from its directory", nullptr,
                  errno);
    return false;
}

}  // namespace

bool ApplyAccess(int fd, bool directory) {
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid);
    if (share == ShareGroupLookup::kUnknown) return false;
    const bool shared = share == ShareGroupLookup::kGroup;
    if (shared && sys::Fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        RecordFailure("giving a new file the share group (" TUC_SETTING_SHARE_GROUP ")", nullptr,
                      errno);
        return false;
    }
    // Before the mode, which then is the whole of the access: no moment with both.
    if (!RemoveInheritedList(fd, "system.posix_acl_access") ||
        (directory && !RemoveInheritedList(fd, "system.posix_acl_default")))
        return false;
    mode_t mode = shared ? 0660 : 0600;
    if (directory) mode |= (shared ? (S_IXUSR | S_IXGRP | S_ISGID) : S_IXUSR);
    if (sys::Fchmod(fd, mode) != 0) {
        RecordFailure("setting the mode of a new file", nullptr, errno);
        return false;
    }
    return true;
}

// ---- The files of a host directory -------------------------------------------------------

bool HostFileOwner(const struct stat& directory, uid_t* uid, gid_t* gid) {
    if (EffectiveUser() != 0 || directory.st_uid == 0) return false;
    gid_t share = 0;
    *uid = directory.st_uid;
    *gid = ShareGroup(&share) == ShareGroupLookup::kGroup ? share : directory.st_gid;
    return true;
}

const char* HostFileRefusal(const struct stat& file, const struct stat& directory) {
    if (!(directory.st_mode & (S_IWGRP | S_IWOTH))) return nullptr;
    const uid_t self = EffectiveUser();
    // Only its owner or root can make a file of the directory's owner: a user who may merely
    // write the directory cannot have planted it.
    if (file.st_uid == self || file.st_uid == 0 || file.st_uid == directory.st_uid) return nullptr;
    return "it belongs to another user, in a directory that other users may write: what is "
           "written there, or read from there, would be that user's to read and change";
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
