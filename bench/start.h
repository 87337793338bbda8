// start.h - the system calls of a start, as strace sees them.
#ifndef TUCMANAGER_BENCH_START_H
#define TUCMANAGER_BENCH_START_H

#include <string>

namespace tuc_bench {

// Runs the fresh-process helper under `strace -f -c` in each of its modes (and initfini once
// more while this process keeps a view of the store), and writes each mode's calls by name to
// `out` as JSON. Returns 0, or 1 when strace or the helper failed.
int RunStartSyscalls(const std::string& out);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_START_H
