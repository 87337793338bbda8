// group.cpp - a throwaway group through groupadd and groupdel.
#include "support/posix/group.h"

#include <cstdlib>

#include <grp.h>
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

}  // namespace tuc_test
