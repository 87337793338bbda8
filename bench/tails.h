// tails.h - the runs of their own that time every draw and count every process's draws: the
// latency of one draw and the fairness of the lock, per number of processes.
#ifndef TUCMANAGER_BENCH_TAILS_H
#define TUCMANAGER_BENCH_TAILS_H

#include <string>

namespace tuc_bench {

// Runs the floor, the library and Boost in turn at each number of processes, timed runs and
// counted runs, checks every total against the draws made, and writes the figures to `out`
// as JSON. Returns 0, or 1 when a run failed or a total did not match.
int RunTails(const std::string& out);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_TAILS_H
