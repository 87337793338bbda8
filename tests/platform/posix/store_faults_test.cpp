// store_faults_test.cpp - CTucManagerEx::init when a chosen call of the POSIX layer fails:
// the documented result, the store file as it was, no temporary, nothing left open, and a
// later init that works; a maker stopped at a chosen call while others open the store; and a
// TryLock whose calls fail.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/syscalls.h"

#include "TucManagerEx.h"
#include "store/store_probe.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/last_error.h"
#include "syscall_faults.h"
#include "tuc_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tuc_test::Fault;

// The store file that init finds.
enum class Found { kMissing, kRecord, kWrongLength, kWhole };

std::size_t LengthOf(Found found) {
    switch (found) {
        case Found::kRecord:
            return tuc::kRecordSize;
        case Found::kWrongLength:
            return 500;
        case Found::kWhole:
            return tuc::kStoreSize;
        case Found::kMissing:
            break;
    }
    return 0;
}

class PlatformStoreFaults : public tuc_test::FaultDirs {
protected:
    // Writes the store as found; returns its bytes.
    Bytes Place(Found found) {
        if (found == Found::kMissing) return Bytes();
        const Bytes bytes = tuc_test::MarkedBytes(LengthOf(found));
        EXPECT_TRUE(tuc_test::WriteFileBytes(StorePath(), bytes));
        return bytes;
    }
};

TEST_F(PlatformStoreFaults, AFailedInitLeavesTheStoreAsItWasAndNothingOpen) {
    struct Case {
        const char* what;
        Found found;
        Fault fault;  // the path part is filled in below from `on`
        enum On { kStore, kTemporary, kObjects, kBinding } on;
        TUCRET_TYPE result;
    };
    auto fault = [](const char* call, int error = EIO, bool shortFirst = false) {
        Fault f;
        f.call = call;
        f.error = error;
        f.shortFirst = shortFirst;
        return f;
    };
    const Case cases[] = {
        // The reserved bytes appended to a bare record: cut back, reported as a failure.
        {"append, open fails", Found::kRecord, fault("open"), Case::kStore, TUCRET_OPEN_FILE},
        {"append, write fails", Found::kRecord, fault("write", ENOSPC), Case::kStore,
         TUCRET_OPEN_FILE},
        {"append, write falls short and then fails", Found::kRecord, fault("write", ENOSPC, true),
         Case::kStore, TUCRET_OPEN_FILE},
        {"append, fdatasync fails", Found::kRecord, fault("fdatasync"), Case::kStore,
         TUCRET_OPEN_FILE},
        // A file of the wrong length, replaced through a temporary.
        {"replace, making the temporary fails", Found::kWrongLength, fault("openat"),
         Case::kTemporary, TUCRET_OPEN_FILE},
        {"replace, write fails", Found::kWrongLength, fault("write", ENOSPC), Case::kTemporary,
         TUCRET_OPEN_FILE},
        {"replace, write falls short and then fails", Found::kWrongLength,
         fault("write", ENOSPC, true), Case::kTemporary, TUCRET_OPEN_FILE},
        {"replace, fsync fails", Found::kWrongLength, fault("fsync"), Case::kTemporary,
         TUCRET_OPEN_FILE},
        {"replace, rename fails", Found::kWrongLength, fault("renameat"), Case::kStore,
         TUCRET_OPEN_FILE},
        // No store yet: the new one is made the same way.
        {"new, fsync fails", Found::kMissing, fault("fsync"), Case::kTemporary, TUCRET_OPEN_FILE},
        {"new, rename fails", Found::kMissing, fault("renameat"), Case::kStore, TUCRET_OPEN_FILE},
        // A whole store, opened and mapped.
        {"open of the store fails every time", Found::kWhole, fault("open", EACCES), Case::kStore,
         TUCRET_OPEN_FILE},
        {"setup guard, flock fails", Found::kWhole, fault("flock", ENOLCK), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        {"registration, ftruncate fails", Found::kWhole, fault("ftruncate"), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        {"registration, pwrite fails", Found::kWhole, fault("pwrite", ENOSPC), Case::kObjects,
         TUCRET_CREATE_MAPPING},
        // The store's binding to the object directory, beside it.
        {"binding, open fails", Found::kWhole, fault("open", EACCES), Case::kBinding,
         TUCRET_CREATE_MAPPING},
        {"binding, pwrite fails", Found::kWhole, fault("pwrite", ENOSPC), Case::kBinding,
         TUCRET_CREATE_MAPPING},
        {"binding, flock fails", Found::kWhole, fault("flock", ENOLCK), Case::kBinding,
         TUCRET_CREATE_MAPPING},
        {"view, mmap fails", Found::kWhole, fault("mmap", ENOMEM), Case::kStore, TUCRET_MAP_VIEW},
    };
    const std::string bindingName = "wevtucinfo.objects";
    const std::string binding = system_ + "/" + bindingName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        const Bytes before = Place(c.found);

        CTucManagerEx store;  // its mutex is made before anything fails
        tuc_test::SyscallFaults faults;
        Fault planned = c.fault;
        planned.path = c.on == Case::kStore       ? store_
                       : c.on == Case::kTemporary ? storeTemporary_
                       : c.on == Case::kBinding   ? binding
                                                  : objects_;
        const int descriptors = tuc_test::OpenDescriptorCount();
        faults.Arm(planned);
        EXPECT_EQ(c.result, store.init());
        faults.Disarm();
        EXPECT_LT(0, faults.failed()) << "the planned call was never made";

        if (c.found == Found::kMissing) {
            EXPECT_FALSE(tuc_test::FileExists(StorePath()));
            EXPECT_EQ(std::vector<std::string>(), tuc_test::DirectoryNames(system_));
        } else {
            EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
            // The binding file may stay, as the lock files of the object directory do.
            std::vector<std::string> names = tuc_test::DirectoryNames(system_);
            names.erase(std::remove(names.begin(), names.end(), bindingName), names.end());
            EXPECT_EQ(std::vector<std::string>{tuc::kStoreFileName}, names);
        }
        EXPECT_EQ(descriptors, tuc_test::OpenDescriptorCount());
        EXPECT_FALSE(tuc_test::IsMapped(store_));
        int state = -1;
        EXPECT_EQ(TUCRET_NOT_INITIALISED, store.GetCountState(state));

        // A failure may be retried.
        EXPECT_EQ(TUCRET_OK, store.init());
        EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
        store.fini();
    }
}

// linkat failing with gLinkError for the names of replaced store files' copies.
int gLinkError = 0;
int FailLinkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    namespace syscall = tuc::platform::syscall;
    if (std::strstr(to, ".replaced-")) {
        errno = gLinkError;
        return -1;
    }
    return reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
        syscall::Real("linkat"))(fromDirectory, from, toDirectory, to, flags);
}

// A store file that is replaced is set aside first, by a second name, or moved where the file
// system has none; when either way fails, or the new store cannot be written after it, the
// store is as it was and no copy is left.
TEST_F(PlatformStoreFaults, AReplacedStoreIsSetAsideOrLeftAsItWas) {
    struct Case {
        const char* what;
        int linkError;    // of linkat to the copy's name; 0: it works
        bool writeFails;  // the new store's temporary cannot be written
        TUCRET_TYPE result;
    };
    const Case cases[] = {
        {"a second name", 0, false, TUCRET_OK},
        {"no second names on this file system: moved", EPERM, false, TUCRET_OK},
        {"moved, and the new store not written: moved back", EPERM, true, TUCRET_OPEN_FILE},
        {"a second name, and the new store not written", 0, true, TUCRET_OPEN_FILE},
        {"no copy can be made", EIO, false, TUCRET_OPEN_FILE},
    };
    const std::string copy = StorePath() + ".replaced-1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        const Bytes before = Place(Found::kWrongLength);
        CTucManagerEx store;
        tuc_test::SyscallFaults faults;
        if (c.linkError) {
            // In place of the faults' own linkat, so that a write can fail as well.
            gLinkError = c.linkError;
            tuc::platform::syscall::Override(
                "linkat", reinterpret_cast<tuc::platform::syscall::Function>(&FailLinkat));
        }
        if (c.writeFails) {
            Fault write;
            write.call = "write";
            write.path = storeTemporary_;
            write.error = ENOSPC;
            faults.Arm(write);
        }
        EXPECT_EQ(c.result, store.init());
        faults.Disarm();
        if (c.result == TUCRET_OK) {
            EXPECT_EQ(before, tuc_test::ReadFileBytes(copy));
            EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
        } else {
            EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
            EXPECT_FALSE(tuc_test::FileExists(copy));
            EXPECT_FALSE(tuc_test::FileExists(copy + ".txt"));
        }
        store.fini();
    }
}

// The mutex is made again by init when the constructor could not make it; when init cannot
// either, it refuses and maps nothing.
TEST_F(PlatformStoreFaults, InitRefusesWhenTheMutexCannotBeMade) {
    const Bytes before = Place(Found::kWhole);
    tuc_test::SyscallFaults faults;
    Fault planned;
    planned.call = "link";
    planned.path = objects_;
    planned.error = EACCES;
    faults.Arm(planned);
    CTucManagerEx store;
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    faults.Disarm();
    EXPECT_LT(0, faults.failed());
    EXPECT_FALSE(tuc_test::IsMapped(store_));
    EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
    int state = -1;
    EXPECT_EQ(TUCRET_NOT_INITIALISED, store.GetCountState(state));
    EXPECT_EQ(TUCRET_OK, store.init());
    store.fini();
}

// What tuc_last_error says after a failed init: the step, the path as the library named it,
// and the system's own text for the error.
TEST_F(PlatformStoreFaults, AFailedInitSaysWhichStepOnWhichPathAndWhy) {
    const std::string mutexFile = objectDir_ + "/WEV_TUC_MANAGER_MUTEX_";
    const std::string guardFile = objectDir_ + "/" + tuc::kMappingName + ".lock";
    struct Case {
        const char* call;
        int error;
        Found found;
        std::string where;  // the fault matches calls on paths that hold this
        TUCRET_TYPE result;
        std::string text;         // how the recorded text starts: the step and the path
        bool shortFirst = false;  // the first failure writes half and reports no error
    };
    const std::string binding = system_ + "/wevtucinfo.objects";
    const std::string registration = objects_ + "/" + tuc::kMappingName;
    const Case cases[] = {
        {"open", EACCES, Found::kWhole, store_, TUCRET_OPEN_FILE,
         "opening the store file " + StorePath()},
        {"renameat", EIO, Found::kWrongLength, store_, TUCRET_OPEN_FILE,
         "putting the new file in place of " + StorePath()},
        {"mmap", ENOMEM, Found::kWhole, store_, TUCRET_MAP_VIEW, "mapping the record"},
        // The first flock on the new mutex is its temporary's liveness mark.
        {"flock", ENOLCK, Found::kWhole, "WEV_TUC_MANAGER_MUTEX_", TUCRET_CREATE_MUTEX,
         "marking a temporary file live " + objects_ + "/.WEV_TUC_MANAGER_MUTEX_."},
        {"flock", ENOLCK, Found::kWhole, objects_ + "/" + tuc::kMappingName + ".lock",
         TUCRET_CREATE_MAPPING, "taking the setup lock " + guardFile},
        {"link", EACCES, Found::kWhole, objects_, TUCRET_CREATE_MUTEX,
         "making the mutex file " + mutexFile},
        // A full disk: the 4120-byte files fall short first, then fail with no space; the
        // short write is no space either, never an errno left from before.
        {"pwrite", ENOSPC, Found::kWhole, binding, TUCRET_CREATE_MAPPING,
         "binding the store to the object directory " + binding, true},
        {"pwrite", ENOSPC, Found::kWhole, registration, TUCRET_CREATE_MAPPING,
         "writing the mapping's registration " + registration, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " on " + c.where);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        Place(c.found);
        tuc_test::SyscallFaults faults;
        Fault planned;
        planned.call = c.call;
        planned.path = c.where;
        planned.error = c.error;
        planned.shortFirst = c.shortFirst;
        faults.Arm(planned);
        CTucManagerEx store;
        EXPECT_EQ(c.result, store.init());
        faults.Disarm();
        char text[1024] = {};
        const int n = tuc_last_error(text, sizeof text);
        // The text names the step and the path (a temporary's only by its start) and ends with
        // the reason.
        const std::string got(text), reason = std::string(": ") + std::strerror(c.error);
        EXPECT_EQ(0u, got.rfind(c.text, 0)) << got;
        EXPECT_TRUE(got.size() > reason.size() &&
                    got.compare(got.size() - reason.size(), reason.size(), reason) == 0)
            << got;
        EXPECT_EQ(static_cast<int>(std::strlen(text)), n);
        store.fini();
    }
}

TEST_F(PlatformStoreFaults, OpeningTheStoreIsTriedTenTimes) {
    struct Case {
        int failures;
        TUCRET_TYPE result;
        int attempts;
    };
    // The first open is the look at its length, which keeps the file for the mapping when it
    // opens; when it fails, the store's own open is tried ten times.
    const Case cases[] = {{1, TUCRET_OK, 2},
                          {9, TUCRET_OK, 10},
                          {10, TUCRET_OK, 11},
                          {11, TUCRET_OPEN_FILE, 11},
                          {12, TUCRET_OPEN_FILE, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures");
        tuc_test::RemoveTree(objectDir_);
        const Bytes before = Place(Found::kWhole);
        CTucManagerEx store;
        tuc_test::SyscallFaults faults;
        Fault planned;
        planned.call = "open";
        planned.path = store_;
        planned.count = c.failures;
        planned.error = EACCES;
        faults.Arm(planned);
        EXPECT_EQ(c.result, store.init());
        EXPECT_EQ(c.attempts, faults.matched());
        faults.Disarm();
        EXPECT_EQ(before, tuc_test::ReadFileBytes(StorePath()));
        store.fini();
    }
}

}  // namespace

namespace {

// ---- A maker stopped at a chosen call ---------------------------------------------------------

// Where the maker stops: at the blocking shared flock on the mapping's registration, which is
// the moment its mapping becomes live (published) for processes that join without the set-up
// lock; the write end of a Signal to notify first.
std::string gStopNotify;

int StopAtPublishing(int fd, int operation) {
    namespace syscall = tuc::platform::syscall;
    const int result = reinterpret_cast<int (*)(int, int)>(syscall::Real("flock"))(fd, operation);
    if (result != 0 || operation != LOCK_SH || gStopNotify.empty()) return result;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const std::string name = std::string("/") + tuc::kMappingName;
    if (n <= static_cast<ssize_t>(name.size())) return result;
    target[n] = '\0';
    if (std::string(target).compare(n - name.size(), name.size(), name) != 0) return result;
    tuc_test::Signal::Notify(gStopNotify);
    gStopNotify.clear();
    raise(SIGSTOP);  // until the test sends SIGCONT
    return result;
}

// Opens the store and draws 1: 0, or 2 when `who`'s open is refused, saying why.
int OpenAndDraw(const char* who) {
    StoreProbe store;
    const TUCRET_TYPE opened = store.init();
    if (opened != TUCRET_OK) {
        std::fprintf(stderr, "%s init refused (%d): %s\n", who, static_cast<int>(opened),
                     tuc_test::LastError().c_str());
        return 2;
    }
    store.Lock();
    store.DecreaseValue(1);
    store.Unlock();
    store.fini();
    return 0;
}

// Opens the store (making its mapping), stopping once at publishing it (args[0] is notified);
// then draws 1.
TUC_CHILD(maker_stopped_at_publishing) {
    namespace syscall = tuc::platform::syscall;
    signal(SIGCONT, SIG_DFL);
    gStopNotify = args.at(0);
    syscall::Override("flock", reinterpret_cast<syscall::Function>(&StopAtPublishing));
    return OpenAndDraw("the maker's");
}

// Holds a shared flock on the file args[0] (made when missing) and notifies args[1]: a joiner
// stopped by the scheduler just after it took its shared lock on the store's binding.
TUC_CHILD(hold_shared_flock) {
    const int fd = open(args.at(0).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) return 2;
    tuc_test::Signal::Notify(args.at(1));
    tuc_test::WaitForever();
}

TUC_CHILD(open_and_draw) {
    static_cast<void>(args);
    return OpenAndDraw("a joiner's");
}

// Whether the process `pid` is stopped, within a few seconds.
bool WaitStopped(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T')
            return true;
        usleep(10000);
    }
    return false;
}

// Processes that open the store while its maker has published the mapping and not gone on
// (stopped there, with a joiner of that moment holding the binding shared) find everything a
// joiner reads whole: each of them joins, none is refused, and all count on one record. The
// maker once published before it bound the store, so those joiners held an empty binding and
// every one of them gave up.
TEST_F(PlatformStoreFaults, OpensWhileTheMakerIsStoppedAtPublishingAllJoinOneRecord) {
    constexpr int kJoiners = 6;
    const struct {
        const char* name;
        std::size_t length;
        bool none;  // no file at all
    } starts[] = {{"no file", 0, true}, {"record only", 148, false}, {"wrong length", 5, false}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        tuc_test::RemoveTree(systemDir_);
        tuc_test::RemoveTree(objectDir_);
        ASSERT_EQ(0, mkdir(systemDir_.c_str(), 0700));
        if (!start.none) {
            ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), Bytes(start.length)));
        }
        tuc_test::Signal published;
        const pid_t maker =
            tuc_test::SpawnChild("maker_stopped_at_publishing", {published.WriteEnd()});
        ASSERT_TRUE(published.Wait(30000)) << "the maker never published its mapping";
        ASSERT_TRUE(WaitStopped(maker));
        tuc_test::Signal holding;
        const pid_t holder = tuc_test::SpawnChild(
            "hold_shared_flock", {systemDir_ + "/wevtucinfo.objects", holding.WriteEnd()});
        ASSERT_TRUE(holding.Wait(30000));
        std::vector<pid_t> joiners;
        for (int k = 0; k < kJoiners; ++k) joiners.push_back(tuc_test::SpawnChild("open_and_draw"));
        for (pid_t joiner : joiners)
            EXPECT_EQ(0, tuc_test::WaitChildFor(joiner, 30000)) << "a joiner was refused or hung";
        tuc_test::KillChild(holder);
        kill(maker, SIGCONT);
        EXPECT_EQ(0, tuc_test::WaitChild(maker));
        const Bytes bytes = tuc_test::ReadFileBytes(StorePath());
        ASSERT_EQ(tuc::kStoreSize, bytes.size());
        TUC_INFO record;
        std::memcpy(&record, bytes.data(), sizeof record);
        EXPECT_EQ(kJoiners + 1, record.nTotalCost);
    }
}

int FailClock(clockid_t, struct timespec*) {
    errno = EINVAL;
    return -1;
}

long FailFutex(std::uint32_t*, int, std::uint32_t, const struct timespec*) {
    errno = ENOSYS;
    return -1;
}

// A TryLock whose clock or wait fails reports 0 and holds nothing: another thread gets the
// mutex at once afterwards. The wait is tried on a mutex that another thread holds.
TEST_F(PlatformStoreFaults, AFailedTryLockHoldsNothing) {
    namespace syscall = tuc::platform::syscall;
    struct Fault {
        const char* call;
        syscall::Function replacement;
        bool held;  // another thread holds the mutex meanwhile
    };
    const Fault faults[] = {
        {"clock_gettime", reinterpret_cast<syscall::Function>(&FailClock), false},
        {"futex", reinterpret_cast<syscall::Function>(&FailFutex), true},
    };
    CTucManagerEx store;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.call);
        std::atomic<int> step{0};  // 1: the holder holds it; 2: let it go
        std::thread holder;
        if (fault.held) {
            holder = std::thread([&step] {
                CTucManagerEx mine;
                mine.Lock();
                step = 1;
                while (step.load() != 2) std::this_thread::yield();
                mine.Unlock();
                mine.fini();
            });
            while (step.load() != 1) std::this_thread::yield();
        }
        ASSERT_TRUE(syscall::Override(fault.call, fault.replacement));
        EXPECT_EQ(0, store.TryLock(1000));
        syscall::RestoreAll();
        if (holder.joinable()) {
            step = 2;
            holder.join();
        }
        int other = -1;
        std::thread([&other] {
            CTucManagerEx mine;
            other = mine.TryLock(0);
            if (other == 1) mine.Unlock();
            mine.fini();
        }).join();
        EXPECT_EQ(1, other) << "the failed TryLock left the mutex held";
    }
    store.fini();
}

}  // namespace

// ---- The directory checked is the directory used ------------------------------------------

namespace swap {

std::string gDirectory;  // the object directory to exchange, once, as its registration opens
bool gSwapped = false;

bool IsRegistration(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return std::strcmp(slash ? slash + 1 : name, tuc::kMappingName) == 0;
}

// Puts an empty directory in the place of the object directory, the checked one moved aside.
void SwapOnce(const char* name) {
    if (gSwapped || !IsRegistration(name)) return;
    gSwapped = true;
    const std::string aside = gDirectory + ".checked";
    if (rename(gDirectory.c_str(), aside.c_str()) != 0 || mkdir(gDirectory.c_str(), 0700) != 0)
        std::perror("exchanging the object directory");
}

int Open(const char* path, int flags, mode_t mode) {
    SwapOnce(path);
    return reinterpret_cast<int (*)(const char*, int, mode_t)>(
        tuc::platform::syscall::Real("open"))(path, flags, mode);
}

int Openat(int directory, const char* name, int flags, mode_t mode) {
    SwapOnce(name);
    return reinterpret_cast<int (*)(int, const char*, int, mode_t)>(
        tuc::platform::syscall::Real("openat"))(directory, name, flags, mode);
}

}  // namespace swap

// The object directory exchanged for another between its check and the open of the files in
// it (the registration, the set-up lock): the opening goes on in the directory that it
// checked, through the descriptor it checked it by, and joins the live store there.
TEST_F(PlatformStoreFaults, AnObjectDirectoryExchangedAfterItsCheckIsNeverUsed) {
    StoreProbe live;  // the store's view live in the object directory
    ASSERT_EQ(TUCRET_OK, live.init()) << tuc_test::LastError();
    live.Lock();
    ASSERT_EQ(TUCRET_OK, live.SetCenterValue(777, 42));
    live.Unlock();
    {
        CTucManagerEx late;  // its lock opened before the exchange
        swap::gDirectory = objectDir_;
        swap::gSwapped = false;
        namespace syscall = tuc::platform::syscall;
        ASSERT_TRUE(syscall::Override("open", reinterpret_cast<syscall::Function>(&swap::Open)));
        ASSERT_TRUE(
            syscall::Override("openat", reinterpret_cast<syscall::Function>(&swap::Openat)));
        const TUCRET_TYPE result = late.init();
        syscall::RestoreAll();
        ASSERT_TRUE(swap::gSwapped) << "the registration was never opened";
        EXPECT_EQ(TUCRET_OK, result) << tuc_test::LastError();
        int value = 0, id = 0, set = 0;
        late.Lock();
        EXPECT_EQ(TUCRET_OK, late.GetCenterValue(value, id, set));
        late.Unlock();
        EXPECT_EQ(42, id) << "not the live store's record";
        EXPECT_EQ(0, tuc_test::DirectoryNames(objectDir_).size())
            << "the opening made files in the directory put in the checked one's place";
        late.fini();
    }
    live.fini();
    tuc_test::RemoveTree(objectDir_ + ".checked");
}
