// tuc_bench_process.cpp - a minimal host process for the fresh-process figures: "none" starts
// and exits; "initfini" also maps the existing store once and releases it.
#include <cstring>

#include "tucmanager.h"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    if (std::strcmp(argv[1], "none") == 0) return 0;
    if (std::strcmp(argv[1], "initfini") != 0) return 64;
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return 2;
    store.fini();
    return 0;
}
