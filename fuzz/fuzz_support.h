// fuzz_support.h - what every fuzz target shares: a check that stops the run, and a private
// directory tree for a run's store and named objects.
#ifndef TUCMANAGER_FUZZ_FUZZ_SUPPORT_H
#define TUCMANAGER_FUZZ_FUZZ_SUPPORT_H

#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/host.h"

namespace fuzz {

// A broken property is a finding: abort, so that libFuzzer keeps the input.
inline void Check(bool ok) {
    if (!ok) std::abort();
}

// Makes a fresh directory with system/, objects/ and host/ below it, points the library's
// directory settings at them, and returns its path.
inline std::string MakeRunTree() {
    const std::string root = tuc_test::MakeTempDir();
    Check(!root.empty());
    for (const char* part : {"/system", "/objects", "/host"}) Check(tuc_test::MakeDir(root + part));
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", root + "/system");
    tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", root + "/objects");
    tuc_test::SetSetting("TUCMANAGER_HOST_DIR", root + "/host");
    return root;
}

}  // namespace fuzz

#endif  // TUCMANAGER_FUZZ_FUZZ_SUPPORT_H
