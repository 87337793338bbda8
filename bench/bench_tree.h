// bench_tree.h - the private directory tree of a benchmark run, shared with its children.
#ifndef TUCMANAGER_BENCH_BENCH_TREE_H
#define TUCMANAGER_BENCH_BENCH_TREE_H

#include <string>

namespace tuc_bench {

// Makes a fresh directory tree (under TUCMANAGER_BENCH_DIR, TMPDIR or /tmp) and points the
// library's TUCMANAGER_SYSTEM_DIR, TUCMANAGER_OBJECT_DIR and TUCMANAGER_HOST_DIR at it. Child
// processes inherit the settings. Called once per process; removed at exit by the process
// that made it.
const std::string& BenchRoot();
std::string BenchPath(const char* name);  // a file of the tree

// True in the process that made the tree, which alone removes it and what goes with it.
bool OwnsBenchRoot();

// The id of the process that made the tree, the same in every child: a name for the run's
// objects that live outside the tree.
std::string BenchOwnerId();

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_BENCH_TREE_H
