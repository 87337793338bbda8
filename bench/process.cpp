// process.cpp - starting, pinning and reaping the benchmarks' child processes.
#include "process.h"

#include "support/host.h"
#include "support/posix/exit_status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tuc_bench {

pid_t Spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(126);
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return tuc_test::ExitCode(status);
}

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = Spawn(words);
    return pid > 0 ? Reap(pid) : -1;
}

std::string BesideSelf(const char* name) {
    return tuc_test::ExecutableDirectory() + "/" + name;
}

// Contended runs put each process on a CPU of its own, so that the figures measure the lock
// rather than where the scheduler happens to put the processes. A run with more processes than
// the CPUs beside the parent's pins none of them: the scheduler then shares the CPUs out, as on
// a busy server, rather than a fixed pinning that stacks some processes on one CPU.
int CpuFor(int index, int processes) {
    const char* setting = std::getenv("TUC_BENCH_PIN");
    if (setting && std::strcmp(setting, "0") == 0) return -1;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    // The first CPU stays with the parent.
    if (static_cast<int>(cpus.size()) < processes + 1) return -1;
    return cpus[static_cast<std::size_t>(index) + 1];
}

void PinTo(pid_t pid, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

void WriteByte(int fd) {
    const char c = 1;
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

bool ReadBytes(int fd, int count) {
    char buffer[64];
    while (count > 0) {
        const ssize_t n = read(fd, buffer, count < 64 ? count : 64);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count -= static_cast<int>(n);
    }
    return true;
}

}  // namespace tuc_bench
