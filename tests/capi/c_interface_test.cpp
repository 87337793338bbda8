// c_interface_test.cpp - the C interface as a C host sees it: c_host.c, built as C89 against the
// shared library, run as a real process in this test's directories.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/test_dirs.h"
#include "tucmanager_c.h"

namespace {

using tuc_test::PathFromBuild;
using tuc_test::SpawnProgram;

pid_t StartCHost(const std::vector<std::string>& args) {
    return SpawnProgram(PathFromBuild(TUC_C_HOST_PATH), args);
}

// The host's exit status; a host still running at the bound (kChildDeadlineMs) is killed (no
// child may outlive the test, waiting in a lock) and reported as -1.
int WaitCHost(pid_t pid) {
    return tuc_test::WaitChild(pid);
}

int RunCHost(const std::vector<std::string>& args) {
    const pid_t pid = StartCHost(args);
    return pid > 0 ? WaitCHost(pid) : -1;
}

class CInterfaceTest : public tuc_test::IsolatedDirs {};

}  // namespace

TEST_F(CInterfaceTest, CHostCallsTheWholeInterface) {
    EXPECT_EQ(0, RunCHost({"all"}));
}

#ifdef TUC_C_HOST_STDCALL_PATH
// A host whose compiler calls with stdcall by default (-mrtd) still calls the C interface as
// the library defines it: it links, and every call gives what it gives the plain host.
TEST_F(CInterfaceTest, CHostBuiltWithStdcallAsDefaultCallsTheWholeInterface) {
    const pid_t pid = SpawnProgram(PathFromBuild(TUC_C_HOST_STDCALL_PATH), {"all"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, WaitCHost(pid));
}
#endif

// Failures a C host cannot cause by its calls alone, each under the setting that causes it.
TEST_F(CInterfaceTest, FailuresOfTheLibraryReachTheCHost) {
    struct Case {
        const char* mode;
        const char* setting;
        std::string value;
        bool posixOnly;  // the Windows store lies in the real system directory
    };
    ASSERT_TRUE(tuc_test::WriteText(root_ + "/plain-file", "not a directory"));
    const Case cases[] = {
        {"open-fails", "TUCMANAGER_SYSTEM_DIR", root_ + "/plain-file/system", true},
        {"backup-fails", "TUCMANAGER_HOST_DIR", root_ + "/missing/host", false},
        {"account-unusable", "TUCMANAGER_HOST_DIR", root_ + "/" + std::string(300, 'h'), false},
        {"key-unusable", "TUCMANAGER_SETTINGS_KEY", "short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.posixOnly && std::string(tuc_test::kPlatformName) != "posix") continue;
        const char* old = std::getenv(c.setting);
        const bool wasSet = old != nullptr;
        const std::string saved = old ? old : "";
        tuc_test::SetSetting(c.setting, c.value);
        EXPECT_EQ(0, RunCHost({c.mode}));
        if (wasSet) {
            tuc_test::SetSetting(c.setting, saved);
        } else {
            tuc_test::RemoveSetting(c.setting);
        }
    }
}

// Several C hosts draw at once, each draw under the lock; no draw is lost.
TEST_F(CInterfaceTest, CHostsDrawingAtOnceLoseNoDraw) {
    constexpr int kCenter = 100000000;
    constexpr int kDraws = 5000;
    const int costs[] = {1, 3, 7, 11};  // one process each; distinct so a lost draw shows

    CTucManagerEx host;
    ASSERT_EQ(TUCRET_OK, host.init());
    host.Lock();  // held while they start, so that they begin together
    ASSERT_EQ(TUCRET_OK, host.SetCenterValue(kCenter, 42));
    std::vector<pid_t> children;
    for (int cost : costs) {
        const pid_t pid = StartCHost(
            {"draw", std::to_string(kDraws), std::to_string(cost), std::to_string(kCenter)});
        EXPECT_GT(pid, 0);  // not ASSERT: the lock is given back, and the others reaped, first
        if (pid > 0) children.push_back(pid);
    }
    host.Unlock();
    for (pid_t pid : children) EXPECT_EQ(0, WaitCHost(pid));
    if (HasFailure()) return;  // a host that hung or failed: the totals would say no more

    int expected = 0;
    for (int cost : costs) expected += kDraws * cost;
    host.Lock();
    int total = 0, start = 0, last = 0, remain = 0;
    EXPECT_EQ(TUCRET_OK, host.GetCostValue(total, start, last));
    EXPECT_EQ(TUCRET_OK, host.GetRemainValue(remain));
    host.Unlock();
    host.fini();
    EXPECT_EQ(expected, total);
    EXPECT_EQ(kCenter - expected, remain);
}

// The C header's types are the classes' own, byte for byte, and its state and result names
// are those of TucDefs.h.
TEST(CInterfaceHeader, StatusInfoHasTheLayoutOfTheRecord) {
    EXPECT_EQ(sizeof(ST_COUNT_INFOtag), sizeof(tuc_status_info));
    EXPECT_EQ(offsetof(ST_COUNT_INFOtag, nItem2), offsetof(tuc_status_info, item2));
    EXPECT_EQ(offsetof(ST_COUNT_INFOtag, lItem3), offsetof(tuc_status_info, item3));
    EXPECT_EQ(offsetof(ST_COUNT_INFOtag, szItem5), offsetof(tuc_status_info, item5));
}
