// placement_test.cpp - where the named objects live on POSIX and who may share them:
// beside the store by default, one mutex per store whatever each process's setting, a mutex
// file that outlived its processes or comes from another build, and several real users of one
// share group drawing on one counter.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/lifecycle_fixture.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/posix/group.h"
#include "support/posix/tmpfs.h"
#include "support/store_children.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

namespace {

using store_test::Bytes;
using tuc_test::Signal;
using tuc_test::SpawnChild;
using tuc_test::WaitChild;

using tuc_test::LastError;

// Exits 0 when the last failure's text holds every one of `parts`; prints it otherwise.
int ExpectInLastError(const std::vector<std::string>& parts) {
    const std::string text = LastError();
    for (const std::string& part : parts) {
        if (text.find(part) == std::string::npos) {
            std::fprintf(stderr, "\"%s\" not in the failure \"%s\"\n", part.c_str(), text.c_str());
            return 4;
        }
    }
    return 0;
}

struct stat StatOf(const std::string& path) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    lstat(path.c_str(), &st);
    return st;
}

// Inits (or fails to, when args[0] is "refused", with args[1..] in the failure text).
TUC_CHILD(placement_init) {
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    store.fini();
    if (args.at(0) == "refused")
        return result == TUCRET_OK ? 3 : ExpectInLastError({args.begin() + 1, args.end()});
    if (result == TUCRET_OK) return 0;
    std::fprintf(stderr, "init refused (%d): %s\n", static_cast<int>(result), LastError().c_str());
    return 2;
}

// Draws `count` times 1, each under the lock.
void DrawOnes(StoreProbe& store, int count) {
    for (int i = count; i > 0; --i) {
        store.Lock();
        store.DecreaseValue(1);
        store.Unlock();
    }
}

// Draws args[0] times 1 under the lock once the gate args[1] opens; records the grant of
// 1 000 000 (id 1) before, which repeats ignored once a drawer has it. With args[2], signals
// it once the store is mapped; with args[3], keeps the store mapped until that gate opens.
TUC_CHILD(placement_draw) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    store.SetCenterValue(1000000, 1);
    store.Unlock();
    if (args.size() > 2) Signal::Notify(args[2]);
    tuc_test::Gate::Wait(args.at(1));
    DrawOnes(store, std::stoi(args.at(0)));
    if (args.size() > 3) tuc_test::Gate::Wait(args[3]);
    store.fini();
    return 0;
}

// A host that starts late: exits 0 when its init is refused with args[1..] in the reason;
// otherwise draws args[0] times 1, as it was let, and exits 3.
TUC_CHILD(placement_late_draw) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return ExpectInLastError({args.begin() + 1, args.end()});
    DrawOnes(store, std::stoi(args.at(0)));
    store.fini();
    return 3;
}

// Takes the lock, saves the mutex file args[0] as it is while held to args[1], signals
// args[2] and waits to be killed: the saved image is a mutex held by a process that is gone,
// as a reboot leaves one.
TUC_CHILD(placement_save_held_mutex) {
    StoreProbe store;
    store.Lock();
    if (!tuc_test::WriteFileBytes(args.at(1), tuc_test::ReadFileBytes(args.at(0)))) return 2;
    Signal::Notify(args.at(2));
    tuc_test::WaitForever();
}

// Holds a shared flock on args[0], as every process that maps a mutex file does, and signals
// args[1]: a live user of that file, whatever build it is of.
TUC_CHILD(placement_hold_file) {
    const int fd = open(args.at(0).c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) return 2;
    Signal::Notify(args.at(1));
    tuc_test::WaitForever();
}

class Placement : public tuc_test::IsolatedDirs {
protected:
    void TearDown() override {
        tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
        tuc_test::IsolatedDirs::TearDown();
    }

    std::string MutexPath() const { return systemDir_ + "/" + tuc::kMutexName; }

    // Runs a child with `objects` as its TUCMANAGER_OBJECT_DIR (unset when null).
    int RunWithObjects(const char* child, const char* objects,
                       const std::vector<std::string>& args = {}) {
        return tuc_test::RunChildWithSetting(child, "TUCMANAGER_OBJECT_DIR", objects, args);
    }
};

TEST_F(Placement, TheNamedObjectsLieBesideTheStoreByDefault) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    StoreProbe store;
    ASSERT_NE(nullptr, store.mutex()) << LastError();
    ASSERT_EQ(TUCRET_OK, store.init()) << LastError();
    EXPECT_TRUE(S_ISREG(StatOf(MutexPath()).st_mode));
    EXPECT_TRUE(S_ISREG(StatOf(systemDir_ + "/" + tuc::kMappingName).st_mode));
    EXPECT_FALSE(tuc_test::FileExists(objectDir_));
    store.fini();
}

// A store in use is bound to the object directory of its processes: a process of another one
// is refused, whichever of the two came first, and names both and the setting.
TEST_F(Placement, AProcessOfAnotherObjectDirectoryIsRefusedWhileTheStoreIsInUse) {
    // The object directories: the test's own, another, unset (beside the store), and the
    // system directory named another way, which is the same directory.
    enum Objects { kOwn, kOther, kUnset, kBeside };
    const struct {
        const char* name;
        Objects holder;  // of the process that maps the store first
        Objects joiner;
    } cases[] = {
        {"two settings", kOwn, kOther},
        {"unset, then set", kUnset, kOther},
        {"set, then unset", kOther, kUnset},
        {"unset, then the system directory named another way", kUnset, kBeside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("bound-") + std::to_string(&c - cases)));
        const std::string other = objectDir_ + "-other";
        const auto setting = [&](Objects o) -> std::string {
            return o == kOwn      ? objectDir_
                   : o == kOther  ? other
                   : o == kBeside ? systemDir_ + "/."
                                  : "";
        };
        const auto shown = [&](Objects o) { return o == kUnset ? systemDir_ : setting(o); };
        const std::string holderObjects = setting(c.holder), joinerObjects = setting(c.joiner);
        const char* joiner = c.joiner == kUnset ? nullptr : joinerObjects.c_str();
        if (c.holder == kUnset)
            tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        else
            tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", holderObjects);
        Signal ready;
        const pid_t holder = SpawnChild("hold_view", {ready.WriteEnd()});
        ASSERT_TRUE(ready.Wait(10000));
        const std::vector<std::string> expected =
            c.joiner == kBeside
                ? std::vector<std::string>{"joined"}
                : std::vector<std::string>{"refused", shown(c.holder), shown(c.joiner),
                                           "TUCMANAGER_OBJECT_DIR"};
        EXPECT_EQ(0, RunWithObjects("placement_init", joiner, expected));
        tuc_test::KillChild(holder);
        // Once nobody maps the store, any object directory may bind it.
        EXPECT_EQ(0, RunWithObjects("placement_init", joiner, {"joined"}));
    }
}

// Processes that name the object directory differently still draw under one mutex.
TEST_F(Placement, DrawersOfOneStoreCountEveryDrawWhateverTheirSetting) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    const int perChild = 20000;
    tuc_test::Gate gate;
    std::vector<pid_t> children;
    for (const std::string& objects :
         {std::string(), systemDir_ + "/", std::string(), systemDir_ + "/."}) {
        if (objects.empty())
            tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        else
            tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", objects);
        children.push_back(
            SpawnChild("placement_draw", {std::to_string(perChild), gate.ReadEnd()}));
    }
    gate.Open();
    for (pid_t child : children) EXPECT_EQ(0, WaitChild(child));
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    int remain = 0;
    store.GetRemainValue(remain);
    EXPECT_EQ(1000000 - 4 * perChild, remain);
    store.fini();
}

// A live store is bound to the mutex file its hosts lock, not only to its directory: with that
// file removed, a host that starts makes another and would draw under a lock of its own, so it
// is refused, saying what was removed and what to do, and no draw is lost.
TEST_F(Placement, HostsThatCannotReachTheLiveMutexAreRefused) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    const int perChild = 20000;
    tuc_test::Gate gate, done;
    std::vector<pid_t> drawers;
    for (int k = 0; k < 4; ++k) {
        Signal ready;
        drawers.push_back(SpawnChild("placement_draw", {std::to_string(perChild), gate.ReadEnd(),
                                                        ready.WriteEnd(), done.ReadEnd()}));
        ASSERT_TRUE(ready.Wait(10000)) << "drawer " << k << " never mapped the store (status "
                                       << tuc_test::WaitChildFor(drawers.back(), 1000) << ")";
    }
    ASSERT_EQ(0, unlink(MutexPath().c_str()));
    gate.Open();
    std::vector<pid_t> late;
    for (int k = 0; k < 4; ++k)
        late.push_back(SpawnChild("placement_late_draw", {std::to_string(perChild), "removed",
                                                          systemDir_, "end every process"}));
    for (pid_t child : late) EXPECT_EQ(0, WaitChild(child)) << "a late host was let draw";
    done.Open();
    for (pid_t child : drawers) EXPECT_EQ(0, WaitChild(child));
    // Nobody maps the store now: the next host binds it to the mutex file there is.
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init()) << LastError();
    int remain = 0;
    store.GetRemainValue(remain);
    EXPECT_EQ(1000000 - 4 * perChild, remain);
    store.fini();
}

// A clean-up of the store's directory while hosts draw: whatever set of the store's files is
// removed with their names, a host that starts then is refused with a reason and draws
// nothing, so that no second mutex and no blank record come into use beside the running
// hosts; where their store file is left, none of their draws is lost.
TEST_F(Placement, HostsThatStartAfterACleanUpOfTheStoresFilesAreRefused) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    const std::string mutex = tuc::kMutexName;
    const std::string registration = tuc::kMappingName;
    const std::string lock = registration + ".lock";
    const std::string binding = "wevtucinfo.objects";
    const std::string store = tuc::kStoreFileName;
    const char* const kRegistrationGone = "registration was removed";
    const struct {
        const char* name;
        std::vector<std::string> removed;
        std::vector<std::string> said;  // in the refusal
        bool storeLeft;
    } cases[] = {
        {"the mutex file and the binding",
         {mutex, binding},
         {binding, "removed or replaced"},
         true},
        {"the binding", {binding}, {binding, "removed or replaced"}, true},
        {"the store and the registration", {store, registration}, {kRegistrationGone}, false},
        {"the registration", {registration}, {kRegistrationGone, "end every process"}, true},
        {"the mutex file and the registration", {mutex, registration}, {kRegistrationGone}, true},
        {"every file", {store, registration, lock, mutex, binding}, {kRegistrationGone}, false},
    };
    const int perChild = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("clean-up-") + std::to_string(&c - cases)));
        tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        tuc_test::Gate gate, done;
        std::vector<pid_t> drawers;
        for (int k = 0; k < 4; ++k) {
            Signal ready;
            drawers.push_back(SpawnChild(
                "placement_draw",
                {std::to_string(perChild), gate.ReadEnd(), ready.WriteEnd(), done.ReadEnd()}));
            ASSERT_TRUE(ready.Wait(10000)) << "drawer " << k << " never mapped the store";
        }
        for (const std::string& name : c.removed)
            ASSERT_EQ(0, unlink((systemDir_ + "/" + name).c_str())) << name;
        gate.Open();
        std::vector<std::string> args{std::to_string(perChild)};
        args.insert(args.end(), c.said.begin(), c.said.end());
        std::vector<pid_t> late;
        for (int k = 0; k < 4; ++k) late.push_back(SpawnChild("placement_late_draw", args));
        for (pid_t child : late) EXPECT_EQ(0, WaitChild(child)) << "a late host was let draw";
        done.Open();
        for (pid_t child : drawers) EXPECT_EQ(0, WaitChild(child));
        if (!c.storeLeft) continue;
        // Nobody maps the store now: the next host binds it afresh, and finds every draw.
        StoreProbe probe;
        ASSERT_EQ(TUCRET_OK, probe.init()) << LastError();
        int remain = 0;
        probe.GetRemainValue(remain);
        EXPECT_EQ(1000000 - 4 * perChild, remain);
        probe.fini();
    }
}

// The object directory itself removed and made anew while hosts draw, where it is apart from
// the store: the store's binding still names the one the running hosts hold, so a host that
// starts (and makes the directory and a mutex again) is refused, and no draw is lost.
TEST_F(Placement, AnObjectDirectoryMadeAnewApartFromTheStoreIsRefused) {
    tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
    const int perChild = 5000;
    tuc_test::Gate gate, done;
    std::vector<pid_t> drawers;
    for (int k = 0; k < 2; ++k) {
        Signal ready;
        drawers.push_back(SpawnChild("placement_draw", {std::to_string(perChild), gate.ReadEnd(),
                                                        ready.WriteEnd(), done.ReadEnd()}));
        ASSERT_TRUE(ready.Wait(10000)) << "drawer " << k << " never mapped the store";
    }
    tuc_test::RemoveTree(objectDir_);
    gate.Open();
    EXPECT_EQ(0, tuc_test::WaitChild(SpawnChild(
                     "placement_late_draw", {std::to_string(perChild), objectDir_,
                                             "was removed and made anew", "end every process"})))
        << "a late host was let draw";
    done.Open();
    for (pid_t child : drawers) EXPECT_EQ(0, WaitChild(child));
    StoreProbe probe;
    ASSERT_EQ(TUCRET_OK, probe.init()) << LastError();
    int remain = 0;
    probe.GetRemainValue(remain);
    EXPECT_EQ(1000000 - 2 * perChild, remain);
    probe.fini();
}

// Two stores that share one object directory: while one is live there, the other is never
// taken for it, whatever of its identity matches. A store of the same device but another
// inode, and one of the same inode number on another device (two fresh memory file systems
// number their files alike) are both refused, and keep their own records.
TEST_F(Placement, AStoreIsTakenForTheLiveStoreOfItsObjectDirectoryOnlyWhenItIsThatFile) {
    const std::string objects = root_ + "/shared-objects";
    ASSERT_TRUE(tuc_test::MakeDir(objects));
    const std::string first = root_ + "/fs-first", second = root_ + "/fs-second";
    ASSERT_TRUE(tuc_test::MakeDir(first));
    ASSERT_TRUE(tuc_test::MakeDir(second));
    tuc_test::SmallTmpfs firstDisk(first, 1024 * 1024), secondDisk(second, 1024 * 1024);
    if (!firstDisk.made()) GTEST_SKIP() << firstDisk.why();
    if (!secondDisk.made()) GTEST_SKIP() << secondDisk.why();
    // A store file with a grant of its own, made alike in each place.
    const auto makeStore = [](const std::string& dir, int id) {
        EXPECT_TRUE(tuc_test::MakeDir(dir));
        Bytes bytes(tuc::kStoreSize, 0);
        TUC_INFO record;
        std::memset(&record, 0, sizeof record);
        record.nMarker = 1;
        record.dwSignature = 0xAC3F8B6Eu;
        record.nCenterId = id;
        record.nCenterValue = 100;
        record.tCenterSet = 1;
        std::memcpy(bytes.data(), &record, sizeof record);
        const std::string path = dir + "/" + tuc::kStoreFileName;
        EXPECT_TRUE(tuc_test::WriteFileBytes(path, bytes));
        EXPECT_EQ(0, chmod(path.c_str(), 0600));
        return path;
    };
    const std::string live = makeStore(first + "/system", 1);
    const std::string sameDevice = makeStore(first + "/system-2", 2);
    const std::string sameInode = makeStore(second + "/system", 3);
    const struct stat liveStatus = StatOf(live), inodeStatus = StatOf(sameInode);
    ASSERT_EQ(liveStatus.st_dev, StatOf(sameDevice).st_dev);
    ASSERT_NE(liveStatus.st_ino, StatOf(sameDevice).st_ino);
    ASSERT_NE(liveStatus.st_dev, inodeStatus.st_dev);
    if (liveStatus.st_ino != inodeStatus.st_ino)
        GTEST_SKIP() << "these file systems do not number their files alike";

    tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", objects);
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", first + "/system");
    Signal ready;
    tuc_test::Gate stop;
    const pid_t holder = SpawnChild("hold_view", {ready.WriteEnd(), stop.ReadEnd()});
    ASSERT_TRUE(ready.Wait(10000));
    const struct {
        const char* name;
        std::string store;
    } cases[] = {
        {"the same device, another inode", sameDevice},
        {"the same inode, another device", sameInode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = tuc_test::ReadFileBytes(c.store);
        const std::string dir = c.store.substr(0, c.store.rfind('/'));
        EXPECT_EQ(
            0, tuc_test::RunChildWithSetting("placement_init", "TUCMANAGER_SYSTEM_DIR", dir.c_str(),
                                             {"refused",
                                              "the live store of the object "
                                              "directory",
                                              live, "not this one"}));
        EXPECT_EQ(before, tuc_test::ReadFileBytes(c.store));
    }
    stop.Open();
    EXPECT_EQ(0, WaitChild(holder));
}

// After a reboot the mutex file may still read as held by a process that no longer exists;
// the first process that finds no live user makes it afresh instead of waiting for ever.
TEST_F(Placement, AMutexFileThatOutlivedEveryProcessIsMadeAfresh) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    const std::string image = root_ + "/held-mutex";
    Signal saved;
    const pid_t holder =
        SpawnChild("placement_save_held_mutex", {MutexPath(), image, saved.WriteEnd()});
    ASSERT_TRUE(saved.Wait(10000));
    tuc_test::KillChild(holder);
    // Planted as a restored file system would hold it: a new file, marked held by the dead.
    ASSERT_EQ(0, unlink(MutexPath().c_str()));
    ASSERT_TRUE(tuc_test::WriteFileBytes(MutexPath(), tuc_test::ReadFileBytes(image)));
    const pid_t locker = SpawnChild("lock_once");
    const int status = tuc_test::WaitChildFor(locker, 10000);
    if (status < 0) tuc_test::KillChild(locker);
    EXPECT_EQ(0, status) << "a lock on the planted mutex never returned";
}

// A mutex file that this build cannot share (another layout, or damage) is never touched
// while a process uses it, and is made afresh once nobody does.
TEST_F(Placement, AMutexFileThisBuildCannotShareIsLeftAloneWhileInUse) {
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    // The head every layout begins with: magic, version, size; then a body of that size.
    // The robust pthread mutex of the hosts of 1.3.0 and before, 64-bit: version 1, 56 bytes.
    Bytes otherLayout = {0x4D, 0x63, 0x75, 0x54, 1, 0, 0, 0, 56, 0, 0, 0};
    otherLayout.resize(56, 0);
    const struct {
        const char* name;
        Bytes content;
        const char* why;  // in the failure text
    } cases[] = {
        {"an earlier version's layout", otherLayout, "another version of the library"},
        {"damaged", tuc_test::MarkedBytes(16), "no mutex of this host's layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("layout-") + std::to_string(&c - cases)));
        tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        ASSERT_TRUE(tuc_test::WriteFileBytes(MutexPath(), c.content));
        const struct stat planted = StatOf(MutexPath());
        Signal holding;
        const pid_t user = SpawnChild("placement_hold_file", {MutexPath(), holding.WriteEnd()});
        ASSERT_TRUE(holding.Wait(10000));
        {
            StoreProbe store;
            EXPECT_EQ(nullptr, store.mutex());
            const std::string text = LastError();
            EXPECT_NE(std::string::npos, text.find(c.why)) << text;
            EXPECT_NE(std::string::npos, text.find(MutexPath())) << text;
            EXPECT_EQ(c.content, tuc_test::ReadFileBytes(MutexPath()));
            EXPECT_EQ(planted.st_ino, StatOf(MutexPath()).st_ino);
            store.fini();
        }
        tuc_test::KillChild(user);
        StoreProbe store;
        ASSERT_NE(nullptr, store.mutex()) << LastError();
        store.Lock();
        store.Unlock();
        store.fini();
    }
}

TEST_F(Placement, AnUnknownShareGroupIsAnError) {
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", "no-such-group-of-tucmanager");
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    EXPECT_NE(TUCRET_OK, store.init());
    const std::string text = LastError();
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
    EXPECT_NE(std::string::npos, text.find("no-such-group-of-tucmanager")) << text;
    EXPECT_NE(std::string::npos, text.find("TUCMANAGER_SHARE_GROUP")) << text;
    EXPECT_FALSE(tuc_test::FileExists(StorePath()));
    store.fini();
}

// Settings that would split one counter or share it with nobody are refused before anything
// is made: a relative object directory (another one in each working directory), a share group
// number that names no group. A number that names one is a group as its name is.
TEST_F(Placement, SettingsThatNameNoUsablePlaceOrGroupAreRefused) {
    gid_t unknown = 99999;
    while (getgrgid(unknown)) ++unknown;
    const std::string number = std::to_string(unknown);
    const struct {
        const char* name;
        const char* setting;
        std::string value;
        std::vector<std::string> said;  // empty: joined
    } cases[] = {
        {"relative object directory",
         "TUCMANAGER_OBJECT_DIR",
         "objects-here",
         {"objects-here", "TUCMANAGER_OBJECT_DIR must be an absolute path"}},
        {"relative object directory, dot first",
         "TUCMANAGER_OBJECT_DIR",
         "./objects-here",
         {"./objects-here", "must be an absolute path"}},
        {"share group number of no group",
         "TUCMANAGER_SHARE_GROUP",
         number,
         {"no group number \"" + number + "\"", "TUCMANAGER_SHARE_GROUP"}},
        {"share group number of a group", "TUCMANAGER_SHARE_GROUP", std::to_string(getgid()), {}},
    };
    // Relative paths would land here.
    char previous[4096] = {};
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(root_.c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshStoreDirs(std::string("setting-") + std::to_string(&c - cases)));
        tuc_test::SetSetting(c.setting, c.value);
        {
            StoreProbe store;
            const TUCRET_TYPE result = store.init();
            const std::string text = LastError();
            if (c.said.empty()) {
                EXPECT_EQ(TUCRET_OK, result) << text;
            } else {
                EXPECT_NE(TUCRET_OK, result);
                for (const std::string& part : c.said)
                    EXPECT_NE(std::string::npos, text.find(part)) << text;
                EXPECT_FALSE(tuc_test::FileExists(StorePath()));
                EXPECT_FALSE(tuc_test::FileExists(root_ + "/objects-here"));
            }
            store.fini();
        }
        tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
    }
    ASSERT_EQ(0, chdir(previous));
}

// A process stopped or hung inside its setup holds the setup lock (this test holds it here):
// another init waits for it no longer than its bound, TUCMANAGER_SETUP_TIMEOUT_MS (10 s
// unless set), and is refused with the holder named; a setting that is no bound is refused.
TEST_F(Placement, AHeldSetupLockRefusesInitAfterItsBoundNamingTheHolder) {
    {
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init()) << LastError();
        store.fini();
    }
    const std::string lock = objectDir_ + "/" + tuc::kMappingName + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock;
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    const std::string holder = "pid " + std::to_string(getpid());
    const std::string setting = "TUCMANAGER_SETUP_TIMEOUT_MS";
    const std::string bound = "it must be a number of milliseconds";
    const struct {
        const char* name;
        const char* value;  // of the setting; unset when null
        int waitsMs;        // at least
        std::vector<std::string> said;
    } cases[] = {
        {"the default bound", nullptr, 10000, {lock, holder, "more than 10000 ms", setting}},
        {"a bound of its own", "1500", 1500, {holder, "more than 1500 ms", "kill -CONT"}},
        {"no wait", "0", 0, {holder, "more than 0 ms"}},
        {"not a number", "soon", 0, {setting, bound}},
        {"negative", "-1", 0, {setting, bound}},
        {"longer than a day", "86400001", 0, {setting, bound}},
        {"a number and more", "10s", 0, {setting, bound}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"refused"};
        args.insert(args.end(), c.said.begin(), c.said.end());
        const auto start = std::chrono::steady_clock::now();
        const char* value = c.value;
        if (value)
            tuc_test::SetSetting(setting.c_str(), value);
        else
            tuc_test::RemoveSetting(setting.c_str());
        const pid_t child = SpawnChild("placement_init", args);
        tuc_test::RemoveSetting(setting.c_str());
        const int status = tuc_test::WaitChildFor(child, c.waitsMs + 20000);
        if (status < 0) tuc_test::KillChild(child);
        EXPECT_EQ(0, status) << (status < 0 ? "the init still waited after its bound" : "");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_GE(waited, c.waitsMs) << "refused before its bound";
    }
    // Once it is let go, an init goes through at once.
    close(fd);
    const pid_t child = SpawnChild("placement_init", {"joined"});
    const int status = tuc_test::WaitChildFor(child, 20000);
    if (status < 0) tuc_test::KillChild(child);
    EXPECT_EQ(0, status);
}

// ---- Real users ---------------------------------------------------------------------------

// Runs as user args[0] (uid) with primary group args[1] and umask args[2] (octal), then the
// child args[3] with the rest of the arguments.
TUC_CHILD(placement_as_user) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0))),
                              static_cast<gid_t>(std::stoul(args.at(1))),
                              static_cast<mode_t>(std::stoul(args.at(2), nullptr, 8))))
        return 5;
    const std::vector<std::string> rest(args.begin() + 4, args.end());
    if (args.at(3) == "draw") return tuc_child_placement_draw(rest);
    if (args.at(3) == "race") {
        // At the gate rest[0] with the others, then a first init.
        tuc_test::Gate::Wait(rest.at(0));
        return tuc_child_placement_init({"joined"});
    }
    return tuc_child_placement_init(rest);
}

std::vector<std::string> AsUser(const tuc_test::ThrowawayUser& user, const char* umask,
                                const char* child, const std::vector<std::string>& rest) {
    std::vector<std::string> args{std::to_string(user.uid()), std::to_string(user.gid()), umask,
                                  child};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A tree that the users may reach: the test's root is private to root.
class PlacementUsers : public Placement {
protected:
    void SetUp() override {
        Placement::SetUp();
        ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    }
};

// Three users of one share group, each with a umask of its own, draw on one counter: every
// file and directory the first of them makes is open to the others, and no draw is lost.
TEST_F(PlacementUsers, UsersOfTheShareGroupDrawOnOneCounterWhateverTheirUmask) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    const tuc_test::ThrowawayUser first(group.name()), second(group.name()), third(group.name());
    for (const auto* user : {&first, &second, &third})
        if (!user->made()) GTEST_SKIP() << user->why();
    // The one directory root makes for them: the share group's, which may write it.
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chown(shared.c_str(), 0, group.gid()));
    ASSERT_EQ(0, chmod(shared.c_str(), 02770));
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", shared + "/system");
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
    const struct {
        const char* name;
        const char* objects;  // TUCMANAGER_OBJECT_DIR, unset when null
    } placements[] = {
        {"objects beside the store", nullptr},
        {"objects in a directory of their own", "objects"},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE(p.name);
        const std::string system = shared + "/system-" + std::to_string(&p - placements);
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", system);
        if (p.objects)
            tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", system + "-" + p.objects);
        else
            tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        // The first user makes everything, under the tightest umask; then all draw at once.
        ASSERT_EQ(0, tuc_test::WaitChild(SpawnChild("placement_as_user",
                                                    AsUser(first, "077", "init", {"joined"}))));
        const int perUser = 5000;
        tuc_test::Gate gate;
        std::vector<pid_t> children;
        const std::pair<const tuc_test::ThrowawayUser*, const char*> drawers[] = {
            {&first, "077"}, {&second, "022"}, {&third, "002"}};
        for (const auto& d : drawers)
            children.push_back(SpawnChild(
                "placement_as_user",
                AsUser(*d.first, d.second, "draw", {std::to_string(perUser), gate.ReadEnd()})));
        gate.Open();
        for (pid_t child : children) EXPECT_EQ(0, WaitChild(child));
        StoreProbe store;
        ASSERT_EQ(TUCRET_OK, store.init()) << LastError();
        int cost = 0, start = 0, last = 0;
        store.GetCostValue(cost, start, last);
        EXPECT_EQ(3 * perUser, cost);
        store.fini();
    }
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
}

// Two users of the share group, eight processes each, all under umask 077, make the store and
// its directories at once in a directory root made for the group: none is ever refused, since
// no file or directory is seen under its name before it has its mode and group.
TEST_F(PlacementUsers, FirstInitsOfTwoUsersRacingUnderATightUmaskAreNeverRefused) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    const tuc_test::ThrowawayUser first(group.name()), second(group.name());
    for (const auto* user : {&first, &second})
        if (!user->made()) GTEST_SKIP() << user->why();
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chown(shared.c_str(), 0, group.gid()));
    ASSERT_EQ(0, chmod(shared.c_str(), 02770));
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
    constexpr int kRounds = 20, kPerUser = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Neither directory is there yet: the racers make both.
        const std::string base = shared + "/" + std::to_string(round);
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", base + "-system");
        tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", base + "-objects");
        tuc_test::Gate gate;
        std::vector<pid_t> children;
        for (int k = 0; k < kPerUser; ++k)
            for (const auto* user : {&first, &second})
                children.push_back(SpawnChild("placement_as_user",
                                              AsUser(*user, "077", "race", {gate.ReadEnd()})));
        gate.Open();
        for (pid_t child : children) {
            const int status = tuc_test::WaitChildFor(child, 30000);
            if (status < 0) tuc_test::KillChild(child);
            EXPECT_EQ(0, status) << (status < 0 ? "an init still ran after 30 s" : "refused");
        }
    }
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
}

// A directory of someone else's in the way is refused, and the failure says what is wrong and
// what to do; the place that anyone could block before (a per-user directory under /dev/shm)
// is used no more.
TEST_F(PlacementUsers, ADirectoryOfSomeoneElseInTheWayIsRefusedWithWhatToDo) {
    tuc_test::ThrowawayGroup group, otherGroup;
    if (!group.made()) GTEST_SKIP() << group.why();
    if (!otherGroup.made()) GTEST_SKIP() << otherGroup.why();
    const tuc_test::ThrowawayUser victim(group.name()), intruder;
    if (!victim.made()) GTEST_SKIP() << victim.why();
    if (!intruder.made()) GTEST_SKIP() << intruder.why();

    // Made by the intruder (or root) where the victim's objects or store would go.
    const auto planted = [&](const std::string& name, uid_t owner, gid_t group, mode_t mode) {
        const std::string path = root_ + "/" + name;
        EXPECT_EQ(0, mkdir(path.c_str(), 0700));
        EXPECT_EQ(0, chown(path.c_str(), owner, group));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    };
    const std::string own = planted("own", victim.uid(), victim.gid(), 0700);
    const std::string whose = std::to_string(intruder.uid());
    // The store's own directory, with the objects beside it unless the case names their place.
    const struct {
        const char* name;
        const char* setting;
        std::string directory;
        const char* shareGroup;
        std::vector<std::string> said;  // in the failure text
    } cases[] = {
        {"object directory of another user",
         "TUCMANAGER_OBJECT_DIR",
         planted("objects-intruder", intruder.uid(), intruder.gid(), 0755),
         nullptr,
         {"object directory (TUCMANAGER_OBJECT_DIR)", "belongs to user " + whose,
          "name a directory of your own"}},
        {"system directory of another user",
         "TUCMANAGER_SYSTEM_DIR",
         planted("system-intruder", intruder.uid(), intruder.gid(), 0755),
         nullptr,
         {"system directory (TUCMANAGER_SYSTEM_DIR)", "belongs to user " + whose}},
        {"object directory of another group",
         "TUCMANAGER_OBJECT_DIR",
         planted("objects-other-group", 0, otherGroup.gid(), 02770),
         group.name().c_str(),
         {"nor the share group", "chgrp"}},
        {"object directory that anyone may write",
         "TUCMANAGER_OBJECT_DIR",
         planted("objects-anyone", victim.uid(), group.gid(), 01777),
         nullptr,
         {"any user may write it", "chmod o-w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", own + "/system");
        tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
        tuc_test::SetSetting(c.setting, c.directory);
        // A case that names no share group has none (an empty setting), whatever the build's
        // default is; so has the last init below.
        tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", c.shareGroup ? c.shareGroup : "");
        std::vector<std::string> said{"refused", c.directory};
        said.insert(said.end(), c.said.begin(), c.said.end());
        EXPECT_EQ(0, tuc_test::WaitChild(
                         SpawnChild("placement_as_user", AsUser(victim, "022", "init", said))));
    }

    // The intruder's directory where the old default lay blocks nobody now.
    const std::string old = "/dev/shm/tucmanager-" + std::to_string(victim.uid());
    ASSERT_EQ(0, mkdir(old.c_str(), 0755));
    ASSERT_EQ(0, chown(old.c_str(), intruder.uid(), intruder.gid()));
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", own + "/system");
    tuc_test::RemoveSetting("TUCMANAGER_OBJECT_DIR");
    EXPECT_EQ(0, tuc_test::WaitChild(
                     SpawnChild("placement_as_user", AsUser(victim, "022", "init", {"joined"}))));
    rmdir(old.c_str());
}

}  // namespace
