// tucctl_process.cpp - starting tucctl with pipes on its standard streams, feeding and reading
// them without deadlock, and reaping it.
#include "tools/tucctl_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/posix/group.h"

namespace tuc_test {

namespace {

// Milliseconds of the monotonic clock, for deadlines.
long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Set once a tucctl hung: the test has failed, and the runs after it get a moment, so that it
// ends with its messages before its timeout.
bool gHangSeen = false;
constexpr int kAfterHangMs = 3000;

// Once a hang was seen, the usual 30000 ms becomes 3000, while a shorter wait stays as it is.
int Bounded(int timeoutMs) {
    return gHangSeen && timeoutMs > kAfterHangMs ? kAfterHangMs : timeoutMs;
}

// Stops at zero because poll takes a negative timeout as no limit at all.
int LeftMs(long long deadlineMs) {
    const long long left = deadlineMs - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Follows the shell's convention: a process ended by SIGKILL gives 128 + 9 = 137.
int StatusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// The -1 makes a second close do nothing and lets poll pass over the entry.
void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

TucctlProcess::TucctlProcess(const std::vector<std::string>& args, const Environment& env,
                             int stdinFd, int uid, int gid) {
    int in[2] = {-1, -1}, out[2], err[2];
    if ((stdinFd < 0 && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> words = {TUCCTL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(stdinFd >= 0 ? stdinFd : in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const auto& setting : env) {
            // An empty share group is set as empty: it means none, where an unset one would
            // bring in the build's default (the Debian build names one).
            if (setting.second.empty() && setting.first != "TUCMANAGER_SHARE_GROUP") {
                unsetenv(setting.first.c_str());
            } else {
                setenv(setting.first.c_str(), setting.second.c_str(), 1);
            }
        }
        signal(SIGPIPE, SIG_DFL);
        if (uid != -1 && gid != -1) {
            if (!BecomeUser(static_cast<uid_t>(uid), static_cast<gid_t>(gid), 022)) _exit(125);
        } else if (uid != -1 &&
                   (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                    setuid(static_cast<uid_t>(uid)) != 0)) {
            _exit(125);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    if (stdinFd < 0) {
        close(in[0]);
        in_ = in[1];
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

TucctlProcess::~TucctlProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(kTucctlHangMs);
    }
    CloseFd(&in_);
    CloseFd(&outFd_);
    CloseFd(&errFd_);
}

// Makes one round over both streams, so that neither fills up while the other is awaited. False
// means that the time ran out, poll failed, or both streams have closed with nothing new.
bool TucctlProcess::ReadSome(int timeoutMs) {
    struct pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    bool any = false;
    int* fdOf[2] = {&outFd_, &errFd_};
    std::string* textOf[2] = {&out_, &err_};
    for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = read(*fdOf[k], buffer, sizeof buffer);
        if (n > 0) {
            textOf[k]->append(buffer, static_cast<std::size_t>(n));
            any = true;
        } else if (n == 0 || errno != EINTR) {
            CloseFd(fdOf[k]);
        }
    }
    return any || outFd_ >= 0 || errFd_ >= 0;
}

bool TucctlProcess::WaitFor(const std::string& text, bool onError) {
    // One deadline for the whole wait, however the output trickles in.
    return WaitUntil(text, onError, NowMs() + Bounded(kTucctlHangMs));
}

bool TucctlProcess::WaitUntil(const std::string& text, bool onError, long long deadlineMs) {
    const std::string& seen = onError ? err_ : out_;
    while (seen.find(text) == std::string::npos) {
        // Looked at after the search, so text in the last bytes before the stream closed still
        // counts.
        if ((onError ? errFd_ : outFd_) < 0) return false;
        const int left = LeftMs(deadlineMs);
        if (left == 0 || !ReadSome(left)) {
            // Tells a wait that ran out of time, which is recorded as a hang, from a process that
            // just closed its output.
            if (left == 0 || NowMs() >= deadlineMs) {
                std::fprintf(stderr, "[test: tucctl wrote no \"%s\" in time]\n", text.c_str());
                gHangSeen = true;
            }
            return false;
        }
    }
    return true;
}

bool TucctlProcess::WaitForOutput(const std::string& text) {
    return WaitFor(text, false);
}

bool TucctlProcess::WaitForError(const std::string& text) {
    return WaitFor(text, true);
}

// Goes on after partial writes. With SIGPIPE ignored, a reader that has gone shows up as a failed
// write.
void TucctlProcess::Write(const std::string& data) {
    std::size_t done = 0;
    while (in_ >= 0 && done < data.size()) {
        const ssize_t n = write(in_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader is gone (it read all it wanted)
        done += static_cast<std::size_t>(n);
    }
}

void TucctlProcess::CloseInput() {
    CloseFd(&in_);
}

void TucctlProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

TucctlResult TucctlProcess::Wait(int timeoutMs) {
    // A child that reads its input to the end would otherwise not finish.
    CloseInput();
    timeoutMs = Bounded(timeoutMs);
    const long long deadline = NowMs() + timeoutMs;
    bool hung = false;
    while (!hung && (outFd_ >= 0 || errFd_ >= 0)) {
        const int left = LeftMs(deadline);
        // ReadSome is also false when both streams have just closed, so the clock decides whether
        // this was a hang.
        hung = left == 0 || (!ReadSome(left) && LeftMs(deadline) == 0);
    }
    TucctlResult result;
    int raw = 0;
    bool reaped = false;
    // Its streams may close a moment before it ends.
    while (!hung && pid_ > 0 && !reaped) {
        // Asks without blocking and sleeps 5 ms between tries, which keeps the deadline in force.
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        reaped = r == pid_;
        if (r < 0 && errno != EINTR) break;
        hung = !reaped && LeftMs(deadline) == 0;
        struct timespec pause = {0, 5 * 1000 * 1000};
        if (!reaped) nanosleep(&pause, nullptr);
    }
    if (hung) {
        gHangSeen = true;
        Signal(SIGKILL);  // end it: the test fails on its status, and says why
        err_ += "[test: tucctl still running after " + std::to_string(timeoutMs) + " ms; killed]\n";
        // This may block, since SIGKILL cannot be caught; it repeats just when a signal interrupts
        // it.
        while (pid_ > 0 && waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    if (pid_ > 0) result.status = StatusOf(raw);
    pid_ = -1;
    result.hung = hung;
    result.out = out_;
    result.err = err_;
    return result;
}

TucctlResult RunTucctl(const std::vector<std::string>& args, const std::string& input,
                       const Environment& env, int uid, int gid) {
    // A write to a child that has stopped reading must fail, not end the test binary.
    signal(SIGPIPE, SIG_IGN);
    TucctlProcess process(args, env, -1, uid, gid);
    if (!process.started()) return TucctlResult();
    process.Write(input);
    return process.Wait();
}

}  // namespace tuc_test
