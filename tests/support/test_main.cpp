// test_main.cpp - runs a registered child entry point when asked, the tests otherwise.
#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (tuc_test::RunChildIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
