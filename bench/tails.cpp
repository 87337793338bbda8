// tails.cpp - latency and fairness runs: the children draw for a fixed time, timing each draw
// into a histogram of their own or only counting, and the parent merges what they leave.
//
//   TUC_BENCH_TAIL_MS            milliseconds per run (300)
//   TUC_BENCH_TAIL_REPETITIONS   runs per contender, kind and count (3), merged
//   TUC_BENCH_TAIL_COUNTS        the numbers of processes ("1,2,4,8,16,32,64")
#include "tails.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "child_roles.h"
#include "drawer.h"
#include "histogram.h"
#include "runs.h"

namespace tuc_bench {
namespace {

constexpr std::int32_t kCost = 3;
constexpr Contender kTailContenders[] = {Contender::kFloor, Contender::kTuc, Contender::kBoost};

long EnvLong(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

std::vector<int> Counts() {
    const char* value = std::getenv("TUC_BENCH_TAIL_COUNTS");
    std::stringstream list(value && *value ? value : "1,2,4,8,16,32,64");
    std::vector<int> counts;
    for (std::string item; std::getline(list, item, ',');)
        if (std::atoi(item.c_str()) > 0) counts.push_back(std::atoi(item.c_str()));
    return counts;
}

// What reading the clock costs: the gap between two readings with nothing between, which every
// timed draw carries once.
Histogram ClockCost() {
    std::unique_ptr<Histogram> gaps(new Histogram);
    for (int i = 0; i < 1000000; ++i) {
        const std::uint64_t a = NowNs();
        gaps->Add(NowNs() - a);
    }
    return *gaps;
}

// One timed or counted run; each child's result, with the run's total checked against the
// record. False with `error` set on failure.
struct TimedRun {
    std::vector<std::uint64_t> draws;     // per process
    std::vector<std::uint64_t> queuedNs;  // per process, waiting for a CPU, when counted
    Histogram latency;                    // every draw of every process, when timed
    double seconds = 0;                   // from the gate to the last process's end
};

bool RunTimed(Drawer& drawer, Contender contender, int processes, long ms, bool latency,
              TimedRun* run, std::string* error) {
    std::uint32_t before = 0, after = 0;
    if (!drawer.Total(&before)) {
        *error = "cannot read the total";
        return false;
    }
    run->seconds = RunGated({"timed", ContenderName(contender), std::to_string(kCost),
                             std::to_string(ms), latency ? "1" : "0"},
                            processes, error);
    if (run->seconds <= 0) return false;
    std::uint64_t all = 0;
    for (int i = 0; i < processes; ++i) {
        std::uint64_t draws = 0;
        if (latency) {
            std::unique_ptr<Histogram> h(new Histogram);
            if (!h->Load(TimedResultPath(i))) {
                *error = "a child left no histogram";
                return false;
            }
            draws = h->Total();
            run->latency.Merge(*h);
        } else {
            std::FILE* f = std::fopen(TimedResultPath(i).c_str(), "r");
            unsigned long long n = 0, queued = 0;
            const bool read = f && std::fscanf(f, "%llu %llu", &n, &queued) == 2;
            if (f) std::fclose(f);
            if (!read) {
                *error = "a child left no count";
                return false;
            }
            draws = n;
            run->queuedNs.push_back(queued);
        }
        std::remove(TimedResultPath(i).c_str());
        run->draws.push_back(draws);
        all += draws;
    }
    const std::uint32_t expected =
        before + static_cast<std::uint32_t>(all) * static_cast<std::uint32_t>(kCost);
    if (!drawer.Total(&after) || after != expected) {
        *error = "the total does not match the draws made";
        return false;
    }
    return true;
}

void WriteLatency(std::FILE* f, const Histogram& h) {
    std::fprintf(f, "\"draws\": %llu, \"p50\": %.1f, \"p99\": %.1f, \"p999\": %.1f, \"max\": %llu",
                 static_cast<unsigned long long>(h.Total()), h.Quantile(0.5), h.Quantile(0.99),
                 h.Quantile(0.999), static_cast<unsigned long long>(h.Max()));
}

}  // namespace

int RunTails(const std::string& out) {
    const long ms = EnvLong("TUC_BENCH_TAIL_MS", 300);
    const int repetitions = static_cast<int>(EnvLong("TUC_BENCH_TAIL_REPETITIONS", 3));
    std::string error;
    std::unique_ptr<Drawer> drawers[3];
    for (int c = 0; c < 3; ++c) {
        drawers[c].reset(OpenDrawer(kTailContenders[c], &error));
        if (!drawers[c]) {
            std::fprintf(stderr, "tails: %s\n", error.c_str());
            return 1;
        }
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 1;
    const Histogram clock = ClockCost();
    std::fprintf(f, "{\n\"clock\": {");
    WriteLatency(f, clock);
    std::fprintf(f, ", \"min\": %.1f},\n\"ms\": %ld,\n\"repetitions\": %d,\n\"runs\": [\n",
                 clock.Quantile(0), ms, repetitions);
    bool first = true;
    for (int processes : Counts()) {
        std::unique_ptr<Histogram> latency[3];
        std::vector<TimedRun> counted[3];
        for (auto& h : latency) h.reset(new Histogram);
        for (int r = 0; r < repetitions; ++r) {
            // The contenders in turn, starting each repetition with the next, so that the
            // machine's drift touches all alike.
            for (int k = 0; k < 3; ++k) {
                const int c = (r + k) % 3;
                for (bool timed : {true, false}) {
                    std::unique_ptr<TimedRun> run(new TimedRun);
                    if (!RunTimed(*drawers[c], kTailContenders[c], processes, ms, timed, run.get(),
                                  &error)) {
                        std::fprintf(stderr, "tails: %s, %d processes: %s\n",
                                     ContenderName(kTailContenders[c]), processes, error.c_str());
                        std::fclose(f);
                        return 1;
                    }
                    if (timed) {
                        latency[c]->Merge(run->latency);
                    } else {
                        counted[c].push_back(*run);
                    }
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            std::fprintf(f, "%s{\"contender\": \"%s\", \"processes\": %d, ", first ? "" : ",\n",
                         ContenderName(kTailContenders[c]), processes);
            first = false;
            WriteLatency(f, *latency[c]);
            // Per counted run: each process's draws, and the run's rate.
            std::fprintf(f, ", \"counted\": [");
            for (std::size_t k = 0; k < counted[c].size(); ++k) {
                const TimedRun& run = counted[c][k];
                std::uint64_t all = 0;
                std::fprintf(f, "%s{\"draws\": [", k ? ", " : "");
                for (std::size_t i = 0; i < run.draws.size(); ++i) {
                    std::fprintf(f, "%s%llu", i ? ", " : "",
                                 static_cast<unsigned long long>(run.draws[i]));
                    all += run.draws[i];
                }
                std::fprintf(f, "], \"queued_ns\": [");
                for (std::size_t i = 0; i < run.queuedNs.size(); ++i)
                    std::fprintf(f, "%s%llu", i ? ", " : "",
                                 static_cast<unsigned long long>(run.queuedNs[i]));
                std::fprintf(f, "], \"seconds\": %.6f, \"draws_per_s\": %.1f}", run.seconds,
                             static_cast<double>(all) / run.seconds);
            }
            std::fprintf(f, "]}");
        }
        std::fprintf(stderr, "tails: %d processes done\n", processes);
    }
    std::fprintf(f, "\n]\n}\n");
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace tuc_bench
