// group.cpp - a throwaway group through groupadd and groupdel, a throwaway user through useradd
// and userdel.
#include "support/posix/group.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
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

constexpr char kGroupPrefix[] = "tuct";
constexpr char kUserPrefix[] = "tucu";

// Whether `name` is a throwaway name of `prefix` ("<prefix><pid>x<count>") whose test process
// is no longer running.
bool OfDeadTest(const std::string& name, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0) return false;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + length, &end, 10);
    if (pid <= 0 || !end || *end != 'x' || pid == static_cast<long>(getpid())) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Ends the processes that still run as `uid`: children of a test that was killed, which
// would keep its user from being removed.
void EndProcessesOf(uid_t uid) {
    for (const std::string& entry : DirectoryNames("/proc")) {
        char* end = nullptr;
        const long pid = std::strtol(entry.c_str(), &end, 10);
        struct stat st;
        if (pid <= 0 || *end != '\0' || stat(("/proc/" + entry).c_str(), &st) != 0 ||
            st.st_uid != uid)
            continue;
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// Removes the users and groups that tests which are no longer running left behind (a test
// killed at its timeout never runs its destructors): once per process, at its first
// throwaway. The users first: a group goes only once no user has it.
void SweepDeadTests() {
    static bool swept = false;
    if (swept) return;
    swept = true;
    std::vector<std::pair<std::string, uid_t>> users;
    setpwent();
    while (const struct passwd* entry = getpwent())
        if (OfDeadTest(entry->pw_name, kUserPrefix))
            users.emplace_back(entry->pw_name, entry->pw_uid);
    endpwent();
    std::vector<std::string> groups;
    setgrent();
    while (const struct group* entry = getgrent())
        if (OfDeadTest(entry->gr_name, kGroupPrefix)) groups.push_back(entry->gr_name);
    endgrent();
    // One try each: one that fails (another test's sweep took it first, or the tools are busy)
    // is left to the next sweep.
    for (const auto& user : users) SweepDeadTestUser(user.first, user.second);
    for (const std::string& group : groups) {
        const int removed = std::system(("groupdel " + group + " >/dev/null 2>&1").c_str());
        (void)removed;
    }
}

}  // namespace

void SweepDeadTestUser(const std::string& name, uid_t uid) {
    // Listed a moment ago, the user may be gone by now (another test's sweep took it first) and
    // its uid given to a new user, whose processes are no dead test's. The check and the kill
    // are made under the password files' lock, which useradd holds while it picks a new user's
    // uid, so the uid is still the dead test's user's while its processes are ended.
    if (lckpwdf() != 0) return;  // busy for long: left to the next sweep
    const struct passwd* entry = getpwnam(name.c_str());
    const bool listed = entry && entry->pw_uid == uid;
    if (listed) EndProcessesOf(uid);
    ulckpwdf();
    if (!listed) return;
    const int removed = std::system(("userdel " + name + " >/dev/null 2>&1").c_str());
    (void)removed;
}

ThrowawayGroup::ThrowawayGroup() {
    if (geteuid() != 0) {
        why_ = "making a group needs root";
        return;
    }
    SweepDeadTests();
    static int counter = 0;
    name_ = kGroupPrefix + std::to_string(getpid()) + "x" + std::to_string(++counter);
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
    SweepDeadTests();
    static int counter = 0;
    name_ = kUserPrefix + std::to_string(getpid()) + "x" + std::to_string(++counter);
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
