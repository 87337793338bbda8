// child_roles.h - what a copy of the benchmark binary does when it runs as a child:
//
//   <self> --bench-child contend <contender> <draws> <cost> <ready fd> <gate fd> <done fd>
//   <self> --bench-child hold <contender> <ready fd>
//   <self> --bench-child drawonce <contender> <done fd>
#ifndef TUCMANAGER_BENCH_CHILD_ROLES_H
#define TUCMANAGER_BENCH_CHILD_ROLES_H

namespace tuc_bench {

constexpr char kChildFlag[] = "--bench-child";

// Runs the child role named in argv if argv asks for one; true and `exitCode` when it did.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_CHILD_ROLES_H
