// file_locks.cpp - the flocks of the POSIX files: one retried on EINTR, one waited for no
// longer than the set-up bound (naming its holder when it is refused), one held by others for a
// moment only and waited out briefly.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

// ---- Taking a flock ---------------------------------------------------------------------------
int FlockRetry(int fd, int operation) {
    int r;
    do {
        r = sys::Flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

namespace {

// Whether the line `line` of the system's list of locks is a granted flock (shared or
// exclusive) on the file whose status is `st`; its holder's pid in `pid` when it is. A line
// reads "3: FLOCK  ADVISORY  READ 4711 08:02:1234 0 EOF"; a waiter's has "->" after the
// number, and so is no holder.
bool IsFlockOf(const char* line, const struct stat& st, long* pid) {
    char kind[16] = {};
    unsigned high = 0, low = 0;
    unsigned long long inode = 0;
    return std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, pid, &high, &low, &inode) ==
               5 &&
           std::strcmp(kind, "FLOCK") == 0 && high == major(st.st_dev) && low == minor(st.st_dev) &&
           inode == static_cast<unsigned long long>(st.st_ino);
}

// The pid of a process that holds a flock on the file whose status is `st`, or 0 when the
// system does not tell (no /proc, another pid namespace).
long FlockHolder(const struct stat& st) {
    const int locks = sys::Open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) return 0;
    long holder = 0;
    char text[4096];
    std::size_t held = 0;  // the start of a line that the read before cut off
    while (holder == 0) {
        const ssize_t n = sys::Read(locks, text + held, sizeof text - 1 - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t end = held + static_cast<std::size_t>(n);
        text[end] = '\0';
        char* line = text;
        for (char* newline; holder == 0 && (newline = std::strchr(line, '\n'));
             line = newline + 1) {
            *newline = '\0';
            long pid = 0;
            if (IsFlockOf(line, st, &pid)) holder = pid;
        }
        held = end - static_cast<std::size_t>(line - text);
        if (held == sizeof text - 1) held = 0;  // no line is that long
        std::memmove(text, line, held);
    }
    sys::Close(locks);
    return holder;
}

// "pid 4711 (sleep)" for the process `pid`, or "pid 4711" when its name cannot be had.
void NameProcess(long pid, char* out, std::size_t capacity) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    char name[64] = {};
    const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : sys::Read(fd, name, sizeof name - 1);
    if (fd >= 0) sys::Close(fd);
    if (n > 0) name[std::strcspn(name, "\n")] = '\0';
    std::snprintf(out, capacity, n > 0 && *name ? "pid %ld (%s)" : "pid %ld", pid, name);
}

long long NowMs() {
    struct timespec now = {};
    sys::ClockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool FlockWithin(int fd, int operation, const char* step, const char* path, const char* while_) {
    long timeout = 0;
    long long deadline = 0;
    long pause = 1;  // grows to 50 ms: a writer holds it for a moment, a stall costs nothing
    for (bool first = true;; first = false) {
        if (FlockRetry(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) {
            RecordFailure(step, path, errno);
            return false;
        }
        // Looked up only when there is a wait: a free lock costs its flock alone.
        if (first) {
            if (!SetupTimeout(&timeout)) return false;
            deadline = NowMs() + timeout;
        }
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        const long ms = left < pause ? static_cast<long>(left) : pause;
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        sys::Nanosleep(&wait, nullptr);  // a signal cuts it short; the clock decides
        pause = pause < 25 ? pause * 2 : 50;
    }
    char holder[128] = "another process";
    struct stat st;
    const long pid = sys::Fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
    if (pid > 0) NameProcess(pid, holder, sizeof holder);
    char reason[400];
    std::snprintf(reason, sizeof reason,
                  "%s has held it for more than %ld ms (" TUC_SETTING_SETUP_TIMEOUT_MS
                  ")%s; it may be stopped or hung, or hold it on purpose: let it go on "
                  "(kill -CONT) or end it, then try again",
                  holder, timeout, while_ ? while_ : "");
    RecordFailureReason(step, path, reason);
    return false;
}

int FlockBriefly(int fd, int operation) {
    for (int attempt = 0;; ++attempt) {
        if (FlockRetry(fd, operation | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK || attempt + 1 == kBriefFlockTries) return -1;
        PauseBriefly();
    }
}

void PauseBriefly() {
    struct timespec pause = {0, 1000000L};
    sys::Nanosleep(&pause, nullptr);  // a signal cuts it short, which only costs a try
}

}  // namespace posix
}  // namespace platform
}  // namespace tuc
