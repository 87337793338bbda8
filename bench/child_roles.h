// child_roles.h - what a copy of the benchmark binary does when it runs as a child:
//
//   <self> --bench-child contend <ready fd> <gate fd> <done fd> <index> <contender> <draws> <cost>
//   <self> --bench-child timed <ready fd> <gate fd> <done fd> <index> <contender> <cost> <ms>
//       <latency 0|1>
//   <self> --bench-child hold <contender> <ready fd>
//   <self> --bench-child drawonce <contender> <done fd>
#ifndef TUCMANAGER_BENCH_CHILD_ROLES_H
#define TUCMANAGER_BENCH_CHILD_ROLES_H

#include <string>

namespace tuc_bench {

constexpr char kChildFlag[] = "--bench-child";

// Where the timed child `index` leaves its result: its histogram, or its number of draws.
std::string TimedResultPath(int index);

// Runs the child role named in argv if argv asks for one; true and `exitCode` when it did.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_CHILD_ROLES_H
