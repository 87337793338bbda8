// security.cpp - who may use what the POSIX layer makes and opens: the share group, the vetting
// of the files and directories that other users might have put in our way, and the access we
// give what we make.
//
// Divisions: the share group; vetting a directory; opening a file that must be a regular one;
// whether a file is one we would have made; the access of what we make; the files of a host
// directory; walking a path on a host's behalf. Every refusal is recorded for tuc_last_error,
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

ShareGroupLookup ShareGroup(gid_t* gid) {
    ShareGroupLookup share = ShareGroupLookup::kNone;
    if (LookedUpShareGroup(&share, gid)) return share;
    gid_t found = 0;
    share = LookUpShareGroup(&found);
    *gid = found;
    // A group that is not there is looked up (and recorded) again at every use.
    if (share != ShareGroupLookup::kUnknown) KeepShareGroup(share, found);
    return share;
}

// ---- Vetting a directory --------------------------------------------------------------------

bool VetDirectory(const char* path, const char* role, bool make, struct stat* out) {
    if (LookedAt(path, out)) return true;
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid);
    if (share == ShareGroupLookup::kUnknown) return false;
    const bool shared = share == ShareGroupLookup::kGroup;

    char step[128];
    std::snprintf(step, sizeof step, "checking the %s", role);
    struct stat st;
    int looked = sys::Lstat(path, &st);
    // Looked at before it is made: a directory that is there already costs no mkdir. One
    // that cannot be looked at is made, so that the failure is the making's, as it was.
    if (looked != 0 && make) {
        if (!EnsureDirectory(path)) return false;
        looked = sys::Lstat(path, &st);
    }
    if (looked != 0) {
        RecordFailure(step, path, errno);
        return false;
    }
    char reason[480];
    const uid_t self = EffectiveUser();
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
        KeepLook(path, st);
        if (out) *out = st;
        return true;
    }
    RecordFailureReason(step, path, reason);
    return false;
}

// ---- Opening a file that must be a regular one ----------------------------------------------

int OpenUnfollowed(const char* path, int flags, mode_t mode, struct stat* st) {
    int fd;
    do {
        // O_NONBLOCK: a FIFO or a device at the path opens at once (or fails) instead of
        // waiting for a peer; on a regular file it changes nothing.
        fd = sys::Open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (sys::Fstat(fd, st) != 0) {
        const int error = errno;
        sys::Close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int OpenRegularFile(const char* path, int flags, mode_t mode, const char* step,
                    struct stat* status) {
    struct stat st;
    const int fd = OpenUnfollowed(path, flags, mode, &st);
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

int OpenExistingFile(const char* path, int flags, const char* step, struct stat* status) {
    const int fd = OpenRegularFile(path, flags, 0, step, status);
    if (fd < 0 && errno == ENOENT) RecordFailure(step, path, ENOENT);  // errno stays ENOENT
    return fd;
}

// ---- Whether a file is one we would have made --------------------------------------------

bool IsOwnFileStatus(const struct stat& st, const char* path, const char* step) {
    const char* refusal = nullptr;
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid);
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
    } else if (st.st_uid != EffectiveUser()) {
        refusal = "it belongs to another user";
    } else if (st.st_mode & S_IWGRP) {
        refusal = "its group may write it, and " TUC_SETTING_SHARE_GROUP " is not set";
    }
    if (refusal) RecordFailureReason(step, path, refusal);
    return refusal == nullptr;
}

bool IsOwnFile(int fd, const char* path, const char* step) {
    struct stat st;
    if (sys::Fstat(fd, &st) != 0) {
        RecordFailure(step, path, errno);
        return false;
    }
    return IsOwnFileStatus(st, path, step);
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

// ---- Walking a path on a host's behalf -------------------------------------------------------
// As systemd's chase() and OpenSSH's safe_path() do: from the root, one name at a time, each
// opened relative to the directory before it with O_NOFOLLOW, so that a link met on the way is
// seen as a link and judged before it is followed, and no name is looked up twice. A directory
// on the way that others may write is no refusal: what they could put there (a link, another
// directory) is met and judged itself.

namespace {

// Directories on the way are only passed through: O_PATH needs no read permission on them,
// as a path lookup needs none.
#ifdef O_PATH
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kPassFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Links followed on one path, at most: as many as the system follows in a path.
constexpr int kMaxLinks = 40;

// Room for a link's path as walked: the walked directory, a slash and a name.
constexpr std::size_t kLinkPathSize = PATH_MAX + NAME_MAX + 2;

// The walk's state: the directory reached, its status and its path as walked (for naming a
// link), and what is left of the path.
struct Walk {
    int at = -1;
    struct stat atStatus = {};
    char walked[PATH_MAX] = {};
    char rest[PATH_MAX] = {};
    ~Walk() {
        if (at >= 0) sys::Close(at);
    }
};

// Moves the walk to the root ("/") or to the working directory.
bool StartAt(Walk* walk, bool root) {
    if (walk->at >= 0) sys::Close(walk->at);
    walk->at = sys::Open(root ? "/" : ".", kPassFlags);
    if (walk->at < 0 || sys::Fstat(walk->at, &walk->atStatus) != 0) return false;
    std::strcpy(walk->walked, root ? "" : ".");
    return true;
}

// Takes the next name of `walk->rest` into `name`, skipping slashes; false when none is left.
// `last` tells whether any name follows it.
bool NextName(Walk* walk, char (&name)[NAME_MAX + 1], bool* last, bool* tooLong) {
    const char* p = walk->rest;
    while (*p == '/') ++p;
    if (!*p) return false;
    const char* end = std::strchr(p, '/');
    const std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    *tooLong = length > NAME_MAX;
    if (*tooLong) return false;
    std::memcpy(name, p, length);
    name[length] = '\0';
    const char* after = p + length;
    while (*after == '/') ++after;
    *last = *after == '\0';
    std::memmove(walk->rest, after, std::strlen(after) + 1);
    return true;
}

// Follows the link `name` in the walk's directory (its lstat `link`): judged by IsTrustedLink,
// read once, and what it names put in front of the rest of the path. `linkPath` receives the
// link's path as walked; `onTheWay`: a directory on the path, not its last name. False,
// recorded under `step` for `path`, when it is not followed.
bool FollowLink(Walk* walk, const char* name, const struct stat& link, bool onTheWay, int* links,
                const char* step, const char* path, char (&linkPath)[kLinkPathSize]) {
    std::snprintf(linkPath, sizeof linkPath, "%s/%s", walk->walked, name);
    if (++*links > kMaxLinks) {
        RecordFailure(step, path, ELOOP);
        return false;
    }
    const char* reason = nullptr;
    if (!IsTrustedLink(link, walk->atStatus, &reason)) {
        char text[kLinkPathSize + 200];
        if (onTheWay)
            std::snprintf(text, sizeof text, "%s, a directory on its path, is %s", linkPath,
                          reason);
        else
            std::snprintf(text, sizeof text, "it is %s", reason);
        RecordFailureReason(step, path, text);
        return false;
    }
    char named[PATH_MAX];
    const ssize_t n = sys::Readlinkat(walk->at, name, named, sizeof named - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof named - 1) {
        RecordFailure(step, linkPath, n < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    named[n] = '\0';
    const std::size_t restLength = std::strlen(walk->rest);
    if (static_cast<std::size_t>(n) + 1 + restLength >= sizeof walk->rest) {
        RecordFailure(step, path, ENAMETOOLONG);
        return false;
    }
    // What the link names, then the rest of the path after it.
    std::memmove(walk->rest + n + (restLength ? 1 : 0), walk->rest, restLength + 1);
    std::memcpy(walk->rest, named, static_cast<std::size_t>(n));
    if (restLength) walk->rest[n] = '/';
    if (named[0] == '/' && !StartAt(walk, true)) {
        RecordFailure(step, path, errno);
        return false;
    }
    return true;
}

// Passes from the walk's directory into its directory `name`, which may be a link.
// False, recorded, when it cannot.
bool PassInto(Walk* walk, const char* name, int* links, const char* step, const char* path) {
    if (std::strcmp(name, ".") == 0) return true;
    int next;
    do {
        next = sys::Openat(walk->at, name, kPassFlags);
    } while (next < 0 && errno == EINTR);
    if (next >= 0) {
        struct stat st;
        if (sys::Fstat(next, &st) != 0) {
            RecordFailure(step, path, errno);
            sys::Close(next);
            return false;
        }
        sys::Close(walk->at);
        walk->at = next;
        walk->atStatus = st;
        const std::size_t used = std::strlen(walk->walked);
        std::snprintf(walk->walked + used, sizeof walk->walked - used, "/%s", name);
        return true;
    }
    const int error = errno;
    struct stat link;
    // A link in the way fails the open (ENOTDIR with O_PATH, ELOOP without).
    if ((error == ELOOP || error == ENOTDIR) &&
        sys::Fstatat(walk->at, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        char linkPath[kLinkPathSize];
        return FollowLink(walk, name, link, true, links, step, path, linkPath);
    }
    RecordFailure(step, path, error);
    return false;
}

}  // namespace

WalkedPath::~WalkedPath() {
    if (directory >= 0) sys::Close(directory);
}

bool IsTrustedLink(const struct stat& link, const struct stat& directory, const char** reason) {
    const uid_t self = EffectiveUser();
    *reason = nullptr;
    if (link.st_uid != self && link.st_uid != 0) {
        *reason = "a symbolic link of another user";
    } else if ((directory.st_uid != self && directory.st_uid != 0) ||
               (directory.st_mode & (S_IWGRP | S_IWOTH))) {
        *reason = "a symbolic link in a directory that other users may write";
    }
    return *reason == nullptr;
}

bool WalkPath(const char* path, bool followLast, const char* step, WalkedPath* out) {
    Walk walk;
    if (!path || !*path || std::strlen(path) >= sizeof walk.rest) {
        RecordFailureReason(step, path, "not the path of a file, or too long for one");
        return false;
    }
    std::strcpy(walk.rest, path);
    std::strcpy(out->shown, path);
    if (!StartAt(&walk, path[0] == '/')) {
        RecordFailure(step, path, errno);
        return false;
    }
    int links = 0;
    bool viaLink = false;  // the last name is one that a followed link named
    for (;;) {
        char name[NAME_MAX + 1];
        bool last = false;
        bool tooLong = false;
        if (!NextName(&walk, name, &last, &tooLong)) {
            RecordFailureReason(step, out->shown,
                                tooLong ? "a name on its path is too long"
                                        : "not the path of a file, or too long for one");
            return false;
        }
        if (!last) {
            if (!PassInto(&walk, name, &links, step, out->shown)) return false;
            continue;
        }
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            RecordFailureReason(step, out->shown, "not the path of a file, or too long for one");
            return false;
        }
        struct stat st;
        const int looked = followLast ? sys::Fstatat(walk.at, name, &st, AT_SYMLINK_NOFOLLOW) : 0;
        if (followLast && looked != 0) {
            // Missing is a new file, unless a link named it: a dangling link is refused, never
            // made its target.
            if (errno != ENOENT || viaLink) {
                RecordFailure(step, out->shown, errno);
                return false;
            }
        } else if (followLast && S_ISLNK(st.st_mode)) {
            char linkPath[kLinkPathSize];
            if (!FollowLink(&walk, name, st, false, &links, step, out->shown, linkPath))
                return false;
            // For the failures: the file named, relative to the link's own directory.
            const char* slash = std::strrchr(linkPath, '/');
            const int shown =
                walk.rest[0] == '/'
                    ? std::snprintf(out->shown, sizeof out->shown, "%s", walk.rest)
                    : std::snprintf(out->shown, sizeof out->shown, "%.*s/%s",
                                    static_cast<int>(slash - linkPath), linkPath, walk.rest);
            if (shown <= 0 || static_cast<std::size_t>(shown) >= sizeof out->shown) {
                RecordFailure(step, path, ENAMETOOLONG);
                return false;
            }
            viaLink = true;
            continue;
        }
        std::strcpy(out->name, name);
        break;
    }
    int fd;
    do {
        fd = sys::Openat(walk.at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || sys::Fstat(fd, &out->directoryStatus) != 0) {
        RecordFailure(step, out->shown, errno);
        if (fd >= 0) sys::Close(fd);
        return false;
    }
    out->directory = fd;
    return true;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
