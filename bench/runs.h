// runs.h - the parent's side of the runs that take several processes.
#ifndef TUCMANAGER_BENCH_RUNS_H
#define TUCMANAGER_BENCH_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "drawer.h"

namespace tuc_bench {

// Starts `processes` children in the child role role[0], each given the run's pipes, its index
// and the rest of `role`, and opens the gate for all of them at once when every one is ready.
// Returns the wall time from the gate to the last child's end of work, in seconds, or a
// negative value on failure (`error` says why).
double RunGated(const std::vector<std::string>& role, int processes, std::string* error);

// A contended run: `processes` children each make `draws` draws of `cost`, all started at
// once after every one has opened its objects. Returns the wall time from the start to the
// last child's last draw, in seconds, or a negative value on failure (`error` says why).
double RunContended(Contender contender, int processes, long draws, std::int32_t cost,
                    std::string* error);

// For each contender: a process that holds the lock is killed with SIGKILL; does another
// process's draw still go through within `boundMs`? Prints one line per contender.
int RunCrashCheck(int boundMs);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_RUNS_H
