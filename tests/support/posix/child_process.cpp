// child_process.cpp - starting, signalling and reaping child copies of the test binary.
#include "support/child_process.h"

#include "support/host.h"
#include "support/posix/exit_status.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tuc_test {

int ExitCode(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> words = {kChildFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    return SpawnProgram(ExecutablePath(), words);
}

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return ExitCode(status);
}

bool PollChild(pid_t pid, int* exitCode) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    *exitCode = ExitCode(status);
    return true;
}

int WaitChildFor(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return ExitCode(status);
        if (r < 0) return -1;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

void KillChild(pid_t pid) {
    kill(pid, SIGKILL);
    WaitChild(pid);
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
    Open();
}

std::string Gate::ReadEnd() const {
    return std::to_string(fds_[0]);
}

void Gate::Open() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
}

void Gate::Wait(const std::string& readEnd) {
    const int fd = std::atoi(readEnd.c_str());
    char c;
    while (read(fd, &c, 1) > 0) {
    }
}

}  // namespace tuc_test
