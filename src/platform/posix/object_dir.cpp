// object_dir.cpp - where the named objects live on POSIX, and the access we give what we create.
//
// The platform's named objects are per user session; the closest POSIX match is one private
// directory per user, on a memory file system where there is one, so that it starts empty at
// every boot as kernel objects do.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
namespace {

// The share group the build names (TUCMANAGER_DEFAULT_SHARE_GROUP), used while the setting is
// unset; a package sets it so that its group's members share with no setting at all.
#ifndef TUCMANAGER_DEFAULT_SHARE_GROUP
#define TUCMANAGER_DEFAULT_SHARE_GROUP ""
#endif

// The group named by TUCMANAGER_SHARE_GROUP (a name or a number), or by the build while the
// setting is unset; an empty setting names none. False when none is named or it is unknown.
bool ShareGroup(gid_t* gid) {
    char setting[256];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_SHARE_GROUP", setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) return false;
    if (lookup == SettingLookup::kUnset) {
        static_assert(sizeof TUCMANAGER_DEFAULT_SHARE_GROUP <= sizeof setting,
                      "the build's share group name is too long");
        std::memcpy(setting, TUCMANAGER_DEFAULT_SHARE_GROUP, sizeof TUCMANAGER_DEFAULT_SHARE_GROUP);
    }
    if (!*setting) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(setting, &end, 10);
    if (errno == 0 && end && *end == '\0') {
        *gid = static_cast<gid_t>(number);
        return true;
    }
    struct group entry;
    struct group* found = nullptr;
    char buffer[4096];
    if (sys::Getgrnam_r(setting, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    *gid = found->gr_gid;
    return true;
}

// A directory we may keep named objects in: ours, not a link, and writable by nobody else
// (by our group only when we share with it).
bool IsPrivateDirectory(const char* path) {
    constexpr char kStep[] = "checking the object directory (TUCMANAGER_OBJECT_DIR)";
    struct stat st;
    if (sys::Lstat(path, &st) != 0) {
        RecordFailure(kStep, path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        RecordFailureReason(kStep, path, "not a directory (a link or a file)");
        return false;
    }
    if (st.st_uid != sys::Geteuid()) {
        RecordFailureReason(kStep, path, "owned by another user");
        return false;
    }
    gid_t gid;
    const mode_t foreign = ShareGroup(&gid) ? S_IWOTH : (S_IWOTH | S_IWGRP);
    if ((st.st_mode & foreign) == 0) return true;
    RecordFailureReason(kStep, path, "others may write it");
    return false;
}

}  // namespace

mode_t FileMode() {
    gid_t gid;
    return ShareGroup(&gid) ? 0660 : 0600;
}

bool ApplyAccess(int fd, bool directory) {
    gid_t gid;
    const bool shared = ShareGroup(&gid);
    if (shared && sys::Fchown(fd, static_cast<uid_t>(-1), gid) != 0) return false;
    mode_t mode = shared ? 0660 : 0600;
    if (directory) mode |= (shared ? (S_IXUSR | S_IXGRP | S_ISGID) : S_IXUSR);
    return sys::Fchmod(fd, mode) == 0;
}

bool ObjectDirectory(char* out, std::size_t capacity) {
    char text[PATH_MAX];
    const SettingLookup lookup = ReadSetting("TUCMANAGER_OBJECT_DIR", text, sizeof text);
    if (lookup != SettingLookup::kTooLong && !*text) {
        struct stat st;
        const char* base =
            (sys::Stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
        std::snprintf(text, sizeof text, "%s/tucmanager-%lu", base,
                      static_cast<unsigned long>(sys::Geteuid()));
    }
    // Trailing separators would only double up when names are joined.
    const bool named =
        lookup != SettingLookup::kTooLong && CopyPathText(out, capacity, text, std::strlen(text));
    if (!named) {
        RecordFailureReason("finding the object directory (TUCMANAGER_OBJECT_DIR)", nullptr,
                            "too long for a path");
    }
    if (!named || !EnsureDirectory(out) || !IsPrivateDirectory(out)) {
        std::memset(out, 0, capacity);
        return false;
    }
    return true;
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
