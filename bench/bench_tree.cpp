// bench_tree.cpp - the private directory tree of a benchmark run.
#include "bench_tree.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tuc_bench {
namespace {

constexpr char kRootSetting[] = "TUC_BENCH_ROOT";    // tells a child which tree to use
constexpr char kOwnerSetting[] = "TUC_BENCH_OWNER";  // and which process made it

// Empty until SetupTree has run, which is how BenchRoot knows that the tree is still to be set up.
std::string gRoot;
bool gRootOwner = false;

// FTW_DEPTH visits a directory's contents before the directory itself, since remove() fails on one
// that is not empty. FTW_PHYS keeps the walk from following symbolic links.
void RemoveRoot() {
    if (!gRootOwner || gRoot.empty()) return;
    nftw(
        gRoot.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void SetupTree() {
    const char* inherited = std::getenv(kRootSetting);
    // An inherited root comes with the other settings already in the environment. Returning here
    // leaves gRootOwner false and registers no removal, so a child's exit keeps the tree.
    if (inherited && *inherited) {
        gRoot = inherited;
        return;
    }
    const char* base = std::getenv("TUCMANAGER_BENCH_DIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string pattern = std::string(base) + "/tucbench.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    gRoot = buffer.data();
    gRootOwner = true;
    // TUC_BENCH_SHARED: a store of the caller's group, as a share group's members have it.
    const char* shared = std::getenv("TUC_BENCH_SHARED");
    const bool forGroup = shared && *shared && std::string(shared) != "0";
    for (const char* part : {"/system", "/objects", "/host"}) {
        const std::string dir = gRoot + part;
        mkdir(dir.c_str(), 0700);
        // A uid of -1 leaves the owner unchanged. Unlike mkdir's mode, chmod's is not cut by the
        // umask; the setgid bit gives new entries the directory's group.
        if (forGroup && (chown(dir.c_str(), static_cast<uid_t>(-1), getgid()) != 0 ||
                         chmod(dir.c_str(), 02770) != 0)) {
            std::perror(dir.c_str());
            std::exit(1);
        }
    }
    if (forGroup) setenv("TUCMANAGER_SHARE_GROUP", std::to_string(getgid()).c_str(), 1);
    setenv(kRootSetting, gRoot.c_str(), 1);
    setenv(kOwnerSetting, std::to_string(getpid()).c_str(), 1);
    setenv("TUCMANAGER_SYSTEM_DIR", (gRoot + "/system").c_str(), 1);
    setenv("TUCMANAGER_OBJECT_DIR", (gRoot + "/objects").c_str(), 1);
    setenv("TUCMANAGER_HOST_DIR", (gRoot + "/host").c_str(), 1);
    // Registered after gRoot was constructed, so it runs before gRoot is destroyed.
    std::atexit(RemoveRoot);
}

}  // namespace

const std::string& BenchRoot() {
    if (gRoot.empty()) SetupTree();
    return gRoot;
}

std::string BenchPath(const char* name) {
    return BenchRoot() + "/" + name;
}

bool OwnsBenchRoot() {
    // gRootOwner is settled only once SetupTree has run.
    BenchRoot();
    return gRootOwner;
}

std::string BenchOwnerId() {
    const char* owner = std::getenv(kOwnerSetting);
    // With nothing set or inherited, the own pid is what SetupTree would store.
    return owner ? owner : std::to_string(getpid());
}

}  // namespace tuc_bench
