// group.cpp - a throwaway group through groupadd and groupdel, a throwaway user through
// useradd and userdel.
#include "support/posix/group.h"

#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "support/host.h"

namespace tuc_test {
namespace {

// Runs `command` until it succeeds, a few times: the group and user tools refuse while another
// process holds the group or password file's lock, which tests running in parallel do.
// A name no other test of any process uses at the same time.
std::string UniqueName() {
    static int counter = 0;
    return "tuct" + std::to_string(getpid()) + "x" + std::to_string(++counter);
}

bool RunRetrying(const std::string& command) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
        SleepMs(100);
    }
    return false;
}

}  // namespace

ThrowawayGroup::ThrowawayGroup() {
    if (geteuid() != 0) {
        why_ = "making a group needs root";
        return;
    }
    name_ = UniqueName();
    if (!RunRetrying("groupadd " + name_)) {
        why_ = "groupadd " + name_ + " failed";
        return;
    }
    const struct group* entry = getgrnam(name_.c_str());
    if (!entry) {
        why_ = "the new group " + name_ + " cannot be found";
        RunRetrying("groupdel " + name_);
        return;
    }
    gid_ = entry->gr_gid;
    made_ = true;
}

ThrowawayGroup::~ThrowawayGroup() {
    if (made_) RunRetrying("groupdel " + name_);
}

ThrowawayUser::ThrowawayUser(const std::string& group) {
    if (geteuid() != 0) {
        why_ = "making a user needs root";
        return;
    }
    name_ = UniqueName() + "u";
    const std::string groupOption = group.empty() ? " -U" : " -N -g " + group;
    if (!RunRetrying("useradd -M -s /usr/sbin/nologin" + groupOption + " " + name_)) {
        why_ = "useradd " + name_ + " failed";
        return;
    }
    const struct passwd* entry = getpwnam(name_.c_str());
    if (!entry) {
        why_ = "the new user " + name_ + " cannot be found";
        RunRetrying("userdel " + name_);
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    made_ = true;
}

ThrowawayUser::~ThrowawayUser() {
    // userdel removes the user's own group made by -U with it.
    if (made_) RunRetrying("userdel " + name_);
}

bool BecomeUser(const std::string& name) {
    const struct passwd* entry = getpwnam(name.c_str());
    return entry && initgroups(name.c_str(), entry->pw_gid) == 0 && setgid(entry->pw_gid) == 0 &&
           setuid(entry->pw_uid) == 0;
}

}  // namespace tuc_test
