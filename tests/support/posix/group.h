// group.h - a group or a user of the system made for one test and removed after it (POSIX
// only), so that a test of group access sees a group that no file gets by default, and a test
// of several users runs real processes of real users.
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

// A user with no home and no login, in the supplementary group `group` when one is given.
class ThrowawayUser {
public:
    // Makes a new user with useradd; that needs root. See made() and why().
    explicit ThrowawayUser(const std::string& group = std::string());
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool made() const { return made_; }
    const std::string& why() const { return why_; }  // why it was not made
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }  // the primary group

private:
    bool made_ = false;
    std::string why_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// One step of the sweep that each process makes at its first throwaway, for a user `name` of a
// test that is no longer running, found with `uid`: ends that user's processes and removes it,
// unless the user is gone or has another uid by now.
void SweepDeadTestUser(const std::string& name, uid_t uid);

// Turns this (root) process into the user `uid` with primary group `gid`, the supplementary
// groups of that user's entry, and `umask`. For a child process: there is no way back.
bool BecomeUser(uid_t uid, gid_t gid, mode_t umask);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_POSIX_GROUP_H
