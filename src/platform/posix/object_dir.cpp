// object_dir.cpp - where the named objects live on POSIX, the vetting of the directories we
// keep shared files in, and the access we give what we create.
//
// Divisions: the share group; vetting a directory; the access of what we make; the object
// directory.
//
// The named objects (the mutex file and the mapping's registration) live beside the store file
// in the system directory unless TUCMANAGER_OBJECT_DIR names another place, so that every
// process that maps one store finds one mutex. A live store is bound to the object directory
// of its users (mapping.cpp), so a process with another one is refused rather than left to
// lock a mutex nobody else uses.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- One look at each while a setup holds them ----------------------------------------------

namespace {

// The directories that one setup uses: the system directory and the object directory.
constexpr int kHeldDirectories = 2;

struct VettedDirectory {
    char path[PATH_MAX];
    struct stat st;
};

struct Looks {
    int depth = 0;
    bool userKnown = false;
    uid_t user = 0;
    bool shareKnown = false;
    ShareGroupLookup share = ShareGroupLookup::kNone;
    gid_t gid = 0;
    int directories = 0;
    VettedDirectory directory[kHeldDirectories];
};

thread_local Looks tLooks;

const VettedDirectory* HeldDirectory(const char* path) {
    for (int k = 0; k < tLooks.directories; ++k)
        if (std::strcmp(tLooks.directory[k].path, path) == 0) return &tLooks.directory[k];
    return nullptr;
}

void HoldDirectory(const char* path, const struct stat& st) {
    if (tLooks.depth == 0 || tLooks.directories == kHeldDirectories ||
        std::strlen(path) >= sizeof tLooks.directory[0].path)
        return;
    VettedDirectory& held = tLooks.directory[tLooks.directories++];
    std::strcpy(held.path, path);
    held.st = st;
}

}  // namespace

void HoldLooks() {
    ++tLooks.depth;
}

void ReleaseLooks() {
    if (tLooks.depth > 0 && --tLooks.depth == 0) tLooks = Looks();
}

uid_t EffectiveUser() {
    if (tLooks.depth == 0) return sys::Geteuid();
    if (!tLooks.userKnown) {
        tLooks.user = sys::Geteuid();
        tLooks.userKnown = true;
    }
    return tLooks.user;
}

// ---- The share group ------------------------------------------------------------------------

// The share group the build names (TUCMANAGER_DEFAULT_SHARE_GROUP), used while the setting is
// unset; a package sets it so that its group's members share with no setting at all.
#ifndef TUCMANAGER_DEFAULT_SHARE_GROUP
#define TUCMANAGER_DEFAULT_SHARE_GROUP ""
#endif

namespace {

ShareGroupLookup LookUpShareGroup(gid_t* gid) {
    char setting[256];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_SHARE_GROUP", setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading TUCMANAGER_SHARE_GROUP", nullptr,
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
                      "no group %s\"%.255s\" on this system; set TUCMANAGER_SHARE_GROUP to an "
                      "existing group name or number, or to an empty value for none",
                      numeric ? "number " : "", setting);
        if (error != 0 && error != ENOENT)
            RecordFailure("looking up the share group (TUCMANAGER_SHARE_GROUP)", setting, error);
        else
            RecordFailureReason("looking up the share group (TUCMANAGER_SHARE_GROUP)", nullptr,
                                reason);
        return ShareGroupLookup::kUnknown;
    }
    *gid = found->gr_gid;
    return ShareGroupLookup::kGroup;
}

}  // namespace

ShareGroupLookup ShareGroup(gid_t* gid) {
    if (tLooks.depth > 0 && tLooks.shareKnown) {
        *gid = tLooks.gid;
        return tLooks.share;
    }
    gid_t found = 0;
    const ShareGroupLookup share = LookUpShareGroup(&found);
    *gid = found;
    // A group that is not there is looked up (and recorded) again at every use.
    if (tLooks.depth > 0 && share != ShareGroupLookup::kUnknown) {
        tLooks.shareKnown = true;
        tLooks.share = share;
        tLooks.gid = found;
    }
    return share;
}

// ---- Vetting a directory --------------------------------------------------------------------

bool VetDirectory(const char* path, const char* role, bool make, struct stat* out) {
    if (const VettedDirectory* held = HeldDirectory(path)) {
        if (out) *out = held->st;
        return true;
    }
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
                          "chmod g-w it, or set TUCMANAGER_SHARE_GROUP to that group",
                          static_cast<unsigned long>(st.st_gid), mode);
    } else {
        HoldDirectory(path, st);
        if (out) *out = st;
        return true;
    }
    RecordFailureReason(step, path, reason);
    return false;
}

// ---- The access of what we make -------------------------------------------------------------

mode_t FileMode() {
    gid_t gid;
    return ShareGroup(&gid) == ShareGroupLookup::kGroup ? 0660 : 0600;
}

bool ApplyAccess(int fd, bool directory) {
    gid_t gid = 0;
    const ShareGroupLookup share = ShareGroup(&gid);
    if (share == ShareGroupLookup::kUnknown) return false;
    const bool shared = share == ShareGroupLookup::kGroup;
    if (shared && sys::Fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        RecordFailure("giving a new file the share group (TUCMANAGER_SHARE_GROUP)", nullptr, errno);
        return false;
    }
    mode_t mode = shared ? 0660 : 0600;
    if (directory) mode |= (shared ? (S_IXUSR | S_IXGRP | S_ISGID) : S_IXUSR);
    if (sys::Fchmod(fd, mode) != 0) {
        RecordFailure("setting the mode of a new file", nullptr, errno);
        return false;
    }
    return true;
}

namespace {

// Makes the file `name` in the directory open as `directory` (`path` names it in the failures),
// empty, with ApplyAccess: under a temporary name beside it, then linked into place, so that
// another user of the share group never finds it with the mode of our umask or our own group.
// Whoever links first has made it; true for them and for a link that finds it made by someone
// else. False, recorded, on any other failure.
bool MakeWhole(int directory, const char* name, const char* path) {
    char tempName[NAME_MAX + 1];
    const int fd = CreateTempAt(directory, name, path, tempName, sizeof tempName);
    if (fd < 0) return false;
    const bool linked = sys::Linkat(directory, tempName, directory, name, 0) == 0;
    const int error = errno;
    sys::Unlinkat(directory, tempName, 0);  // after a link the name stays
    sys::Close(fd);
    if (!linked && error != EEXIST) {
        RecordFailure("making", path, error);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

int OpenOrCreate(const char* path, int flags) {
    // O_NONBLOCK: a FIFO in its place opens at once instead of waiting for a peer.
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // Made by us or by someone else (a user of the share group, say): used with the access it
    // has. Tried first, since it is there at every start but the first.
    int fd = sys::Open(path, flags);
    if (fd >= 0 || errno != ENOENT) {
        if (fd < 0) {
            const int error = errno;
            RecordFailure("opening", path, error);
            errno = error;
        }
        return fd;
    }
    // Missing: made and opened in its directory, opened once for all of it.
    char name[NAME_MAX + 1];
    const int directory = OpenDirectoryOf(path, name, sizeof name, "opening the directory of");
    if (directory < 0) return -1;
    for (int round = 0; round < 2; ++round) {
        // Made whole, then opened by its name as any other user opens it. Left in place
        // whatever follows: another process may have opened it already, and a lock file
        // removed under its holder would guard nothing.
        if (!MakeWhole(directory, name, path)) {
            const int error = errno;
            sys::Close(directory);
            errno = error;
            return -1;
        }
        fd = sys::Openat(directory, name, flags);
        if (fd >= 0 || errno != ENOENT) break;
    }
    const int error = errno;
    sys::Close(directory);
    if (fd < 0) RecordFailure("opening", path, error);
    errno = error;
    return fd;
}

// ---- The object directory -------------------------------------------------------------------

bool ObjectDirectory(char* out, std::size_t capacity, struct stat* st) {
    char text[PATH_MAX];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_OBJECT_DIR", text, sizeof text);
    bool ok;
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading TUCMANAGER_OBJECT_DIR", nullptr, "the path is too long");
        ok = false;
    } else if (!*text) {
        // Beside the store: one store, one mutex, whoever opens it.
        ok = VettedSystemDirectory(out, capacity, st);
    } else if (text[0] != '/') {
        // As for the system directory: each working directory would name another mutex.
        RecordFailureReason("object directory", text,
                            "TUCMANAGER_OBJECT_DIR must be an absolute path");
        ok = false;
    } else {
        // Trailing separators would only double up when names are joined.
        ok = CopyPathText(out, capacity, text, std::strlen(text)) &&
             VetDirectory(out, "object directory (TUCMANAGER_OBJECT_DIR)", true, st);
    }
    if (!ok) std::memset(out, 0, capacity);
    return ok;
}

bool ObjectPath(char* out, std::size_t capacity, const char* name, const char* suffix) {
    char directory[PATH_MAX];
    char fileName[NAME_MAX + 1];
    if (!ObjectDirectory(directory, sizeof directory)) return false;
    const int n = std::snprintf(fileName, sizeof fileName, "%s%s", name, suffix);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof fileName &&
        JoinPath(out, capacity, directory, fileName))
        return true;
    RecordFailureReason("naming an object file", directory, "too long for a path");
    return false;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
