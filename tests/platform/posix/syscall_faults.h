// syscall_faults.h - making chosen POSIX calls of the platform layer fail, and recording the
// calls that reach files, through the system-call table.
#ifndef TUCMANAGER_TESTS_PLATFORM_POSIX_SYSCALL_FAULTS_H
#define TUCMANAGER_TESTS_PLATFORM_POSIX_SYSCALL_FAULTS_H

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/files.h"
#include "support/test_dirs.h"

namespace tuc_test {

// One planned fault: calls named `call` on a file whose path holds `path` (any file when
// empty) and not `unless` pass `skip` times, then fail `count` times with `error` (as errno,
// or as the result for a call that returns its error number).
struct Fault {
    std::string call;  // as the table names it: "write", "rename", ...
    std::string path;
    std::string unless;  // not on a path that holds this too (when not empty)
    int skip = 0;
    int count = INT_MAX;
    int error = EIO;
    bool shortFirst = false;  // write, pwrite: the first failure writes half of what it is given
};

// A call seen while the faults are installed: its name, the path it is on (for rename and
// renameat the new name) and the inode it acts on (for rename and renameat the file renamed).
struct Event {
    std::string call;
    std::string path;
    ino_t inode;
};

// Puts recording, failing replacements of open, openat, fstatat, readlinkat, read, write,
// pwrite, fsync, fdatasync, ftruncate, fchown, fchmod, flock, mmap, mkstemp, rename, renameat,
// link and linkat in the table for its lifetime, and a failing one of any other call of the
// table when Arm names it; every real call is back when it goes. Nothing fails until Arm. A
// call relative to a directory descriptor is on the path it names; a call on a descriptor or a
// directory stream, on the file it is open on; a call that reaches no file matches a fault
// that names no path.
class SyscallFaults {
public:
    SyscallFaults();
    ~SyscallFaults();
    SyscallFaults(const SyscallFaults&) = delete;
    SyscallFaults& operator=(const SyscallFaults&) = delete;

    void Arm(const Fault& fault);
    void Disarm();
    int failed() const;   // calls failed since Arm
    int matched() const;  // calls that the fault matched since Arm, failed or passed
    const std::vector<Event>& events() const;
    void ClearEvents();
};

// The path as the kernel names it (symbolic links resolved), to compare with recorded paths.
std::string CanonicalPath(const std::string& path);

// Descriptors open in this process.
int OpenDescriptorCount();

// The test's directories as the kernel names them, with the paths that the faults match.
class FaultDirs : public IsolatedDirs {
protected:
    void SetUp() override;

    std::string system_, objects_, host_;  // canonical systemDir_, objectDir_, hostDir_
    std::string store_, backup_;           // canonical StorePath(), BackupPath()
    std::string storeTemporary_;           // how the store's temporaries begin
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_PLATFORM_POSIX_SYSCALL_FAULTS_H
