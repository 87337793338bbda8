// tuc_bench_process.cpp - a minimal host process for the fresh-process figures and the system
// call counts of a start:
//
//   none      starts and exits (the library loaded, nothing called)
//   initfini  constructs, inits and finis once on the existing store
//   twice     the same twice, so that the second shows what a warm process pays
//   floor     the floor's start instead: open and map its two files, unmap them
//
// The floor's files are those of the run's tree named by TUC_BENCH_ROOT.
#include <cstdlib>
#include <cstring>

#include "floor_start.h"
#include "tucmanager.h"

namespace {

bool InitFini() {
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return false;
    store.fini();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    const char* mode = argv[1];
    if (std::strcmp(mode, "none") == 0) return 0;
    if (std::strcmp(mode, "initfini") == 0) return InitFini() ? 0 : 2;
    if (std::strcmp(mode, "twice") == 0) return InitFini() && InitFini() ? 0 : 2;
    if (std::strcmp(mode, "floor") == 0) {
        const char* root = std::getenv("TUC_BENCH_ROOT");
        return root && tuc_bench::FloorStartStop(root) ? 0 : 2;
    }
    return 64;
}
