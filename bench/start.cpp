// start.cpp - the system calls of a start: the fresh-process helper under `strace -f -c`, the
// calls of each mode by name. The report subtracts the mode that only starts and exits.
#include "start.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench_tree.h"
#include "drawer.h"
#include "process.h"
#include "tucmanager.h"

namespace tuc_bench {
namespace {

// The calls by name of one `strace -f -c -U name,calls` summary; false when it has none.
bool ReadSummary(const std::string& path, std::map<std::string, long>* calls) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char name[128];
        long count = 0;
        if (std::sscanf(line, "%127s %ld", name, &count) == 2 && std::strcmp(name, "total") != 0)
            (*calls)[name] = count;
    }
    std::fclose(f);
    return !calls->empty();
}

// One helper mode under strace.
bool Trace(const char* mode, const std::string& label, std::FILE* out, bool* first) {
    const std::string summary = BenchPath(("strace-" + label).c_str());
    std::map<std::string, long> calls;
    if (RunProgram("/usr/bin/strace", {"-f", "-c", "-U", "name,calls", "-o", summary,
                                       BesideSelf("tuc_bench_process"), mode}) != 0 ||
        !ReadSummary(summary, &calls)) {
        std::fprintf(stderr, "start: strace of %s failed\n", mode);
        return false;
    }
    std::fprintf(out, "%s\"%s\": {", *first ? "" : ",\n", label.c_str());
    *first = false;
    bool firstCall = true;
    for (const auto& c : calls) {
        std::fprintf(out, "%s\"%s\": %ld", firstCall ? "" : ", ", c.first.c_str(), c.second);
        firstCall = false;
    }
    std::fprintf(out, "}");
    return true;
}

}  // namespace

int RunStartSyscalls(const std::string& out) {
    std::string error;
    // The store and the floor's files exist before any traced start.
    std::unique_ptr<Drawer> floor(OpenDrawer(Contender::kFloor, &error));
    std::unique_ptr<Drawer> store(OpenDrawer(Contender::kTuc, &error));
    if (!floor || !store) {
        std::fprintf(stderr, "start: %s\n", error.c_str());
        return 1;
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "{\n");
    bool first = true;
    // This process's view is live in these.
    bool ok = Trace("none", "none", f, &first) && Trace("initfini", "initfini_live", f, &first) &&
              Trace("twice", "twice_live", f, &first) && Trace("floor", "floor", f, &first);
    // And with no other view: the store's own drawer released first.
    store.reset();
    ok = ok && Trace("initfini", "initfini", f, &first) && Trace("twice", "twice", f, &first);
    std::fprintf(f, "\n}\n");
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace tuc_bench
