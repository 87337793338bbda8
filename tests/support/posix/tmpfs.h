// tmpfs.h - a small memory file system mounted for one test and unmounted after it (POSIX
// only, Linux's tmpfs), so that a test can run the library on a file system that is full.
#ifndef TUCMANAGER_TESTS_SUPPORT_POSIX_TMPFS_H
#define TUCMANAGER_TESTS_SUPPORT_POSIX_TMPFS_H

#include <cstddef>
#include <string>

namespace tuc_test {

class SmallTmpfs {
public:
    // Mounts a tmpfs of `bytes` at the existing directory `where`; that needs root. See
    // made() and why().
    SmallTmpfs(const std::string& where, std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool made() const { return made_; }
    const std::string& why() const { return why_; }  // why it was not mounted
    const std::string& path() const { return where_; }

    // Takes every free block with a file of zeros, so that the next block anyone asks for is
    // refused. False when the file system did not fill.
    bool Fill();

private:
    bool made_ = false;
    std::string why_;
    std::string where_;
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_POSIX_TMPFS_H
