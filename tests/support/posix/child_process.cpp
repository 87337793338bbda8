// child_process.cpp - starting, signalling and reaping child copies of the test binary.
#include "support/child_process.h"

#include "support/host.h"
#include "support/posix/exit_status.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tuc_test {

// Forks and execs children, records each started pid in gChildren and drops it on reaping, so that
// KillLeftChildren can find what is left. SpawnChild goes through SpawnProgram, and WaitChild
// through WaitChildFor, which polls until its deadline and then kills. Signal and Gate link parent
// and child by pipes whose descriptor numbers travel as decimal text in the arguments, so they
// must be constructed before the child is spawned.
int ExitCode(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

namespace {

// The children started and not reaped yet.
std::mutex gChildrenLock;
// Guarded by gChildrenLock.
std::set<pid_t> gChildren;

// Set once a wait has run out: the test has failed, and its other children get a moment.
std::atomic<bool> gHangSeen{false};
constexpr int kAfterHangMs = 3000;

void Forget(pid_t pid) {
    const std::lock_guard<std::mutex> hold(gChildrenLock);
    gChildren.erase(pid);
}

// Monotonic time, so a change of the system clock cannot move a deadline.
long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Kills `pid` and reaps it; its exit status.
int KillAndReap(pid_t pid) {
    // SIGKILL cannot be caught or ignored, so the blocking wait below is for a child that is
    // already ending.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    Forget(pid);
    return ExitCode(status);
}

}  // namespace

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> words = {kChildFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    return SpawnProgram(ExecutablePath(), words);
}

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into `words`, which must stay unchanged until execv. Everything is built
    // before fork, leaving the child nothing to allocate.
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec
        // thus shows up as exit status 126, not as a pid of -1.
        _exit(126);
    }
    if (pid > 0) {
        const std::lock_guard<std::mutex> hold(gChildrenLock);
        gChildren.insert(pid);
    }
    return pid;
}

int WaitChild(pid_t pid) {
    return WaitChildFor(pid, gHangSeen ? kAfterHangMs : kChildDeadlineMs);
}

bool PollChild(pid_t pid, int* exitCode) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    Forget(pid);
    *exitCode = ExitCode(status);
    return true;
}

int WaitChildFor(pid_t pid, int timeoutMs) {
    // A negative timeout counts as zero. The child is still polled once before the deadline is
    // checked, so one that has already ended reports its real status.
    const long long deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            Forget(pid);
            return ExitCode(status);
        }
        // A pid that is no child of this process, or is already reaped, ends the wait at once.
        if (r < 0 && errno != EINTR) return -1;
        if (NowMs() >= deadline) break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    std::fprintf(stderr, "[test: child %ld still running after %d ms; killed]\n",
                 static_cast<long>(pid), timeoutMs);
    KillAndReap(pid);
    gHangSeen = true;
    return -1;
}

void KillChild(pid_t pid) {
    KillAndReap(pid);
}

void KillLeftChildren() {
    std::set<pid_t> left;
    {
        const std::lock_guard<std::mutex> hold(gChildrenLock);
        // Taking the set over lets the lock go before the loop: KillAndReap calls Forget, which
        // locks the same non-recursive mutex.
        left.swap(gChildren);
    }
    for (pid_t pid : left) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) continue;  // ended, only never reaped
        std::fprintf(stderr, "[test: child %ld still running at the end of the test; killed]\n",
                     static_cast<long>(pid));
        KillAndReap(pid);
    }
}

Signal::Signal() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

Signal::~Signal() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
}

std::string Signal::WriteEnd() const {
    return std::to_string(fds_[1]);
}

bool Signal::Wait(int timeoutMs) {
    struct pollfd p = {fds_[0], POLLIN, 0};
    // The parent holds a write end too, so a child that dies without notifying causes no
    // end-of-file, and the wait lasts until the timeout.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char c = 0;
    return read(fds_[0], &c, 1) == 1;
}

void Signal::Notify(const std::string& writeEnd) {
    const int fd = std::atoi(writeEnd.c_str());
    const char c = 1;
    ssize_t ignored = write(fd, &c, 1);
    (void)ignored;
}

Gate::Gate() {
    if (pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    // Children must not keep the write end, or the gate would never open for them.
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
}

Gate::~Gate() {
    if (fds_[0] >= 0) close(fds_[0]);
    // Destroying an unopened gate also releases its waiting children.
    Open();
}

std::string Gate::ReadEnd() const {
    return std::to_string(fds_[0]);
}

void Gate::Open() {
    if (fds_[1] >= 0) close(fds_[1]);
    // Makes a second call, such as the destructor's, do nothing instead of closing a reused
    // descriptor number.
    fds_[1] = -1;
}

void Gate::Wait(const std::string& readEnd) {
    const int fd = std::atoi(readEnd.c_str());
    char c;
    // No byte is ever sent: read blocks until the last write end closes, then returns 0 in every
    // waiting child.
    while (read(fd, &c, 1) > 0) {
    }
}

}  // namespace tuc_test
