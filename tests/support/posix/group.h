// group.h - a group of the system made for one test and removed after it (POSIX only), so
// that a test of group access sees a group that no file gets by default.
#ifndef TUCMANAGER_TESTS_SUPPORT_POSIX_GROUP_H
#define TUCMANAGER_TESTS_SUPPORT_POSIX_GROUP_H

#include <string>

#include <sys/types.h>

namespace tuc_test {

class ThrowawayGroup {
public:
    // Makes a new group with groupadd; that needs root. See made() and why().
    ThrowawayGroup();
    ~ThrowawayGroup();
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;

    bool made() const { return made_; }
    const std::string& why() const { return why_; }  // why it was not made
    const std::string& name() const { return name_; }
    gid_t gid() const { return gid_; }

private:
    bool made_ = false;
    std::string why_;
    std::string name_;
    gid_t gid_ = 0;
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_POSIX_GROUP_H
