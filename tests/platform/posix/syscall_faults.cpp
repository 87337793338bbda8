// syscall_faults.cpp - the replacements that SyscallFaults puts in the POSIX system-call table.
#include "syscall_faults.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/syscalls.h"
#include "platform/syscalls.h"
#include "store/tuc_info.h"

namespace tuc_test {
namespace {

namespace posix = tuc::platform::posix;
namespace syscall = tuc::platform::syscall;

// Shared by the replacements and the SyscallFaults methods, since plain functions called through
// the table have no object to reach. Note counts skip and count down in this copy of the fault, so
// the caller's own stays as it was. There is no lock, so intercepted calls must come from one
// thread at a time.
struct State {
    bool armed = false;
    Fault fault;
    int failed = 0;
    // Counts each call that fits the fault, also those skipped or let through once count is used
    // up, while failed counts only those failed or cut short. With count 9 and ten fitting opens,
    // matched is 10 and failed 9.
    int matched = 0;
    std::vector<Event> events;
};
State gState;

// The cast is unchecked, so Call must be the exact type of the entry called name.
template <typename Call>
Call RealCall(const char* name) {
    return reinterpret_cast<Call>(syscall::Real(name));
}

// These look at descriptors and paths directly, not through the table.
std::string DescriptorPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A descriptor
    // that isn't open, such as the -1 of an anonymous mapping, gives an empty path.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

ino_t DescriptorInode(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t PathInode(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// The path that `name` relative to the directory `directory` names (AT_FDCWD: `name` itself).
std::string PathAt(int directory, const char* name) {
    // As with openat, an absolute name ignores the directory.
    if (directory == AT_FDCWD || name[0] == '/') return name;
    return DescriptorPath(directory) + "/" + name;
}

// Only Write and Pwrite act on kShort; the other replacements test for kFail alone.
enum class Outcome { kPass, kFail, kShort };

// Records the call and decides what becomes of it.
Outcome Note(const char* call, const std::string& path, ino_t inode) {
    // Recorded before the armed check, so events also hold calls made before Arm and after Disarm.
    gState.events.push_back(Event{call, path, inode});
    Fault& fault = gState.fault;
    // The call name must be equal, but the path need only contain fault.path, so an empty one fits
    // every path.
    if (!gState.armed || fault.call != call || path.find(fault.path) == std::string::npos ||
        (!fault.unless.empty() && path.find(fault.unless) != std::string::npos))
        return Outcome::kPass;
    ++gState.matched;
    // Skips are used up before failures: with skip 2 and count 1, the first two fitting calls
    // pass, the third fails and later ones pass.
    if (fault.skip > 0) {
        --fault.skip;
        return Outcome::kPass;
    }
    if (fault.count <= 0) return Outcome::kPass;
    --fault.count;
    ++gState.failed;
    // The short call uses one of count, so count must be at least 2 for an error to follow it.
    if (fault.shortFirst) {
        fault.shortFirst = false;
        return Outcome::kShort;
    }
    // Set last: the path and inode lookups were done before Note was entered and can't overwrite
    // it.
    errno = fault.error;
    return Outcome::kFail;
}

// A planned failure returns before the real call, so nothing is created on disk. The inode is
// given as 0 because the file may not exist yet.
int Open(const char* path, int flags, mode_t mode) {
    if (Note("open", path, 0) == Outcome::kFail) return -1;
    return RealCall<posix::OpenCall>("open")(path, flags, mode);
}

int Openat(int directory, const char* name, int flags, mode_t mode) {
    if (Note("openat", PathAt(directory, name), 0) == Outcome::kFail) return -1;
    return RealCall<posix::OpenatCall>("openat")(directory, name, flags, mode);
}

int Fstatat(int directory, const char* name, struct stat* st, int flags) {
    if (Note("fstatat", PathAt(directory, name), 0) == Outcome::kFail) return -1;
    return RealCall<posix::FstatatCall>("fstatat")(directory, name, st, flags);
}

ssize_t Readlinkat(int directory, const char* name, char* buffer, std::size_t size) {
    if (Note("readlinkat", PathAt(directory, name), 0) == Outcome::kFail) return -1;
    return RealCall<posix::ReadlinkatCall>("readlinkat")(directory, name, buffer, size);
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
    if (Note("read", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::ReadCall>("read")(fd, buffer, size);
}

ssize_t Write(int fd, const void* data, std::size_t size) {
    switch (Note("write", DescriptorPath(fd), DescriptorInode(fd))) {
        case Outcome::kFail:
            return -1;
        case Outcome::kShort:
            // A real write of half the data, so the caller sees a true short count: 4120 bytes
            // become 2060. A single byte goes whole, as half of it would be an empty write.
            return RealCall<posix::WriteCall>("write")(fd, data, size > 1 ? size / 2 : size);
        case Outcome::kPass:
            break;
    }
    return RealCall<posix::WriteCall>("write")(fd, data, size);
}

ssize_t Pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    switch (Note("pwrite", DescriptorPath(fd), DescriptorInode(fd))) {
        case Outcome::kFail:
            return -1;
        case Outcome::kShort:
            return RealCall<posix::PwriteCall>("pwrite")(fd, data, size > 1 ? size / 2 : size,
                                                         offset);
        case Outcome::kPass:
            break;
    }
    return RealCall<posix::PwriteCall>("pwrite")(fd, data, size, offset);
}

int Fsync(int fd) {
    if (Note("fsync", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FsyncCall>("fsync")(fd);
}

int Fdatasync(int fd) {
    if (Note("fdatasync", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FdatasyncCall>("fdatasync")(fd);
}

int Ftruncate(int fd, off_t length) {
    if (Note("ftruncate", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FtruncateCall>("ftruncate")(fd, length);
}

int Fchown(int fd, uid_t owner, gid_t group) {
    if (Note("fchown", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FchownCall>("fchown")(fd, owner, group);
}

int Fchmod(int fd, mode_t mode) {
    if (Note("fchmod", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FchmodCall>("fchmod")(fd, mode);
}

int Flock(int fd, int operation) {
    if (Note("flock", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return -1;
    return RealCall<posix::FlockCall>("flock")(fd, operation);
}

// mmap reports failure as MAP_FAILED, not as a null pointer.
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    if (Note("mmap", DescriptorPath(fd), DescriptorInode(fd)) == Outcome::kFail) return MAP_FAILED;
    return RealCall<posix::MmapCall>("mmap")(address, length, protection, flags, fd, offset);
}

// The path noted is the pattern before the real call fills it in.
int Mkstemp(char* pattern) {
    if (Note("mkstemp", pattern, 0) == Outcome::kFail) return -1;
    return RealCall<posix::MkstempCall>("mkstemp")(pattern);
}

int Rename(const char* from, const char* to) {
    // The event pairs the target path with the source's inode, which ties it to earlier writes and
    // syncs of the same file under its old name. The inode has to be read before the move, while
    // the source name still exists.
    if (Note("rename", to, PathInode(from)) == Outcome::kFail) return -1;
    return RealCall<posix::RenameCall>("rename")(from, to);
}

int Renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    const std::string fromPath = PathAt(fromDirectory, from);
    if (Note("renameat", PathAt(toDirectory, to), PathInode(fromPath.c_str())) == Outcome::kFail)
        return -1;
    return RealCall<posix::RenameatCall>("renameat")(fromDirectory, from, toDirectory, to);
}

int Link(const char* from, const char* to) {
    if (Note("link", to, PathInode(from)) == Outcome::kFail) return -1;
    return RealCall<posix::LinkCall>("link")(from, to);
}

int Linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    if (Note("linkat", PathAt(toDirectory, to), PathInode(PathAt(fromDirectory, from).c_str())) ==
        Outcome::kFail)
        return -1;
    return RealCall<posix::LinkatCall>("linkat")(fromDirectory, from, toDirectory, to, flags);
}

template <typename Call>
void Replace(const char* name, Call replacement) {
    // The cast drops the signature, so the replacement's must match the entry's exactly.
    syscall::Override(name, reinterpret_cast<syscall::Function>(replacement));
}

}  // namespace

SyscallFaults::SyscallFaults() {
    // Cleared before the first replacement goes in. The state is shared, so only one SyscallFaults
    // may live at a time.
    gState = State();
    Replace("open", &Open);
    Replace("openat", &Openat);
    Replace("fstatat", &Fstatat);
    Replace("readlinkat", &Readlinkat);
    Replace("fchown", &Fchown);
    Replace("fchmod", &Fchmod);
    Replace("read", &Read);
    Replace("write", &Write);
    Replace("pwrite", &Pwrite);
    Replace("fsync", &Fsync);
    Replace("fdatasync", &Fdatasync);
    Replace("ftruncate", &Ftruncate);
    Replace("flock", &Flock);
    Replace("mmap", &Mmap);
    Replace("mkstemp", &Mkstemp);
    Replace("rename", &Rename);
    Replace("renameat", &Renameat);
    Replace("link", &Link);
    Replace("linkat", &Linkat);
}

SyscallFaults::~SyscallFaults() {
    syscall::RestoreAll();
    gState = State();
}

// Starts both counters afresh but keeps the events, which ClearEvents drops.
void SyscallFaults::Arm(const Fault& fault) {
    gState.fault = fault;
    gState.armed = true;
    gState.failed = 0;
    gState.matched = 0;
}

// The counters stay readable and the replacements stay in place, still recording, until
// destruction.
void SyscallFaults::Disarm() {
    gState.armed = false;
}

int SyscallFaults::failed() const {
    return gState.failed;
}

int SyscallFaults::matched() const {
    return gState.matched;
}

// Refers to the live list: a later intercepted call may move its elements.
const std::vector<Event>& SyscallFaults::events() const {
    return gState.events;
}

void SyscallFaults::ClearEvents() {
    gState.events.clear();
}

// Paths read from /proc/self/fd are already resolved, so expected paths must be too or they
// wouldn't match. A path that can't be resolved comes back unchanged.
std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Useful for comparing two counts, since listing the directory may itself hold a descriptor open.
int OpenDescriptorCount() {
    return static_cast<int>(DirectoryNames("/proc/self/fd").size());
}

void FaultDirs::SetUp() {
    IsolatedDirs::SetUp();
    // Only the root is resolved, because the directories below it may not exist yet.
    const std::string root = CanonicalPath(root_);
    system_ = root + "/system";
    objects_ = root + "/objects";
    host_ = root + "/host";
    store_ = system_ + "/" + tuc::kStoreFileName;
    backup_ = host_ + "/" + tuc::kBackupFileName;
    // Just the fixed start of a temporary's name. The dot after the slash keeps store_ from
    // matching inside it, so a fault can be aimed at either one.
    storeTemporary_ = system_ + "/." + tuc::kStoreFileName + ".";
}

}  // namespace tuc_test
