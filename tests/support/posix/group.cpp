// group.cpp - a throwaway group through groupadd and groupdel, a throwaway user through useradd
// and userdel.
#include "support/posix/group.h"

#include <cstdlib>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/host.h"

namespace tuc_test {
namespace {

// Runs `command` until it succeeds, a few times: the group tools refuse while another
// process holds the group file's lock, which tests running in parallel do.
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
    static int counter = 0;
    name_ = "tuct" + std::to_string(getpid()) + "x" + std::to_string(++counter);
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
    static int counter = 0;
    name_ = "tucu" + std::to_string(getpid()) + "x" + std::to_string(++counter);
    const std::string groups = group.empty() ? std::string() : " -G " + group;
    if (!RunRetrying("useradd -M -N -s /usr/sbin/nologin" + groups + " " + name_)) {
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
    if (made_) RunRetrying("userdel " + name_);
}

bool BecomeUser(uid_t uid, gid_t gid, mode_t mask) {
    const struct passwd* entry = getpwuid(uid);
    if (!entry || initgroups(entry->pw_name, gid) != 0) return false;
    if (setgid(gid) != 0 || setuid(uid) != 0 || geteuid() != uid) return false;
    umask(mask);
    return true;
}

}  // namespace tuc_test
