// child_roles.cpp - the child processes' side of the contended runs and the crash check.
#include "child_roles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_tree.h"
#include "drawer.h"
#include "histogram.h"
#include "process.h"

namespace tuc_bench {
namespace {

// The pipes and the index that every child of a gated run is given before its own words.
struct Gate {
    int ready, gate, done, index;
};

// Says this child is ready and waits for the gate to open: the parent writes the start time
// once for every child, then closes its end. Returns the start on NowNs's clock, the same in
// every process (the time of the gate's end when the parent wrote none).
std::uint64_t PassGate(const Gate& g) {
    WriteByte(g.ready);
    std::uint64_t start = 0;
    char* into = reinterpret_cast<char*>(&start);
    std::size_t got = 0;
    while (got < sizeof start) {
        const ssize_t n = read(g.gate, into + got, sizeof start - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return NowNs();
        got += static_cast<std::size_t>(n);
    }
    return start;
}

// contend <contender> <draws> <cost>: a fixed number of draws.
int ContendChild(const Gate& g, const std::vector<std::string>& args) {
    if (args.size() != 3) return 64;
    Contender contender;
    if (!ParseContender(args[0], &contender)) return 64;
    const long draws = std::atol(args[1].c_str());
    const std::int32_t cost = std::atoi(args[2].c_str());
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) {
        std::fprintf(stderr, "child: %s\n", error.c_str());
        return 2;
    }
    PassGate(g);
    for (long i = 0; i < draws; ++i) drawer->Draw(cost);
    WriteByte(g.done);
    return 0;
}

// The time this process has waited on a run queue for a CPU, in ns (the second figure of
// /proc/self/schedstat), or 0 where the kernel does not say. It tells a process kept from
// the lock from one kept from the CPU.
std::uint64_t QueuedNs() {
    std::FILE* f = std::fopen("/proc/self/schedstat", "r");
    unsigned long long running = 0, queued = 0;
    const bool read = f && std::fscanf(f, "%llu %llu", &running, &queued) == 2;
    if (f) std::fclose(f);
    return read ? queued : 0;
}

// timed <contender> <cost> <ms> <latency 0|1>: draws for `ms` milliseconds from the gate. With
// latency, every draw is timed on its own and the histogram goes to TimedResultPath; without,
// only the number of draws and the time spent waiting for a CPU go there, the clock read once
// per batch so as not to slow the draws.
int TimedChild(const Gate& g, const std::vector<std::string>& args) {
    if (args.size() != 4) return 64;
    Contender contender;
    if (!ParseContender(args[0], &contender)) return 64;
    const std::int32_t cost = std::atoi(args[1].c_str());
    const std::uint64_t span = static_cast<std::uint64_t>(std::atol(args[2].c_str())) * 1000000u;
    const bool latency = args[3] == "1";
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) {
        std::fprintf(stderr, "child: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<Histogram> histogram(new Histogram);
    std::uint64_t draws = 0;
    const std::uint64_t queuedBefore = QueuedNs();
    // One end for all, so that every process draws in the same span of time.
    const std::uint64_t stop = PassGate(g) + span;
    if (latency) {
        for (;;) {
            const std::uint64_t before = NowNs();
            drawer->Draw(cost);
            const std::uint64_t after = NowNs();
            histogram->Add(after - before);
            if (after >= stop) break;
        }
        draws = histogram->Total();
    } else {
        do {
            for (int k = 0; k < 64; ++k) drawer->Draw(cost);
            draws += 64;
        } while (NowNs() < stop);
    }
    WriteByte(g.done);
    const std::string path = TimedResultPath(g.index);
    if (latency) return histogram->Save(path) ? 0 : 3;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 3;
    std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(draws),
                 static_cast<unsigned long long>(QueuedNs() - queuedBefore));
    return std::fclose(f) == 0 ? 0 : 3;
}

// hold <contender> <ready fd>: takes the lock, says so, and waits to be killed.
int HoldChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Hold();
    WriteByte(std::atoi(args[1].c_str()));
    for (;;) pause();
}

// drawonce <contender> <done fd>: one draw, then says so.
int DrawOnceChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Draw(1);
    WriteByte(std::atoi(args[1].c_str()));
    return 0;
}

}  // namespace

std::string TimedResultPath(int index) {
    return BenchPath(("timed-" + std::to_string(index)).c_str());
}

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    BenchRoot();
    const std::vector<std::string> args(argv + 3, argv + argc);
    const bool gated = std::strcmp(argv[2], "contend") == 0 || std::strcmp(argv[2], "timed") == 0;
    if (gated) {
        if (args.size() < 4) {
            *exitCode = 64;
            return true;
        }
        const Gate g = {std::atoi(args[0].c_str()), std::atoi(args[1].c_str()),
                        std::atoi(args[2].c_str()), std::atoi(args[3].c_str())};
        const std::vector<std::string> rest(args.begin() + 4, args.end());
        *exitCode =
            std::strcmp(argv[2], "contend") == 0 ? ContendChild(g, rest) : TimedChild(g, rest);
    } else if (std::strcmp(argv[2], "hold") == 0) {
        *exitCode = HoldChild(args);
    } else if (std::strcmp(argv[2], "drawonce") == 0) {
        *exitCode = DrawOnceChild(args);
    } else {
        *exitCode = 64;
    }
    return true;
}

}  // namespace tuc_bench
