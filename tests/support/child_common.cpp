// child_common.cpp - what child processes do the same way on every platform: the registry of
// child entry points, and a child run under one changed environment setting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/host.h"

namespace tuc_test {
namespace {

std::map<std::string, ChildFunction>& Registry() {
    static std::map<std::string, ChildFunction> registry;
    return registry;
}

void SetOrRemove(const char* variable, const char* value) {
    if (value) {
        SetSetting(variable, value);
    } else {
        RemoveSetting(variable);
    }
}

}  // namespace

bool RegisterChild(const char* name, ChildFunction function) {
    // Two roles of one name in a program would leave one of them silently unused.
    if (!Registry().emplace(name, function).second) {
        std::fprintf(stderr, "two child roles are named %s\n", name);
        std::abort();
    }
    return true;
}

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    auto it = Registry().find(argv[2]);
    if (it == Registry().end()) {
        *exitCode = 127;
        return true;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    *exitCode = it->second(args);
    return true;
}

int RunChildWithSetting(const std::string& name, const char* variable, const char* value,
                        const std::vector<std::string>& args) {
    const char* old = std::getenv(variable);
    const std::string saved = old ? old : "";
    SetOrRemove(variable, value);
    const pid_t pid = SpawnChild(name, args);
    SetOrRemove(variable, old ? saved.c_str() : nullptr);
    return pid > 0 ? WaitChild(pid) : -1;
}

}  // namespace tuc_test
