// runs.cpp - contended runs and the crash check: children started together, timed and reaped.
#include "runs.h"

#include "support/host.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "child_roles.h"
#include "histogram.h"
#include "process.h"

namespace tuc_bench {

// Three pipes order the run: each child writes a byte to `ready`, blocks on `gate`, and writes a
// byte to `done` after its last draw. `error` doubles as the state of the run, since later steps
// go ahead only while it is empty, so it must be empty on entry.
double RunGated(const std::vector<std::string>& role, int processes, std::string* error) {
    int ready[2], gate[2], done[2];
    if (pipe(ready) != 0 || pipe(gate) != 0 || pipe(done) != 0) {
        *error = "pipe failed";
        return -1;
    }
    // Only the parent may hold the gate's write end, or the gate would never open.
    fcntl(gate[1], F_SETFD, FD_CLOEXEC);
    const std::string self = tuc_test::ExecutablePath();
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        std::vector<std::string> words = {self,
                                          kChildFlag,
                                          role[0],
                                          std::to_string(ready[1]),
                                          std::to_string(gate[0]),
                                          std::to_string(done[1]),
                                          std::to_string(i)};
        words.insert(words.end(), role.begin() + 1, role.end());
        const pid_t pid = Spawn(words);
        if (pid > 0) {
            PinTo(pid, CpuFor(i, processes));
            children.push_back(pid);
        }
    }
    // The parent's copies have to go, because a read on an empty pipe reports its end only when no
    // write end is left open. With them open, ReadBytes could wait forever for children that had
    // already exited.
    close(ready[1]);
    close(gate[0]);
    close(done[1]);
    double seconds = -1;
    if (static_cast<int>(children.size()) != processes) {
        *error = "fork failed";
    } else if (!ReadBytes(ready[0], processes)) {
        *error = "a child failed to open its objects";
    }
    // Taken after every ready byte is in, so starting the processes and opening their objects stay
    // out of the measured time.
    const auto start = std::chrono::steady_clock::now();
    if (error->empty()) {
        // The start time once for every child, in one write: a pipe keeps a write of up to
        // PIPE_BUF bytes whole, so each child's read of 8 bytes gets one copy.
        const std::vector<std::uint64_t> starts(static_cast<std::size_t>(processes), NowNs());
        const std::size_t bytes = starts.size() * sizeof starts[0];
        if (write(gate[1], starts.data(), bytes) != static_cast<ssize_t>(bytes))
            *error = "the gate could not be opened";
    }
    // Closed on the failure paths too: a child still waiting then reads the end of the pipe,
    // PassGate returns the current time, and the child works through its draws and exits, which
    // lets the Reap loop below finish.
    close(gate[1]);
    if (error->empty()) {
        if (ReadBytes(done[0], processes)) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } else {
            *error = "a child ended before its last draw";
        }
    }
    for (pid_t pid : children) {
        // Every started child is reaped even after an error, and the first error is the one kept.
        // A bad exit after the done byte, such as 3 from a timed child that could not save its
        // result, still discards the time.
        const int code = Reap(pid);
        if (code != 0 && error->empty()) {
            *error = "a child exited with " + std::to_string(code);
            seconds = -1;
        }
    }
    close(ready[0]);
    close(done[0]);
    return seconds;
}

double RunContended(Contender contender, int processes, long draws, std::int32_t cost,
                    std::string* error) {
    // The words after the role name must keep the order ContendChild reads them in: contender,
    // draws, cost.
    return RunGated(
        {"contend", ContenderName(contender), std::to_string(draws), std::to_string(cost)},
        processes, error);
}

// The result counts contenders that could not be opened, or is 1 if a pipe fails. A blocked draw
// is a printed finding and does not add to it.
int RunCrashCheck(int boundMs) {
    const std::string self = tuc_test::ExecutablePath();
    int failures = 0;
    for (Contender c : kAllContenders) {
        std::string error;
        std::unique_ptr<Drawer> maker(OpenDrawer(c, &error));  // makes the shared objects
        if (!maker) {
            std::printf("%s: cannot open: %s\n", ContenderName(c), error.c_str());
            ++failures;
            continue;
        }
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return 1;
        const pid_t holder =
            Spawn({self, kChildFlag, "hold", ContenderName(c), std::to_string(ready[1])});
        close(ready[1]);
        // The holder writes its byte only once Hold has returned, so after a true result the kill
        // lands while the lock is held.
        const bool held = ReadBytes(ready[0], 1);
        kill(holder, SIGKILL);
        Reap(holder);
        const pid_t drawer =
            Spawn({self, kChildFlag, "drawonce", ContenderName(c), std::to_string(done[1])});
        close(done[1]);
        struct pollfd p = {done[0], POLLIN, 0};
        // poll also returns 1 when the drawer exits without writing, and ReadBytes then returns
        // false. The bound covers the drawer's start and opening as well as its draw.
        const bool drew = held && poll(&p, 1, boundMs) == 1 && ReadBytes(done[0], 1);
        // A blocked drawer would never exit by itself, and Reap would wait on it forever.
        kill(drawer, SIGKILL);
        Reap(drawer);
        close(ready[0]);
        close(done[0]);
        std::printf("%s: %s\n", ContenderName(c),
                    !held  ? "the holder could not take the lock"
                    : drew ? "recovered: the next draw went through"
                           : "blocked: the next draw did not go through");
        std::fflush(stdout);
    }
    return failures;
}

}  // namespace tuc_bench
