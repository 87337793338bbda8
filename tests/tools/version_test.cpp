// version_test.cpp - the version macros of the public headers, and tucctl's --version.
#include <string>

#include <gtest/gtest.h>

#include "tools/tucctl_process.h"
#include "tucmanager.h"

// Hosts test the version in preprocessor conditions, so the parts must be plain numbers there.
#if !(TUCMANAGER_VERSION_MAJOR >= 0 && TUCMANAGER_VERSION_MINOR >= 0 && \
      TUCMANAGER_VERSION_PATCH >= 0)
#error "the version parts must be numbers that the preprocessor reads"
#endif

namespace {

TEST(TucmanagerVersion, MacrosAreTheProjectVersion) {
    // TUC_PROJECT_VERSION is the version the build was configured with.
    EXPECT_STREQ(TUC_PROJECT_VERSION, TUCMANAGER_VERSION_STRING);
    EXPECT_EQ(std::to_string(TUCMANAGER_VERSION_MAJOR) + "." +
                  std::to_string(TUCMANAGER_VERSION_MINOR) + "." +
                  std::to_string(TUCMANAGER_VERSION_PATCH),
              TUCMANAGER_VERSION_STRING);
}

// tucctl's own version, and the one the library it runs with reports: they may differ.
TEST(TucmanagerVersion, TucctlReportsItsOwnAndTheLibrarysVersion) {
    const tuc_test::TucctlResult r = tuc_test::RunTucctl({"--version"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        std::string("tucctl ") + TUCMANAGER_VERSION_STRING + " (library " + tuc_version() + ")\n",
        r.out);
    EXPECT_EQ("", r.err);
}

}  // namespace
