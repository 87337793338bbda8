// walk.cpp - walking a path on a host's behalf on POSIX (WalkPath, posix_util.h): one name at
// a time from the root, each opened relative to the directory before it, and the links met on
// the way judged before they are followed. Who may use what the layer opens is security.cpp's.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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
