// child_roles.cpp - the child processes' side of the contended runs and the crash check.
#include "child_roles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_tree.h"
#include "drawer.h"
#include "process.h"

namespace tuc_bench {
namespace {

// contend <contender> <draws> <cost> <ready fd> <gate fd> <done fd>
int ContendChild(const std::vector<std::string>& args) {
    if (args.size() != 6) return 64;
    Contender contender;
    if (!ParseContender(args[0], &contender)) return 64;
    const long draws = std::atol(args[1].c_str());
    const std::int32_t cost = std::atoi(args[2].c_str());
    const int ready = std::atoi(args[3].c_str());
    const int gate = std::atoi(args[4].c_str());
    const int done = std::atoi(args[5].c_str());
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) {
        std::fprintf(stderr, "child: %s\n", error.c_str());
        return 2;
    }
    WriteByte(ready);
    // The gate opens when the parent closes its end: read sees the end of the pipe.
    for (;;) {
        char c;
        const ssize_t n = read(gate, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    for (long i = 0; i < draws; ++i) drawer->Draw(cost);
    WriteByte(done);
    return 0;
}

// hold <contender> <ready fd>: takes the lock, says so, and waits to be killed.
int HoldChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Hold();
    WriteByte(std::atoi(args[1].c_str()));
    for (;;) pause();
}

// drawonce <contender> <done fd>: one draw, then says so.
int DrawOnceChild(const std::vector<std::string>& args) {
    Contender contender;
    if (args.size() != 2 || !ParseContender(args[0], &contender)) return 64;
    std::string error;
    std::unique_ptr<Drawer> drawer(OpenDrawer(contender, &error));
    if (!drawer) return 2;
    drawer->Draw(1);
    WriteByte(std::atoi(args[1].c_str()));
    return 0;
}

}  // namespace

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    BenchRoot();
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (std::strcmp(argv[2], "contend") == 0) {
        *exitCode = ContendChild(args);
    } else if (std::strcmp(argv[2], "hold") == 0) {
        *exitCode = HoldChild(args);
    } else if (std::strcmp(argv[2], "drawonce") == 0) {
        *exitCode = DrawOnceChild(args);
    } else {
        *exitCode = 64;
    }
    return true;
}

}  // namespace tuc_bench
