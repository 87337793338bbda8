// account_processes_test.cpp - several processes setting different members, one after another
// and at once: every member keeps the last value its process set.
#include <string>
#include <vector>

#include "account_settings.h"
#include "support/child_process.h"

namespace account_test {
namespace {

// Waits at the gate args[0], then sets member args[1] twenty times.
TUC_CHILD(account_set_member) {
    tuc_test::Gate::Wait(args[0]);
    CTucAccount account;
    int failures = 0;
    for (int k = 0; k < 20; ++k) {
        const std::string value = args[1] + std::to_string(k);
        int r = 0;
        if (args[1] == "id") r = account.SetAccount(value.c_str());
        if (args[1] == "pwd") r = account.SetPassword(value.c_str());
        if (args[1] == "area") r = account.SetAreaCode(value.c_str());
        if (args[1] == "cvalue") r = account.SetCriticalValue(1000 + k);
        if (r != 1) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

constexpr const char* kMembers[] = {"id", "pwd", "area", "cvalue"};

// Each member holds the last value its child set.
void ExpectEveryMemberLanded() {
    CTucAccount account;
    char text[32] = {};
    EXPECT_EQ(4, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("id19", text);
    EXPECT_EQ(6, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("area19", text);
    EXPECT_EQ(1, account.GetPassword(text, 21));
    EXPECT_STREQ("pwd19", text);
    int value = 0;
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(1019, value);
}

TEST_F(AccountSettings, ProcessesSettingDifferentMembersOneAfterAnotherAllLand) {
    tuc_test::Gate gate;
    gate.Open();
    for (const char* member : kMembers) {
        const pid_t pid = tuc_test::SpawnChild("account_set_member", {gate.ReadEnd(), member});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(0, tuc_test::WaitChild(pid)) << member;
    }
    ExpectEveryMemberLanded();
}

TEST_F(AccountSettings, ProcessesSettingDifferentMembersAtOnceAllLand) {
    tuc_test::Gate gate;
    std::vector<pid_t> pids;
    for (const char* member : kMembers) {
        pids.push_back(tuc_test::SpawnChild("account_set_member", {gate.ReadEnd(), member}));
        ASSERT_GT(pids.back(), 0);
    }
    gate.Open();
    for (pid_t pid : pids) EXPECT_EQ(0, tuc_test::WaitChild(pid));
    ExpectEveryMemberLanded();
}

}  // namespace
}  // namespace account_test
