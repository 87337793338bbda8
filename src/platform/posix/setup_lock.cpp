// setup_lock.cpp - the bounded wait for the setup lock on POSIX, and the naming of its holder.
//
// The setup lock (an exclusive flock on the mapping's ".lock" file) is held only while a
// process makes or checks the store and the mapping: a moment. A holder that is stopped or hung
// inside would stop every later init for good, so the wait is bounded (by default 10 s,
// TUCMANAGER_SETUP_TIMEOUT_MS) and the refusal names the holder where the system tells:
// /proc/locks lists each flock with its owner's pid (F_OFD_GETLK sees no flock).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

namespace {

// The pause between two tries grows to this: a setup is short, and a waiter should see its
// end soon, but a long wait should cost next to nothing.
constexpr long kLongestPauseMs = 50;

long long MonotonicMs() {
    struct timespec now = {0, 0};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    // A signal cuts the pause short; the caller looks at the clock, not at the pause.
    sys::Nanosleep(&pause, nullptr);
}

// Whether the /proc/locks line `line` is a granted exclusive flock on device `device` and
// inode `inode`; its owner's pid in `pid` when it is.
bool IsHolderLine(const char* line, dev_t device, ino_t inode, long* pid) {
    // "12: FLOCK  ADVISORY  WRITE 4711 08:02:1234 0 EOF"; a waiter's has "->" after the id.
    char kind[16], mode[16], access[16];
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long number = 0;
    long owner = 0;
    if (std::sscanf(line, "%*[0-9]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &owner,
                    &deviceMajor, &deviceMinor, &number) != 7)
        return false;
    if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(access, "WRITE") != 0 ||
        deviceMajor != major(device) || deviceMinor != minor(device) ||
        number != static_cast<unsigned long long>(inode))
        return false;
    *pid = owner;
    return true;
}

// The pid of the process holding the exclusive flock on the file open at `fd`, or 0 when the
// system does not tell (no /proc, another pid namespace).
long HolderOf(int fd) {
    struct stat st;
    if (sys::Fstat(fd, &st) != 0) return 0;
    const int locks = sys::Open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) return 0;
    long pid = 0;
    char buffer[4096];
    std::size_t kept = 0;  // the start of a line that the last read cut
    for (;;) {
        const ssize_t n = sys::Read(locks, buffer + kept, sizeof buffer - 1 - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        buffer[filled] = '\0';
        char* line = buffer;
        for (char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            if (pid == 0) IsHolderLine(line, st.st_dev, st.st_ino, &pid);
        }
        kept = filled - static_cast<std::size_t>(line - buffer);
        if (kept == sizeof buffer - 1) kept = 0;  // no line is that long: drop it
        std::memmove(buffer, line, kept);
    }
    sys::Close(locks);
    return pid;
}

// "pid 4711 (tuchost)", or "pid 4711" when its name cannot be had.
void DescribeProcess(long pid, char* out, std::size_t capacity) {
    char path[64];
    char name[64] = {0};
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = sys::Read(fd, name, sizeof name - 1);
        sys::Close(fd);
        name[n > 0 ? n : 0] = '\0';
        if (char* newline = std::strchr(name, '\n')) *newline = '\0';
    }
    if (*name)
        std::snprintf(out, capacity, "pid %ld (%s)", pid, name);
    else
        std::snprintf(out, capacity, "pid %ld", pid);
}

}  // namespace

bool TakeSetupLock(int fd, const char* path) {
    constexpr char kStep[] = "taking the setup lock";
    long timeout = 0;
    long long deadline = 0;
    long pause = 1;
    for (bool first = true;; first = false) {
        if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) {
            RecordFailure(kStep, path, errno);
            return false;
        }
        // Looked up only when there is a wait: a free lock costs its flock alone.
        if (first) {
            if (!SetupTimeout(&timeout)) return false;
            deadline = MonotonicMs() + timeout;
        }
        const long long left = deadline - MonotonicMs();
        if (left <= 0) break;
        PauseMs(left < pause ? static_cast<long>(left) : pause);
        pause = pause * 2 < kLongestPauseMs ? pause * 2 : kLongestPauseMs;
    }
    char holder[128] = "another process";
    if (const long pid = HolderOf(fd)) {
        char process[96];
        DescribeProcess(pid, process, sizeof process);
        std::snprintf(holder, sizeof holder, "%s", process);
    }
    char reason[400];
    std::snprintf(reason, sizeof reason,
                  "%s has held it for more than %ld ms (TUCMANAGER_SETUP_TIMEOUT_MS) while it "
                  "sets the store up; it may be stopped or hung: let it go on (kill -CONT) or "
                  "end it, then try again",
                  holder, timeout);
    RecordFailureReason(kStep, path, reason);
    return false;
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
