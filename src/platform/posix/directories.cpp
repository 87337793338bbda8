// directories.cpp - paths and directories on POSIX: the system directory, the host's
// directory, the object directory, the making of a directory with our access, and what an
// opening has learnt of them (Opening).
//
// Divisions: paths; what an opening has learnt; settings; making a directory;
// the system and the host directory; the object directory. The checks that a directory is one
// we may keep shared files in are security.cpp's (VetDirectory).
//
// The named objects (the mutex file, the mapping's registration and its set-up lock) live
// beside the store file in the system directory unless TUCMANAGER_OBJECT_DIR names another
// place, so that every process that maps one store finds one mutex. A live store is bound to
// the object directory of its users (mapping.cpp), so a process with another one is refused
// rather than left to lock a mutex nobody else uses.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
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

// ---- Paths ----------------------------------------------------------------------------------

const char kPathSeparator = '/';

bool IsPathSeparator(char c) {
    return c == '/';
}

namespace {

// Set by the build (TUCMANAGER_DEFAULT_SYSTEM_DIR), so that a package names its own directory.
#ifndef TUCMANAGER_DEFAULT_SYSTEM_DIR
#define TUCMANAGER_DEFAULT_SYSTEM_DIR "/var/lib/tucmanager"
#endif
constexpr char kDefaultSystemDirectory[] = TUCMANAGER_DEFAULT_SYSTEM_DIR;

}  // namespace

namespace posix {

// ---- What an opening has learnt ---------------------------------------------------------------

uid_t Opening::User() {
    if (!userKnown_) {
        user_ = sys::Geteuid();
        userKnown_ = true;
    }
    return user_;
}

bool Opening::KnownShareGroup(ShareGroupLookup* share, gid_t* gid) const {
    if (!shareKnown_) return false;
    *share = share_;
    *gid = gid_;
    return true;
}

void Opening::SetShareGroup(ShareGroupLookup share, gid_t gid) {
    shareKnown_ = true;
    share_ = share;
    gid_ = gid;
}

bool Opening::Vetted(const char* path, struct stat* st) const {
    for (int k = 0; k < directories_; ++k) {
        if (std::strcmp(directory_[k].path, path) == 0) {
            if (st) *st = directory_[k].st;
            return true;
        }
    }
    return false;
}

void Opening::SetVetted(const char* path, const struct stat& st) {
    if (directories_ == kDirectories || std::strlen(path) >= sizeof directory_[0].path) return;
    VettedDirectory& kept = directory_[directories_++];
    std::strcpy(kept.path, path);
    kept.st = st;
    kept.fd = -1;
}

void Opening::KeepDescriptor(const char* path, int fd) {
    for (int k = 0; k < directories_; ++k) {
        if (std::strcmp(directory_[k].path, path) == 0 && directory_[k].fd < 0) {
            directory_[k].fd = fd;
            return;
        }
    }
    if (fd >= 0) sys::Close(fd);
}

int Opening::TakeDescriptor(const char* path) {
    for (int k = 0; k < directories_; ++k) {
        if (std::strcmp(directory_[k].path, path) == 0) {
            const int fd = directory_[k].fd;
            directory_[k].fd = -1;
            return fd;
        }
    }
    return -1;
}

Opening::~Opening() {
    for (int k = 0; k < directories_; ++k)
        if (directory_[k].fd >= 0) sys::Close(directory_[k].fd);
}

SettingLookup Opening::Setting(const char* name, char* out, std::size_t capacity) const {
    const char* given = std::strcmp(name, TUC_SETTING_SYSTEM_DIR) == 0   ? given_.system
                        : std::strcmp(name, TUC_SETTING_OBJECT_DIR) == 0 ? given_.object
                        : std::strcmp(name, TUC_SETTING_HOST_DIR) == 0   ? given_.host
                                                                         : nullptr;
    if (!given) return ReadSetting(name, out, capacity);
    std::memset(out, 0, capacity);
    const std::size_t length = std::strlen(given);
    if (length >= capacity) return SettingLookup::kTooLong;
    std::memcpy(out, given, length);
    return SettingLookup::kSet;
}

uid_t EffectiveUser(Opening* opening) {
    return opening ? opening->User() : sys::Geteuid();
}

}  // namespace posix

// ---- Settings -------------------------------------------------------------------------------

SettingLookup ReadSetting(const char* name, char* out, std::size_t capacity) {
    if (out) std::memset(out, 0, capacity);
    const char* value = name ? sys::Getenv(name) : nullptr;
    if (!value) return SettingLookup::kUnset;
    const std::size_t length = std::strlen(value);
    if (!out || length >= capacity) return SettingLookup::kTooLong;
    std::memcpy(out, value, length);
    return SettingLookup::kSet;
}

// ---- Making a directory ---------------------------------------------------------------------

namespace posix {

namespace {

// Gives the directory at `path`, just made, ApplyAccess.
bool GiveAccess(const char* path) {
    const int fd = sys::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        RecordFailure("opening the new directory", path, errno);
        return false;
    }
    const bool ok = ApplyAccess(fd, true);
    if (!ok) RecordFailure("giving the new directory its access", path, errno);
    sys::Close(fd);
    return ok;
}

// Where the file system cannot rename without replacing: made in place and given its access
// after, as well as it can be.
bool MakeInPlace(const char* path) {
    if (sys::Mkdir(path, 0700) != 0) {
        if (errno == EEXIST) return true;
        RecordFailure("making the directory", path, errno);
        return false;
    }
    return GiveAccess(path);
}

}  // namespace

bool EnsureDirectory(const char* path) {
    // Made with its access under a hidden name beside it, then renamed into place: another
    // user of the share group never finds it private to us. Never over a directory that
    // someone made meanwhile (a plain rename replaces an empty one): that one is used.
    char tempPath[PATH_MAX];
    if (!PathBeside(tempPath, sizeof tempPath, path, ".XXXXXX")) {
        RecordFailureReason("making the directory", path, "too long for a path");
        return false;
    }
    if (!sys::Mkdtemp(tempPath)) {
        RecordFailure("making the directory", path, errno);
        return false;
    }
    if (!GiveAccess(tempPath)) {
        sys::Rmdir(tempPath);
        return false;
    }
    if (sys::Renameat2(AT_FDCWD, tempPath, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    sys::Rmdir(tempPath);
    if (error == EEXIST) return true;
    if (error == EINVAL || error == ENOSYS) return MakeInPlace(path);
    RecordFailure("making the directory", path, error);
    return false;
}

}  // namespace posix

// ---- The system and the host directory ------------------------------------------------------

namespace posix {

bool VettedSystemDirectory(char* out, std::size_t capacity, struct stat* st, Opening* opening,
                           int* fd) {
    if (fd) *fd = -1;
    char setting[PATH_MAX];
    const SettingLookup lookup = opening->Setting(TUC_SETTING_SYSTEM_DIR, setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading " TUC_SETTING_SYSTEM_DIR, nullptr, "the value is too long");
        std::memset(out, 0, capacity);
        return false;
    }
    // A relative directory would name another store for each working directory, so that
    // processes meant to share one counter would not.
    if (*setting && setting[0] != '/') {
        tuc::RecordFailureReason("system directory", setting,
                                 TUC_SETTING_SYSTEM_DIR " must be an absolute path");
        std::memset(out, 0, capacity);
        return false;
    }
    const char* directory = *setting ? setting : kDefaultSystemDirectory;
    if (!CopyPathText(out, capacity, directory, std::strlen(directory))) {
        RecordFailureReason("finding the system directory", directory,
                            "empty, or too long for a path");
        return false;
    }
    // The platform's system directory always exists; ours is made on first use. Another
    // user who may write in it could plant a store there or a link in its place.
    if (!VetDirectory(out, "system directory (" TUC_SETTING_SYSTEM_DIR ")", true, st, opening,
                      fd)) {
        std::memset(out, 0, capacity);
        return false;
    }
    return true;
}

}  // namespace posix

namespace posix {

bool StoreFilePath(char* out, std::size_t capacity, const StoreShape& store, Opening* opening) {
    if (store.path) return CopyPathText(out, capacity, store.path, std::strlen(store.path));
    // Where the named objects lie beside the store, the directory is looked at through the
    // descriptor that its object directory's step then takes (the view's presence).
    char objects[2];  // enough to tell an empty setting from one that names a directory
    const SettingLookup lookup = opening->Setting(TUC_SETTING_OBJECT_DIR, objects, sizeof objects);
    const bool beside =
        lookup == SettingLookup::kUnset || (lookup == SettingLookup::kSet && objects[0] == '\0');
    char directory[PATH_MAX];
    int fd = -1;
    if (!store.file || !VettedSystemDirectory(directory, sizeof directory, nullptr, opening,
                                              beside ? &fd : nullptr))
        return false;
    if (fd >= 0) opening->KeepDescriptor(directory, fd);
    if (JoinPath(out, capacity, directory, store.file)) return true;
    RecordFailureReason("naming the store file in", directory, "the path would be too long");
    return false;
}

}  // namespace posix

bool SystemDirectory(char* out, std::size_t capacity, const Directories& at) {
    posix::Opening opening(at);
    return posix::VettedSystemDirectory(out, capacity, nullptr, &opening);
}

bool HostDirectory(char* out, std::size_t capacity, const Directories& at) {
    char setting[PATH_MAX];
    const SettingLookup lookup =
        posix::Opening(at).Setting(TUC_SETTING_HOST_DIR, setting, sizeof setting);
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading " TUC_SETTING_HOST_DIR, nullptr, "the value is too long");
        std::memset(out, 0, capacity);
        return false;
    }
    if (*setting) {
        if (CopyPathText(out, capacity, setting, std::strlen(setting))) return true;
        RecordFailureReason("finding the host directory", setting, "too long for a path");
        return false;
    }
    char executable[PATH_MAX + 1] = {};
    const ssize_t n = sys::Readlink("/proc/self/exe", executable, PATH_MAX);
    if (n <= 0) {
        RecordFailure("reading the executable's path", "/proc/self/exe", n < 0 ? errno : 0);
        std::memset(out, 0, capacity);
        return false;
    }
    const char* slash = std::strrchr(executable, '/');
    const std::size_t length = slash ? static_cast<std::size_t>(slash - executable) : n;
    if (slash == executable) return CopyPathText(out, capacity, "/", 1);
    if (CopyPathText(out, capacity, executable, length)) return true;
    RecordFailureReason("finding the host directory", executable, "too long for a path");
    return false;
}

namespace posix {

// ---- The object directory -------------------------------------------------------------------

bool ObjectDirectory(char* out, std::size_t capacity, struct stat* st, Opening* opening, int* fd) {
    if (fd) *fd = -1;
    char text[PATH_MAX];
    const SettingLookup lookup = opening->Setting(TUC_SETTING_OBJECT_DIR, text, sizeof text);
    bool ok;
    if (lookup == SettingLookup::kTooLong) {
        RecordFailureReason("reading " TUC_SETTING_OBJECT_DIR, nullptr, "the path is too long");
        ok = false;
    } else if (!*text) {
        // Beside the store: one store, one mutex, whoever opens it.
        ok = VettedSystemDirectory(out, capacity, st, opening, fd);
    } else if (text[0] != '/') {
        // As for the system directory: each working directory would name another mutex.
        RecordFailureReason("object directory", text,
                            TUC_SETTING_OBJECT_DIR " must be an absolute path");
        ok = false;
    } else {
        // Trailing separators would only double up when names are joined.
        ok = CopyPathText(out, capacity, text, std::strlen(text)) &&
             VetDirectory(out, "object directory (" TUC_SETTING_OBJECT_DIR ")", true, st, opening,
                          fd);
    }
    if (!ok) std::memset(out, 0, capacity);
    return ok;
}

bool ObjectPath(char* out, std::size_t capacity, const char* name, const char* suffix,
                Opening* opening) {
    char directory[PATH_MAX];
    char fileName[NAME_MAX + 1];
    if (!ObjectDirectory(directory, sizeof directory, nullptr, opening)) return false;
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
