// c_directories_test.cpp - counters and accounts opened at given directories through the C
// interface: several stores in one process and in several, each exact and apart from the
// others and from the settings; a given directory checked as its setting is; null for the
// setting.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/test_dirs.h"
#include "tucmanager_c.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const bool kPosix = std::string(tuc_test::kPlatformName) == "posix";

std::string Join(const std::string& directory, const std::string& name) {
    return directory + (kPosix ? "/" : "\\") + name;
}

using tuc_test::LastError;

// The three directories of one store, below a base directory of the test.
struct StoreDirs {
    std::string system;
    std::string objects;
    std::string host;
};

std::string CounterPath(int (*query)(tuc_counter*, char*, int), tuc_counter* counter) {
    char path[260] = {};
    return query(counter, path, sizeof path) > 0 ? path : "";
}

// Grants `center` under id `id` and draws `cost` `count` times, each under the lock; 0 when
// every call gave TUCRET_OK.
int GrantAndDraw(tuc_counter* counter, int center, int id, int cost, int count) {
    int failed = 0;
    tuc_counter_lock(counter);
    if (center != 0) failed |= tuc_counter_grant(counter, center, id);
    tuc_counter_unlock(counter);
    for (int k = 0; k < count; ++k) {
        tuc_counter_lock(counter);
        failed |= tuc_counter_draw(counter, cost);
        tuc_counter_unlock(counter);
    }
    return failed;
}

// The open period's total and the remaining value, read under the lock.
void ReadTotals(tuc_counter* counter, int* total, int* remaining) {
    int start = 0, last = 0;
    tuc_counter_lock(counter);
    EXPECT_EQ(TUCRET_OK, tuc_counter_cost(counter, total, &start, &last));
    EXPECT_EQ(TUCRET_OK, tuc_counter_remaining(counter, remaining));
    tuc_counter_unlock(counter);
}

class CDirectoriesTest : public tuc_test::IsolatedDirs {
protected:
    // Two stores of their own below root_, none of them the one the settings name.
    void SetUp() override {
        IsolatedDirs::SetUp();
        for (const char* name : {"a", "b"}) {
            const std::string base = Join(root_, name);
            ASSERT_TRUE(tuc_test::MakeDir(base));
            StoreDirs dirs{Join(base, "system"), Join(base, "objects"), Join(base, "host")};
            ASSERT_TRUE(tuc_test::MakeDir(dirs.host));
            stores_.push_back(dirs);
        }
    }

    int OpenAt(const StoreDirs& dirs, tuc_counter** counter) {
        return tuc_counter_open_at(counter, dirs.system.c_str(), dirs.objects.c_str(),
                                   dirs.host.c_str());
    }

    std::vector<StoreDirs> stores_;
};

// Draws COUNT times COST at the directories SYSTEM OBJECTS HOST given to the C interface,
// whatever the settings that it inherited say: 0 when every call was done.
TUC_CHILD(draw_at) {
    if (args.size() != 5) return 2;
    tuc_counter* counter = nullptr;
    if (tuc_counter_open_at(&counter, args[0].c_str(), args[1].c_str(), args[2].c_str()) !=
        TUCRET_OK)
        return 3;
    const int failed = GrantAndDraw(counter, 0, 0, std::stoi(args[4]), std::stoi(args[3]));
    tuc_counter_close(counter);
    return failed == 0 ? 0 : 4;
}

}  // namespace

// Two counters of one process at two sets of directories: each its own store file, record,
// mutex and backup, none of them the settings' store.
TEST_F(CDirectoriesTest, CountersAtTheirOwnDirectoriesCountApart) {
    if (!kPosix) GTEST_SKIP() << "Windows has one store, in the system's own directory";
    tuc_counter* a = nullptr;
    tuc_counter* b = nullptr;
    ASSERT_EQ(TUCRET_OK, OpenAt(stores_[0], &a)) << LastError();
    ASSERT_EQ(TUCRET_OK, OpenAt(stores_[1], &b)) << LastError();
    EXPECT_EQ(Join(stores_[0].system, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, a));
    EXPECT_EQ(Join(stores_[1].system, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, b));
    EXPECT_EQ(Join(stores_[1].host, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, b));

    EXPECT_EQ(0, GrantAndDraw(a, 1000, 1, 10, 3));
    EXPECT_EQ(0, GrantAndDraw(b, 500, 2, 7, 2));
    int total = 0, remaining = 0;
    ReadTotals(a, &total, &remaining);
    EXPECT_EQ(30, total);
    EXPECT_EQ(970, remaining);
    ReadTotals(b, &total, &remaining);
    EXPECT_EQ(14, total);
    EXPECT_EQ(486, remaining);

    // Two mutexes: another thread has b's while this one holds a's.
    tuc_counter_lock(a);
    int hadOther = -1;
    std::thread other([&] {
        hadOther = tuc_counter_try_lock(b, 0);
        if (hadOther == 1) tuc_counter_unlock(b);
    });
    other.join();
    tuc_counter_unlock(a);
    EXPECT_EQ(1, hadOther);

    EXPECT_EQ(TUCRET_OK, tuc_counter_backup(a)) << LastError();
    EXPECT_TRUE(tuc_test::FileExists(Join(stores_[0].host, "wevtucinfohistory.dat")));
    EXPECT_FALSE(tuc_test::FileExists(Join(stores_[1].host, "wevtucinfohistory.dat")));
    tuc_counter_lock(a);
    EXPECT_EQ(TUCRET_OK, tuc_counter_draw(a, 100));
    tuc_counter_unlock(a);
    EXPECT_EQ(TUCRET_OK, tuc_counter_restore(a, nullptr)) << LastError();
    ReadTotals(a, &total, &remaining);
    EXPECT_EQ(30, total);  // the backup of a's record, from a's host directory

    tuc_counter_close(a);
    tuc_counter_close(b);
    // Nothing reached the store, the objects or the backup that the settings name.
    EXPECT_EQ(std::vector<std::string>{}, tuc_test::DirectoryNames(systemDir_));
    EXPECT_FALSE(tuc_test::FileExists(objectDir_));
    EXPECT_EQ(std::vector<std::string>{}, tuc_test::DirectoryNames(hostDir_));
}

// Processes drawing at once on two stores, each process told its store by the arguments of
// tuc_counter_open_at alone (they inherit settings that name a third): both totals exact.
TEST_F(CDirectoriesTest, ProcessesAtGivenDirectoriesDrawOnTheirOwnStoreExactly) {
    if (!kPosix) GTEST_SKIP() << "Windows has one store, in the system's own directory";
    constexpr int kCenter = 100000000;
    constexpr int kDraws = 2000;
    const int costs[] = {1, 3};  // per store, one process each
    std::vector<tuc_counter*> counters;
    std::vector<pid_t> children;
    for (std::size_t s = 0; s < stores_.size(); ++s) {
        tuc_counter* counter = nullptr;
        ASSERT_EQ(TUCRET_OK, OpenAt(stores_[s], &counter)) << LastError();
        counters.push_back(counter);
        ASSERT_EQ(0, GrantAndDraw(counter, kCenter, static_cast<int>(s) + 1, 0, 0));
    }
    for (const StoreDirs& dirs : stores_) {
        for (int cost : costs) {
            const pid_t pid =
                tuc_test::SpawnChild("draw_at", {dirs.system, dirs.objects, dirs.host,
                                                 std::to_string(kDraws), std::to_string(cost)});
            EXPECT_GT(pid, 0);
            if (pid > 0) children.push_back(pid);
        }
    }
    for (pid_t pid : children) EXPECT_EQ(0, tuc_test::WaitChild(pid));
    const int expected = kDraws * (costs[0] + costs[1]);
    for (tuc_counter* counter : counters) {
        int total = 0, remaining = 0;
        ReadTotals(counter, &total, &remaining);
        EXPECT_EQ(expected, total);
        EXPECT_EQ(kCenter - expected, remaining);
        tuc_counter_close(counter);
    }
    EXPECT_FALSE(tuc_test::FileExists(Join(systemDir_, "wevtucinfo.dat")));
}

// A null directory is its setting's; a given one holds for its counter alone, and a counter
// opened after it without directories is the settings' again.
TEST_F(CDirectoriesTest, NullDirectoriesAreTheSettings) {
    tuc_counter* settings = nullptr;
    ASSERT_EQ(TUCRET_OK, tuc_counter_open_at(&settings, nullptr, nullptr, nullptr)) << LastError();
    EXPECT_EQ(Join(systemDir_, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, settings));
    EXPECT_EQ(Join(hostDir_, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, settings));

    tuc_counter* given = nullptr;
    const StoreDirs& dirs = stores_[0];
    // The host directory given, the store the settings': the same record as `settings`.
    ASSERT_EQ(TUCRET_OK, tuc_counter_open_at(&given, nullptr, nullptr, dirs.host.c_str()))
        << LastError();
    EXPECT_EQ(Join(systemDir_, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, given));
    EXPECT_EQ(Join(dirs.host, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, given));
    EXPECT_EQ(0, GrantAndDraw(settings, 800, 5, 8, 1));
    int total = 0, remaining = 0;
    ReadTotals(given, &total, &remaining);
    EXPECT_EQ(8, total);
    EXPECT_EQ(792, remaining);

    // Each counter's paths stay its own, whichever was opened last.
    tuc_counter* plain = nullptr;
    ASSERT_EQ(TUCRET_OK, tuc_counter_open(&plain)) << LastError();
    EXPECT_EQ(Join(hostDir_, "wevtucinfohistory.dat"), CounterPath(tuc_counter_backup_path, plain));
    EXPECT_EQ(Join(dirs.host, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, given));
    tuc_counter_close(plain);
    tuc_counter_close(given);
    tuc_counter_close(settings);

    if (!kPosix) return;
    // The store given and no object directory: the objects are where the setting puts them.
    ASSERT_TRUE(tuc_test::MakeDir(dirs.system));
    ASSERT_EQ(TUCRET_OK, tuc_counter_open_at(&given, dirs.system.c_str(), nullptr, nullptr))
        << LastError();
    EXPECT_EQ(Join(dirs.system, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, given));
    EXPECT_TRUE(tuc_test::FileExists(Join(objectDir_, "WEV_TUC_MANAGER_MUTEX_")));
    EXPECT_FALSE(tuc_test::FileExists(Join(dirs.system, "WEV_TUC_MANAGER_MUTEX_")));
    tuc_counter_close(given);
}

#ifndef _WIN32
// Every directory that its setting would be refused for is refused given, with the same
// result and the same reason, and leaves no handle.
TEST_F(CDirectoriesTest, GivenDirectoriesAreRefusedAsTheirSettingsAre) {
    const std::string file = Join(root_, "plain-file");
    ASSERT_TRUE(tuc_test::WriteText(file, "not a directory"));
    const std::string open = Join(root_, "open-to-all");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    const std::string link = Join(root_, "link");
    ASSERT_EQ(0, symlink(stores_[0].host.c_str(), link.c_str()));
    struct Case {
        const char* setting;  // TUC_SETTING_SYSTEM_DIR or TUC_SETTING_OBJECT_DIR
        std::string value;
    };
    const Case cases[] = {
        {TUC_SETTING_SYSTEM_DIR, "relative/system"},
        {TUC_SETTING_SYSTEM_DIR, Join(file, "system")},
        {TUC_SETTING_SYSTEM_DIR, file},
        {TUC_SETTING_SYSTEM_DIR, Join(Join(root_, "missing"), "system")},
        {TUC_SETTING_SYSTEM_DIR, open},
        {TUC_SETTING_SYSTEM_DIR, link},
        {TUC_SETTING_SYSTEM_DIR, "/" + std::string(5000, 's')},
        {TUC_SETTING_OBJECT_DIR, "relative/objects"},
        {TUC_SETTING_OBJECT_DIR, file},
        {TUC_SETTING_OBJECT_DIR, open},
        {TUC_SETTING_OBJECT_DIR, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value.substr(0, 80));
        const bool system = std::strcmp(c.setting, TUC_SETTING_SYSTEM_DIR) == 0;
        const std::string kept = system ? systemDir_ : objectDir_;

        tuc_test::SetSetting(c.setting, c.value);
        tuc_counter* counter = nullptr;
        const int bySetting = tuc_counter_open(&counter);
        const std::string settingReason = LastError();
        tuc_test::SetSetting(c.setting, kept);
        EXPECT_EQ(nullptr, counter);

        counter = reinterpret_cast<tuc_counter*>(&counter);  // a stale value is cleared
        const int given = tuc_counter_open_at(&counter, system ? c.value.c_str() : nullptr,
                                              system ? nullptr : c.value.c_str(), nullptr);
        EXPECT_NE(TUCRET_OK, given);
        EXPECT_EQ(bySetting, given);
        EXPECT_EQ(settingReason, LastError());
        EXPECT_EQ(nullptr, counter);
    }
    // The settings' store was never touched.
    EXPECT_FALSE(tuc_test::FileExists(Join(systemDir_, "wevtucinfo.dat")));
}
#endif

// On Windows the store is the system's and the named objects the session's: a given system
// or object directory is taken and ignored, as their settings are; a given host directory
// holds.
TEST_F(CDirectoriesTest, WindowsIgnoresTheGivenStoreAndObjectDirectories) {
    if (kPosix) GTEST_SKIP() << "POSIX keeps the store where it is given";
    tuc_counter* counter = nullptr;
    const StoreDirs& dirs = stores_[0];
    ASSERT_EQ(TUCRET_OK, tuc_counter_open_at(&counter, "relative\\system", "relative\\objects",
                                             dirs.host.c_str()))
        << LastError();
    EXPECT_EQ(Join(systemDir_, "wevtucinfo.dat"), CounterPath(tuc_counter_store_path, counter));
    EXPECT_EQ(Join(dirs.host, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, counter));
    tuc_counter* plain = nullptr;
    ASSERT_EQ(TUCRET_OK, tuc_counter_open(&plain)) << LastError();
    EXPECT_EQ(0, GrantAndDraw(plain, 300, 3, 4, 1));
    int total = 0, remaining = 0;
    ReadTotals(counter, &total, &remaining);  // one store for both
    EXPECT_EQ(4, total);
    EXPECT_EQ(296, remaining);
    EXPECT_EQ(TUCRET_OK, tuc_counter_backup(counter)) << LastError();
    EXPECT_TRUE(tuc_test::FileExists(Join(dirs.host, "wevtucinfohistory.dat")));
    tuc_counter_close(plain);
    tuc_counter_close(counter);
}

// Two stores of one object directory: the second would find the first's live mapping there and
// draw on its record. It is refused, naming both stores; the same store's directory spelled
// otherwise is no other store.
TEST_F(CDirectoriesTest, TwoStoresOfOneObjectDirectoryAreRefused) {
    if (!kPosix) GTEST_SKIP() << "Windows has one store, in the system's own directory";
    const std::string shared = Join(root_, "shared-objects");
    tuc_counter* a = nullptr;
    ASSERT_EQ(TUCRET_OK, tuc_counter_open_at(&a, stores_[0].system.c_str(), shared.c_str(),
                                             stores_[0].host.c_str()))
        << LastError();
    tuc_counter* b = nullptr;
    EXPECT_NE(TUCRET_OK, tuc_counter_open_at(&b, stores_[1].system.c_str(), shared.c_str(),
                                             stores_[1].host.c_str()));
    EXPECT_EQ(nullptr, b);
    const std::string reason = LastError();
    EXPECT_NE(std::string::npos, reason.find(stores_[0].system)) << reason;
    EXPECT_NE(std::string::npos, reason.find(stores_[1].system)) << reason;
    EXPECT_NE(std::string::npos, reason.find("object directory")) << reason;
    if (b) tuc_counter_close(b);
    tuc_counter_close(a);
}

// The same store's directory spelled otherwise (a doubled separator, a trailing one) is the
// same store: it opens, and draws on the one record.
TEST_F(CDirectoriesTest, OneStoreSpelledTwoWaysIsOneStore) {
    if (!kPosix) GTEST_SKIP() << "Windows has one store, in the system's own directory";
    const std::string shared = Join(root_, "shared-objects");
    const std::string base = Join(root_, "a");
    const std::vector<std::string> spellings = {stores_[0].system, base + "//system",
                                                stores_[0].system + "/"};
    std::vector<tuc_counter*> counters;
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        tuc_counter* counter = nullptr;
        EXPECT_EQ(TUCRET_OK, tuc_counter_open_at(&counter, spelling.c_str(), shared.c_str(),
                                                 stores_[0].host.c_str()))
            << LastError();
        if (counter) counters.push_back(counter);
    }
    ASSERT_EQ(spellings.size(), counters.size());
    EXPECT_EQ(0, GrantAndDraw(counters[0], 100, 1, 0, 0));
    for (tuc_counter* counter : counters) EXPECT_EQ(0, GrantAndDraw(counter, 0, 0, 5, 1));
    int total = 0, remaining = 0;
    ReadTotals(counters[0], &total, &remaining);
    EXPECT_EQ(15, total);
    for (tuc_counter* counter : counters) tuc_counter_close(counter);
}

// An account at a given host directory: its settings file there, apart from the settings'
// and from another account's; null for the setting; a host directory too long for the path
// refused as the setting's is.
TEST_F(CDirectoriesTest, AccountsAtGivenHostDirectoriesKeepTheirOwnSettings) {
    std::vector<tuc_account*> accounts;
    for (const StoreDirs& dirs : stores_) {
        tuc_account* account = nullptr;
        ASSERT_EQ(1, tuc_account_open_at(&account, dirs.host.c_str())) << LastError();
        accounts.push_back(account);
        char path[260] = {};
        EXPECT_GT(tuc_account_settings_path(account, path, sizeof path), 0);
        EXPECT_EQ(Join(dirs.host, "tuclient.ini"), path);
    }
    tuc_account* settings = nullptr;
    ASSERT_EQ(1, tuc_account_open_at(&settings, nullptr)) << LastError();
    EXPECT_NE(0, tuc_account_set_id(accounts[0], "first"));
    EXPECT_NE(0, tuc_account_set_id(accounts[1], "second"));
    EXPECT_NE(0, tuc_account_set_password(accounts[1], "secret"));
    EXPECT_NE(0, tuc_account_set_critical_value(accounts[1], 7));
    EXPECT_NE(0, tuc_account_remove_critical_value(accounts[1]));
    char text[64] = {};
    EXPECT_EQ(5, tuc_account_id(accounts[0], text, sizeof text));
    EXPECT_STREQ("first", text);
    EXPECT_EQ(6, tuc_account_id(accounts[1], text, sizeof text));
    EXPECT_STREQ("second", text);
    EXPECT_EQ(1, tuc_account_password(accounts[1], text, sizeof text));
    EXPECT_STREQ("secret", text);
    EXPECT_EQ(0, tuc_account_id(settings, text, sizeof text));
    EXPECT_EQ(0, tuc_account_password(accounts[0], text, sizeof text));
    EXPECT_FALSE(tuc_test::FileExists(Join(hostDir_, "tuclient.ini")));
    char path[260] = {};
    EXPECT_GT(tuc_account_settings_path(settings, path, sizeof path), 0);
    EXPECT_EQ(Join(hostDir_, "tuclient.ini"), path);
    for (tuc_account* account : accounts) tuc_account_close(account);
    tuc_account_close(settings);

    const std::string tooLong = Join(root_, std::string(300, 'h'));
    tuc_test::SetSetting(TUC_SETTING_HOST_DIR, tooLong);
    tuc_account* account = nullptr;
    EXPECT_EQ(0, tuc_account_open(&account));
    const std::string settingReason = LastError();
    tuc_test::SetSetting(TUC_SETTING_HOST_DIR, hostDir_);
    EXPECT_EQ(0, tuc_account_open_at(&account, tooLong.c_str()));
    EXPECT_EQ(nullptr, account);
    // The same reason, under the call that refused it.
    EXPECT_EQ("tuc_account_open_at" + settingReason.substr(std::strlen("tuc_account_open")),
              LastError());
}

// The directories given to one handle are that handle's alone: after every kind of call on it,
// a handle opened next (on this thread or another) and the handle's own paths are what they
// would have been without it.
TEST_F(CDirectoriesTest, AHandlesDirectoriesNeverReachAnotherHandleOrALaterCall) {
    const std::string ownStore = kPosix ? Join(stores_[0].system, "wevtucinfo.dat") : "";
    tuc_counter* given = nullptr;
    ASSERT_EQ(TUCRET_OK, OpenAt(stores_[0], &given)) << LastError();
    tuc_account* givenAccount = nullptr;
    ASSERT_EQ(1, tuc_account_open_at(&givenAccount, stores_[0].host.c_str())) << LastError();
    // Calls of each kind on the given handles, each of which reaches the platform's paths.
    EXPECT_EQ(0, GrantAndDraw(given, 1000, 1, 1, 1));
    EXPECT_EQ(TUCRET_OK, tuc_counter_backup(given)) << LastError();
    char text[64] = {};
    tuc_account_id(givenAccount, text, sizeof text);
    EXPECT_NE(0, tuc_account_set_id(givenAccount, "given"));

    auto expectTheSettings = [&](const char* when) {
        SCOPED_TRACE(when);
        {
            // A host's own object, outside the C interface, on the same thread.
            CTucManagerEx object;
            char path[260] = {};
            EXPECT_GT(object.GetBackupPath(path, sizeof path), 0);
            EXPECT_EQ(Join(hostDir_, "wevtucinfohistory.dat"), path);
            if (kPosix) {
                EXPECT_GT(object.GetStorePath(path, sizeof path), 0);
                EXPECT_EQ(StorePath(), path);
            }
            object.fini();
        }
        tuc_counter* later = nullptr;
        ASSERT_EQ(TUCRET_OK, tuc_counter_open(&later)) << LastError();
        EXPECT_EQ(Join(hostDir_, "wevtucinfohistory.dat"),
                  CounterPath(tuc_counter_backup_path, later));
        if (kPosix) {
            EXPECT_EQ(StorePath(), CounterPath(tuc_counter_store_path, later));
        }
        tuc_counter_close(later);
        tuc_account* account = nullptr;
        ASSERT_EQ(1, tuc_account_open(&account)) << LastError();
        char path[260] = {};
        EXPECT_GT(tuc_account_settings_path(account, path, sizeof path), 0);
        EXPECT_EQ(SettingsPath(), path);
        EXPECT_EQ(0, tuc_account_id(account, text, sizeof text)) << "the given account's id";
        tuc_account_close(account);
    };
    expectTheSettings("on the thread that used the given handles");
    std::thread([&] { expectTheSettings("on another thread"); }).join();
    // And the given handles keep theirs.
    if (kPosix) {
        EXPECT_EQ(ownStore, CounterPath(tuc_counter_store_path, given));
    }
    EXPECT_EQ(Join(stores_[0].host, "wevtucinfohistory.dat"),
              CounterPath(tuc_counter_backup_path, given));
    EXPECT_FALSE(tuc_test::FileExists(Join(hostDir_, "wevtucinfohistory.dat")));
    tuc_account_close(givenAccount);
    tuc_counter_close(given);
}
