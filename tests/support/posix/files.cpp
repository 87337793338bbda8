// files.cpp - directories and temporary trees on POSIX.
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tuc_test {

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool MakeDir(const std::string& path) {
    return mkdir(path.c_str(), 0700) == 0;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* d = opendir(directory.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr char kTreePrefix[] = "tuctest.";

// The pid in a tree's name "tuctest.<pid>.XXXXXX", or 0 when the name is none of ours.
long TreeOwner(const std::string& name) {
    const std::size_t prefix = sizeof kTreePrefix - 1;
    if (name.compare(0, prefix, kTreePrefix) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    return pid > 0 && end && *end == '.' && std::strlen(end + 1) == 6 ? pid : 0;
}

// Unmounts what a test mounted below `tree` (a tmpfs), so that the tree can go.
void UnmountBelow(const std::string& tree) {
    std::FILE* mounts = std::fopen("/proc/self/mounts", "re");
    if (!mounts) return;
    std::vector<std::string> points;
    char line[4096];
    while (std::fgets(line, sizeof line, mounts)) {
        char point[4096];
        if (std::sscanf(line, "%*s %4095s", point) == 1 &&
            std::string(point).compare(0, tree.size() + 1, tree + "/") == 0)
            points.push_back(point);
    }
    std::fclose(mounts);
    // The deepest first.
    std::sort(points.rbegin(), points.rend());
    for (const std::string& point : points) umount2(point.c_str(), MNT_DETACH);
}

// Removes the trees that tests which are no longer running left in `base`: a test killed at
// its timeout never runs its own clean-up.
void SweepDeadTrees(const std::string& base) {
    for (const std::string& name : DirectoryNames(base)) {
        const long pid = TreeOwner(name);
        if (pid == 0 || pid == static_cast<long>(getpid())) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still there
        const std::string tree = base + "/" + name;
        if (geteuid() == 0) UnmountBelow(tree);
        RemoveTree(tree);
    }
}

}  // namespace

std::string MakeTempDir() {
    const char* env = std::getenv("TMPDIR");
    const std::string base = env && *env ? env : "/tmp";
    static bool swept = false;
    if (!swept) {
        swept = true;
        SweepDeadTrees(base);
    }
    // Named after this process, so that a later test can tell a tree whose test has died.
    const std::string pattern =
        base + "/" + kTreePrefix + std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::string();
    return std::string(buffer.data());
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace tuc_test
