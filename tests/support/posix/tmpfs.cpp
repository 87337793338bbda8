// tmpfs.cpp - a small tmpfs through mount(2) and umount2(2).
#include "support/posix/tmpfs.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tuc_test {

// Mounts a tmpfs of limited size for the object's lifetime; made_ is set only once mount succeeds,
// so the destructor leaves alone a directory where mounting failed.
SmallTmpfs::SmallTmpfs(const std::string& where, std::size_t bytes) : where_(where) {
    if (geteuid() != 0) {
        why_ = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = "mounting a tmpfs at " + where + " failed: " + std::strerror(errno);
        return;
    }
    made_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    // A lazy detach works even while files there are open, where a plain unmount fails with EBUSY.
    if (made_) umount2(where_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::Fill() {
    const int fd = open((where_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char zeros[4096] = {};
    ssize_t n;
    do {
        n = write(fd, zeros, sizeof zeros);
    } while (n > 0);
    // A short write keeps the loop going until one fails; only ENOSPC counts as full, and errno is
    // read before close can change it.
    const bool full = n < 0 && errno == ENOSPC;
    close(fd);
    return full;
}

}  // namespace tuc_test
