// creation_faults_test.cpp - the making of the object directory and of the lock files when
// the calls that put them into place fail or find the name taken: made whole or not at all,
// refused with the step and the path, and nothing left under a temporary name.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "platform/posix/syscalls.h"
#include "platform/syscalls.h"
#include "store/tuc_info.h"
#include "support/files.h"
#include "support/last_error.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

namespace posix = tuc::platform::posix;
namespace syscall = tuc::platform::syscall;

// What the replacement does to the calls on paths that hold gOn.
enum class Planned {
    kFail,        // fails with gError
    kBeatenToIt,  // another process makes the target first (as 0600 of ours), then the call
};
std::string gOn;
Planned gPlanned = Planned::kFail;
int gError = 0;
int gCalls = 0;

bool Matches(const char* path) {
    return path && std::strstr(path, gOn.c_str()) != nullptr;
}

int Renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned flags) {
    if (Matches(to)) {
        ++gCalls;
        if (gPlanned == Planned::kFail) {
            errno = gError;
            return -1;
        }
        ::mkdir(to, 0700);
    }
    return reinterpret_cast<posix::Renameat2Call>(syscall::Real("renameat2"))(
        fromDirectory, from, toDirectory, to, flags);
}

char* Mkdtemp(char* pattern) {
    if (Matches(pattern)) {
        ++gCalls;
        errno = gError;
        return nullptr;
    }
    return reinterpret_cast<posix::MkdtempCall>(syscall::Real("mkdtemp"))(pattern);
}

// The path that `name` in the directory open as `directory` names.
std::string PathAt(int directory, const char* name) {
    if (directory == AT_FDCWD || name[0] == '/') return name;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) + "/" + name : name;
}

int Linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    const std::string path = PathAt(toDirectory, to);
    if (Matches(path.c_str())) {
        ++gCalls;
        if (gPlanned == Planned::kFail) {
            errno = gError;
            return -1;
        }
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    return reinterpret_cast<posix::LinkatCall>(syscall::Real("linkat"))(fromDirectory, from,
                                                                        toDirectory, to, flags);
}

// The replacement of `call` in the table for one scope.
class Replaced {
public:
    Replaced(const char* call, syscall::Function replacement) : call_(call) {
        syscall::Override(call, replacement);
    }
    ~Replaced() { syscall::Override(call_, nullptr); }
    Replaced(const Replaced&) = delete;
    Replaced& operator=(const Replaced&) = delete;

private:
    const char* call_;
};

using tuc_test::LastError;

// The names in `directory` that begin with `prefix`.
std::vector<std::string> NamesBeginning(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& name : tuc_test::DirectoryNames(directory))
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
}

class PlatformCreationFaults : public tuc_test::IsolatedDirs {
protected:
    void TearDown() override {
        syscall::RestoreAll();
        tuc_test::IsolatedDirs::TearDown();
    }
};

// The object directory, made on first use: under a temporary name and renamed into place
// without replacing. Where the file system cannot rename so, it is made in place; a directory
// that another process made meanwhile is used.
TEST_F(PlatformCreationFaults, TheObjectDirectoryIsMadeWholeOrNotAtAll) {
    const struct {
        const char* name;
        const char* call;
        Planned planned;
        int error;
        bool made;
    } cases[] = {
        {"the rename is refused", "renameat2", Planned::kFail, EACCES, false},
        {"the file system cannot rename without replacing", "renameat2", Planned::kFail, EINVAL,
         true},
        {"the system has no such rename", "renameat2", Planned::kFail, ENOSYS, true},
        {"another process made it first", "renameat2", Planned::kBeatenToIt, 0, true},
        {"the temporary cannot be made", "mkdtemp", Planned::kFail, EACCES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("directory-") + std::to_string(&c - cases)));
        const std::string parent = objectDir_.substr(0, objectDir_.rfind('/'));
        gOn = c.call == std::string("mkdtemp") ? parent + "/.objects." : objectDir_;
        gPlanned = c.planned;
        gError = c.error;
        gCalls = 0;
        {
            const Replaced replaced(c.call, c.call == std::string("mkdtemp")
                                                ? reinterpret_cast<syscall::Function>(&Mkdtemp)
                                                : reinterpret_cast<syscall::Function>(&Renameat2));
            CTucManagerEx store;
            const TUCRET_TYPE result = store.init();
            const std::string text = LastError();
            EXPECT_LT(0, gCalls) << "the planned call was never made";
            if (c.made) {
                EXPECT_EQ(TUCRET_OK, result) << text;
            } else {
                EXPECT_EQ(TUCRET_CREATE_MUTEX, result);
                EXPECT_EQ(0u, text.rfind("making the directory " + objectDir_ + ": ", 0)) << text;
                EXPECT_NE(std::string::npos, text.find(std::strerror(c.error))) << text;
                EXPECT_FALSE(tuc_test::FileExists(objectDir_));
            }
            store.fini();
        }
        EXPECT_EQ(std::vector<std::string>(), NamesBeginning(parent, ".objects."))
            << "a temporary directory was left";
        struct stat st;
        if (c.made) {
            ASSERT_EQ(0, lstat(objectDir_.c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(0700u, st.st_mode & 07777);
        }
        // Made the next time when it was not.
        CTucManagerEx store;
        EXPECT_EQ(TUCRET_OK, store.init()) << LastError();
        store.fini();
    }
}

// A lock file is made under a temporary name and linked into place: a link that is refused is
// the init's failure, and one that finds the name taken opens the file that took it.
TEST_F(PlatformCreationFaults, ALockFileIsLinkedIntoPlaceWholeOrNotAtAll) {
    const struct {
        const char* name;
        Planned planned;
        int error;
    } cases[] = {
        {"the link is refused", Planned::kFail, EPERM},
        {"another process made it first", Planned::kBeatenToIt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("lock-") + std::to_string(&c - cases)));
        const std::string lockName = std::string(tuc::kMappingName) + ".lock";
        const std::string lock = objectDir_ + "/" + lockName;
        CTucManagerEx store;  // the directory and the mutex are made before anything fails
        gOn = lock;
        gPlanned = c.planned;
        gError = c.error;
        gCalls = 0;
        {
            const Replaced replaced("linkat", reinterpret_cast<syscall::Function>(&Linkat));
            const TUCRET_TYPE result = store.init();
            const std::string text = LastError();
            EXPECT_LT(0, gCalls) << "the planned call was never made";
            if (c.planned == Planned::kFail) {
                EXPECT_EQ(TUCRET_CREATE_MAPPING, result);
                EXPECT_EQ(0u, text.rfind("making " + lock + ": " + std::strerror(c.error), 0))
                    << text;
                EXPECT_FALSE(tuc_test::FileExists(lock));
            } else {
                EXPECT_EQ(TUCRET_OK, result) << text;
            }
        }
        EXPECT_EQ(std::vector<std::string>(), NamesBeginning(objectDir_, "." + lockName + "."))
            << "a temporary file was left";
        store.fini();
        EXPECT_EQ(TUCRET_OK, store.init()) << LastError();
        store.fini();
    }
}

}  // namespace
