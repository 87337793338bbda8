// fuzz_support.h - what every fuzz target shares: a check that stops the run, and a private
// directory tree for a run's store and named objects.
#ifndef TUCMANAGER_FUZZ_FUZZ_SUPPORT_H
#define TUCMANAGER_FUZZ_FUZZ_SUPPORT_H

#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace fuzz {

// A broken property is a finding: abort, so that libFuzzer keeps the input.
inline void Check(bool ok) {
    if (!ok) std::abort();
}

// Makes a fresh directory with system/, objects/ and host/ below it, points the library's
// directory settings at them, and returns its path.
inline std::string MakeRunTree() {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/tucfuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    Check(mkdtemp(buffer.data()) != nullptr);
    const std::string root = buffer.data();
    for (const char* part : {"/system", "/objects", "/host"})
        Check(mkdir((root + part).c_str(), 0700) == 0);
    setenv("TUCMANAGER_SYSTEM_DIR", (root + "/system").c_str(), 1);
    setenv("TUCMANAGER_OBJECT_DIR", (root + "/objects").c_str(), 1);
    setenv("TUCMANAGER_HOST_DIR", (root + "/host").c_str(), 1);
    return root;
}

}  // namespace fuzz

#endif  // TUCMANAGER_FUZZ_FUZZ_SUPPORT_H
