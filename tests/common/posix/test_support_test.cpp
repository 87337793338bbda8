// test_support_test.cpp - what a test killed at its timeout leaves behind (its throwaway
// user and group, a process of that user, its directory tree) is swept away when the next
// test starts, and nothing of a live test's with it.
#include <cerrno>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/posix/group.h"

namespace {

// A test that makes a user and group, a process of that user and a tree, writes their names
// to args[0], signals args[1] and waits to be killed.
TUC_CHILD(killed_test) {
    tuc_test::ThrowawayGroup group;
    tuc_test::ThrowawayUser user(group.name());
    if (!group.made() || !user.made()) return 2;
    const std::string tree = tuc_test::MakeTempDir();
    if (tree.empty() || !tuc_test::MakeDir(tree + "/inside")) return 3;
    const pid_t process = fork();
    if (process == 0) {
        if (tuc_test::BecomeUser(user.uid(), user.gid(), 077)) tuc_test::WaitForever();
        _exit(4);
    }
    const std::string names =
        group.name() + "\n" + user.name() + "\n" + tree + "\n" + std::to_string(process) + "\n";
    if (!tuc_test::WriteFileBytes(args.at(0),
                                  std::vector<unsigned char>(names.begin(), names.end())))
        return 5;
    tuc_test::Signal::Notify(args.at(1));
    tuc_test::WaitForever();
}

// The next test's start: a throwaway group and a tree of its own, which sweep first.
TUC_CHILD(next_test) {
    (void)args;
    tuc_test::ThrowawayGroup group;
    const std::string tree = tuc_test::MakeTempDir();
    tuc_test::RemoveTree(tree);
    return group.made() && !tree.empty() ? 0 : 2;
}

// A process of the user args[0] (group args[1]): signals args[2] and waits to be killed.
TUC_CHILD(user_process) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0))),
                              static_cast<gid_t>(std::stoul(args.at(1))), 077))
        return 2;
    tuc_test::Signal::Notify(args.at(2));
    tuc_test::WaitForever();
}

std::vector<std::string> Lines(const std::string& path) {
    const std::vector<unsigned char> bytes = tuc_test::ReadFileBytes(path);
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : bytes) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// Whether process `pid` exists and is not a zombie that nobody has reaped yet.
bool IsRunning(long pid) {
    const std::vector<unsigned char> stat =
        tuc_test::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::string text(stat.begin(), stat.end());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(TestSupport, WhatAKilledTestLeftIsSweptAtTheNextStart) {
    if (geteuid() != 0) GTEST_SKIP() << "making throwaway users needs root";
    const std::string own = tuc_test::MakeTempDir();
    ASSERT_FALSE(own.empty());
    const std::string namesPath = own + "/names";
    tuc_test::Signal made;
    const pid_t killed = tuc_test::SpawnChild("killed_test", {namesPath, made.WriteEnd()});
    ASSERT_TRUE(made.Wait(60000)) << "the test to be killed never made its throwaways";
    // Looked at before the kill: once the test is dead, any test that starts meanwhile (the
    // suite runs in parallel) may sweep them, as it should. A killed process removes nothing.
    const std::vector<std::string> names = Lines(namesPath);
    ASSERT_EQ(4u, names.size());
    EXPECT_NE(nullptr, getgrnam(names[0].c_str())) << "made by the test to be killed";
    EXPECT_NE(nullptr, getpwnam(names[1].c_str()));
    EXPECT_TRUE(tuc_test::FileExists(names[2]));
    tuc_test::KillChild(killed);

    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("next_test")));
    EXPECT_EQ(nullptr, getpwnam(names[1].c_str())) << names[1];
    EXPECT_EQ(nullptr, getgrnam(names[0].c_str())) << names[0];
    EXPECT_FALSE(tuc_test::FileExists(names[2])) << names[2];
    EXPECT_FALSE(IsRunning(std::stol(names[3]))) << "the process of the killed test's user";
    // This test's own tree is its own: a live test's tree is never swept.
    EXPECT_TRUE(tuc_test::FileExists(own));
    tuc_test::RemoveTree(own);
}

// A sweep lists the dead tests' users first; by the time it ends one's processes, another
// test's sweep may have removed that user and a new user been given its uid. That user's
// processes are no dead test's: they are left alone.
TEST(TestSupport, ASweepLeavesAUserGivenTheUidOfADeadTestsUserAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "making throwaway users needs root";
    const tuc_test::ThrowawayUser given;
    if (!given.made()) GTEST_SKIP() << given.why();
    tuc_test::Signal started;
    const pid_t process = tuc_test::SpawnChild(
        "user_process",
        {std::to_string(given.uid()), std::to_string(given.gid()), started.WriteEnd()});
    ASSERT_TRUE(started.Wait(60000)) << "the new user's process never started";
    // Listed with that uid by a sweep, and removed by another since: no such user now.
    const std::string listed = "tucu" + std::to_string(getpid()) + "x999999";
    ASSERT_EQ(nullptr, getpwnam(listed.c_str()));
    tuc_test::SweepDeadTestUser(listed, given.uid());
    tuc_test::SleepMs(100);  // a signal is delivered at once; a moment for a slow machine
    EXPECT_TRUE(IsRunning(process)) << "the sweep killed the process of " << given.name();
    tuc_test::KillChild(process);
}

}  // namespace
