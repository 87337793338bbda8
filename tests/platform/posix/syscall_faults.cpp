// syscall_faults.cpp - the replacements that SyscallFaults puts in the POSIX system-call table:
// one for each call of TUC_POSIX_SYSCALLS, made from its row there and from its kind here.
//
// Divided in four: the harness's state and its direct looks at files; how each call names its
// file (KindOf: a new call of the table gets a case there when it reaches a file); the one
// replacement that every call shares; the harness's interface.
#include "syscall_faults.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <type_traits>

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
namespace sys = tuc::platform::posix::sys;
namespace syscall = tuc::platform::syscall;

// ---- The harness's state, and its own looks at files ---------------------------------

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

// ---- How each call names its file ----------------------------------------------------

// Where a call's file is among its arguments.
enum class Target {
    kNone,        // nowhere: a fault on the call matches it only when the fault names no path
    kPath,        // argument 0 is its path
    kDescriptor,  // the argument Kind::descriptor is a descriptor open on it
    kDirectory,   // argument 0 is a directory stream open on it
    kAt,          // arguments 0 and 1: a directory descriptor and a name in that directory
    kMoved,       // arguments 0 and 1 name the file and its new name (rename, link)
    kMovedAt,     // arguments 0 to 3: the same, each name relative to a directory descriptor
};

// How a failed call tells its caller.
enum class Failure {
    kErrno,      // -1 (null for a pointer), errno the fault's error
    kMapFailed,  // MAP_FAILED, errno the fault's error
    kReturned,   // the error number is the result; errno untouched
    kNoGroup,    // the error number is the result, and the group found (argument 4) is null
};

// What the harness needs to know of a call beyond its row of TUC_POSIX_SYSCALLS.
struct Kind {
    Target target;
    int descriptor;  // with Target::kDescriptor: which argument
    bool recorded;   // written to events() for the harness's whole lifetime
    Failure failure;
    int halved;  // the argument that a short first failure halves (a size); -1: it passes whole
};

constexpr bool kRecorded = true;

constexpr Kind OnFile(Target target, bool recorded) {
    return {target, 0, recorded, Failure::kErrno, -1};
}

constexpr Kind OnDescriptor(bool recorded, Failure failure = Failure::kErrno, int halved = -1) {
    return {Target::kDescriptor, 0, recorded, failure, halved};
}

// Each call of the table; a call that reaches no file, and a call added to the table without a
// case here, is faultable by its name alone.
constexpr Kind KindOf(sys::Call call) {
    switch (call) {
        case sys::kOpen:
        case sys::kMkstemp:
            return OnFile(Target::kPath, kRecorded);
        case sys::kStat:
        case sys::kLstat:
        case sys::kUnlink:
        case sys::kMkdir:
        case sys::kMkdtemp:
        case sys::kRmdir:
        case sys::kOpendir:
        case sys::kReadlink:
        case sys::kRealpath:
            return OnFile(Target::kPath, false);
        case sys::kOpenat:
        case sys::kFstatat:
        case sys::kReadlinkat:
            return OnFile(Target::kAt, kRecorded);
        case sys::kUnlinkat:
            return OnFile(Target::kAt, false);
        case sys::kRename:
        case sys::kLink:
            return OnFile(Target::kMoved, kRecorded);
        case sys::kRenameat:
        case sys::kLinkat:
            return OnFile(Target::kMovedAt, kRecorded);
        case sys::kRenameat2:
            return OnFile(Target::kMovedAt, false);
        case sys::kReaddir:
        case sys::kClosedir:
            return OnFile(Target::kDirectory, false);
        case sys::kRead:
        case sys::kFsync:
        case sys::kFdatasync:
        case sys::kFtruncate:
        case sys::kFlock:
        case sys::kFchmod:
        case sys::kFchown:
            return OnDescriptor(kRecorded);
        case sys::kWrite:
        case sys::kPwrite:
            return OnDescriptor(kRecorded, Failure::kErrno, 2);
        case sys::kClose:
        case sys::kPread:
        case sys::kLseek:
        case sys::kFstat:
        case sys::kFcntl:
        case sys::kFremovexattr:
        case sys::kFdopendir:
        case sys::kFcntlLock:
            return OnDescriptor(false);
        case sys::kFallocate:
            return OnDescriptor(false, Failure::kReturned);
        case sys::kMmap:
            return {Target::kDescriptor, 4, kRecorded, Failure::kMapFailed, -1};
        case sys::kGetgrnam_r:
        case sys::kGetgrgid_r:
            return {Target::kNone, 0, false, Failure::kNoGroup, -1};
        default:
            return OnFile(Target::kNone, false);
    }
}

// The file that a call is on: its path (for a move, the new name) and the inode it acts on
// (for a move, the file moved; 0 where the call names the file by its path alone).
struct File {
    std::string path;
    ino_t inode = 0;
};

template <Target target, int descriptor, typename... A>
File FileOf(const std::tuple<A...>& arguments) {
    if constexpr (target == Target::kPath) {
        return {std::get<0>(arguments), 0};
    } else if constexpr (target == Target::kDescriptor) {
        const int fd = std::get<descriptor>(arguments);
        return {DescriptorPath(fd), DescriptorInode(fd)};
    } else if constexpr (target == Target::kDirectory) {
        const int fd = ::dirfd(std::get<0>(arguments));
        return {DescriptorPath(fd), DescriptorInode(fd)};
    } else if constexpr (target == Target::kAt) {
        return {PathAt(std::get<0>(arguments), std::get<1>(arguments)), 0};
    } else if constexpr (target == Target::kMoved) {
        return {std::get<1>(arguments), PathInode(std::get<0>(arguments))};
    } else if constexpr (target == Target::kMovedAt) {
        const std::string from = PathAt(std::get<0>(arguments), std::get<1>(arguments));
        return {PathAt(std::get<2>(arguments), std::get<3>(arguments)), PathInode(from.c_str())};
    } else {
        return {};
    }
}

// ---- The replacement that every call shares ------------------------------------------

enum class Outcome { kPass, kFail, kShort };

// Whether the fault armed is on a call of this name, before its file is looked at.
bool Armed(const char* call) {
    return gState.armed && gState.fault.call == call;
}

// Decides what becomes of the call `call` on `path`.
Outcome Decide(const char* call, const std::string& path) {
    Fault& fault = gState.fault;
    if (!Armed(call) || path.find(fault.path) == std::string::npos ||
        (!fault.unless.empty() && path.find(fault.unless) != std::string::npos))
        return Outcome::kPass;
    ++gState.matched;
    if (fault.skip > 0) {
        --fault.skip;
        return Outcome::kPass;
    }
    if (fault.count <= 0) return Outcome::kPass;
    --fault.count;
    ++gState.failed;
    if (fault.shortFirst) {
        fault.shortFirst = false;
        return Outcome::kShort;
    }
    return Outcome::kFail;
}

// The replacement of the entry `K` of the table, of type `Call`: records the call if its kind
// says so, and fails it, shortens it or passes it on as the fault armed decides. A short
// failure of a call that cannot be shortened passes it whole.
template <sys::Call K, typename Call>
struct Replacement;

template <sys::Call K, typename R, typename... A>
struct Replacement<K, R (*)(A...)> {
    static constexpr Kind kKind = KindOf(K);

    static R Call(A... arguments) {
        const posix::SyscallEntry& entry = posix::gSyscalls[K];
        const auto real = reinterpret_cast<R (*)(A...)>(entry.real);
        if (!kKind.recorded && !Armed(entry.name)) return real(arguments...);
        std::tuple<A...> passed(arguments...);
        const File file = FileOf<kKind.target, kKind.descriptor>(passed);
        if (kKind.recorded) gState.events.push_back(Event{entry.name, file.path, file.inode});
        switch (Decide(entry.name, file.path)) {
            case Outcome::kFail:
                return Failed(passed);
            case Outcome::kShort:
                if constexpr (kKind.halved >= 0) {
                    auto& size = std::get<kKind.halved>(passed);
                    if (size > 1) size /= 2;
                }
                break;
            case Outcome::kPass:
                break;
        }
        return std::apply(real, passed);
    }

    static R Failed(std::tuple<A...>& arguments) {
        const int error = gState.fault.error;
        if constexpr (kKind.failure == Failure::kReturned) {
            return static_cast<R>(error);
        } else if constexpr (kKind.failure == Failure::kNoGroup) {
            *std::get<4>(arguments) = nullptr;
            return static_cast<R>(error);
        } else if constexpr (kKind.failure == Failure::kMapFailed) {
            errno = error;
            return MAP_FAILED;
        } else {
            errno = error;
            if constexpr (std::is_pointer<R>::value) {
                return nullptr;
            } else {
                return static_cast<R>(-1);
            }
        }
    }
};

// Every call's replacement, in the order of the table.
#define TUC_TEST_FAULTABLE(Name, call, Type) \
    reinterpret_cast<syscall::Function>(&Replacement<sys::k##Name, posix::Name##Call>::Call),
const syscall::Function kReplacements[sys::kCallCount] = {TUC_POSIX_SYSCALLS(TUC_TEST_FAULTABLE)};
#undef TUC_TEST_FAULTABLE

void Replace(int call) {
    syscall::Override(posix::gSyscalls[call].name, kReplacements[call]);
}

}  // namespace

SyscallFaults::SyscallFaults() {
    gState = State();
    for (int call = 0; call < sys::kCallCount; ++call) {
        if (KindOf(static_cast<sys::Call>(call)).recorded) Replace(call);
    }
}

SyscallFaults::~SyscallFaults() {
    syscall::RestoreAll();
    gState = State();
}

void SyscallFaults::Arm(const Fault& fault) {
    // A call that records is in place already, perhaps under a test's own replacement.
    for (int call = 0; call < sys::kCallCount; ++call) {
        if (fault.call == posix::gSyscalls[call].name &&
            !KindOf(static_cast<sys::Call>(call)).recorded)
            Replace(call);
    }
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
