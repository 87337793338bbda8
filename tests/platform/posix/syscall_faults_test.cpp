// syscall_faults_test.cpp - the fault harness itself on the calls that no other fault test
// fails: each kind of call of the table (by path, by descriptor, by directory descriptor and
// name, by a move's new name, by directory stream, on no file) fails on its own file only, as
// its callers expect a failure of it, and none of them is recorded.
#include <cerrno>
#include <functional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/syscalls.h"
#include "support/files.h"
#include "syscall_faults.h"

namespace {

namespace sys = tuc::platform::posix::sys;
using tuc_test::Fault;

// What a call through the table came to: 0 when it went through, the error number when it
// failed as its callers expect a failure to look, kOdd when it failed some other way.
constexpr int kOdd = -2;

// errno after a call that fails with -1 (or null), or 0 when it went through.
int ErrnoUnless(bool ok) {
    return ok ? 0 : errno;
}

class PlatformSyscallFaults : public tuc_test::FaultDirs {};

TEST_F(PlatformSyscallFaults, AnyCallOfTheTableFailsOnItsOwnFileAsItsCallersExpect) {
    struct Case {
        const char* call;
        bool directories;  // the files are directories
        // Makes the call on `path` (the name `name` in the directory `directory`).
        std::function<int(const std::string& directory, const std::string& name,
                          const std::string& path)>
            run;
    };
    const Case cases[] = {
        {"stat", false,
         [](const std::string&, const std::string&, const std::string& path) {
             struct stat st;
             const int result = sys::Stat(path.c_str(), &st);
             return result == -1 ? errno : result == 0 ? 0 : kOdd;
         }},
        {"close", false,
         [](const std::string&, const std::string&, const std::string& path) {
             const int fd = ::open(path.c_str(), O_RDONLY);
             const int result = sys::Close(fd);
             if (result == 0) return 0;
             const int error = errno;
             ::close(fd);
             return result == -1 ? error : kOdd;
         }},
        {"pread", false,
         [](const std::string&, const std::string&, const std::string& path) {
             const int fd = ::open(path.c_str(), O_RDONLY);
             char byte;
             const ssize_t result = sys::Pread(fd, &byte, 1, 0);
             const int error = ErrnoUnless(result >= 0);
             ::close(fd);
             return result >= 0 || result == -1 ? error : kOdd;
         }},
        {"posix_fallocate", false,
         [](const std::string&, const std::string&, const std::string& path) {
             const int fd = ::open(path.c_str(), O_RDWR);
             errno = 0;
             const int result = sys::Fallocate(fd, 0, 1);
             const bool errnoUntouched = errno == 0;
             ::close(fd);
             return errnoUntouched ? result : kOdd;  // the error number is the result
         }},
        {"unlinkat", false,
         [](const std::string& directory, const std::string& name, const std::string&) {
             const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
             const int result = sys::Unlinkat(fd, name.c_str(), 0);
             const int error = ErrnoUnless(result == 0);
             ::close(fd);
             return result == 0 || result == -1 ? error : kOdd;
         }},
        {"renameat2", false,
         [](const std::string& directory, const std::string& name, const std::string&) {
             const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
             const std::string moved = name + ".moved";  // the fault is on the new name
             const int result = sys::Renameat2(fd, name.c_str(), fd, moved.c_str(), 0u);
             const int error = ErrnoUnless(result == 0);
             ::close(fd);
             return result == 0 || result == -1 ? error : kOdd;
         }},
        {"readdir", true,
         [](const std::string&, const std::string&, const std::string& path) {
             DIR* stream = ::opendir(path.c_str());
             errno = 0;
             const dirent* entry = sys::Readdir(stream);
             const int error = ErrnoUnless(entry != nullptr);
             ::closedir(stream);
             return error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string target = host_ + "/target";
        const std::string other = host_ + "/other";
        for (const std::string& path : {target, other}) {
            ASSERT_TRUE(c.directories ? tuc_test::MakeDir(path)
                                      : tuc_test::WriteText(path, "bytes"));
        }
        tuc_test::SyscallFaults faults;
        Fault fault;
        fault.call = c.call;
        fault.path = target;
        fault.error = EXDEV;
        faults.Arm(fault);
        EXPECT_EQ(0, c.run(host_, "other", other)) << "failed on another file";
        EXPECT_EQ(0, faults.matched());
        EXPECT_EQ(EXDEV, c.run(host_, "target", target));
        EXPECT_EQ(1, faults.failed());
        for (const tuc_test::Event& event : faults.events()) EXPECT_NE(c.call, event.call);
        faults.Disarm();
        for (const char* name : {"target", "other", "target.moved", "other.moved"}) {
            const std::string path = host_ + "/" + name;
            if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
        }
    }
}

// A call on no file (a group's look-up) fails on its name alone, its result the error number
// and its group found null, as a failed look-up reports.
TEST_F(PlatformSyscallFaults, ACallOnNoFileFailsByItsNameAlone) {
    tuc_test::SyscallFaults faults;
    Fault fault;
    fault.call = "getgrnam_r";
    fault.error = ERANGE;
    faults.Arm(fault);
    group entry;
    char buffer[1024];
    group* found = &entry;
    EXPECT_EQ(ERANGE, sys::Getgrnam_r("root", &entry, buffer, sizeof buffer, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(1, faults.failed());
}

}  // namespace
