// process.h - child processes of the benchmarks: started from words, pinned, reaped, and the
// pipes through which they report.
#ifndef TUCMANAGER_BENCH_PROCESS_H
#define TUCMANAGER_BENCH_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace tuc_bench {

// Starts words[0] with the words as its argv; its id, or a value <= 0 on failure.
pid_t Spawn(const std::vector<std::string>& words);

// Waits for `pid`: its exit status, 128 + the signal that ended it, or -1.
int Reap(pid_t pid);

// Starts `program` with `args` and waits for it; its exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

// Path of a helper program installed beside this one.
std::string BesideSelf(const char* name);

// The CPU for the child `index` of a run of `processes`, or -1 to leave it to the scheduler;
// and putting a process there.
int CpuFor(int index, int processes);
void PinTo(pid_t pid, int cpu);

// One byte into a pipe, and `count` bytes out of one (false at its end or on failure).
void WriteByte(int fd);
bool ReadBytes(int fd, int count);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_PROCESS_H
