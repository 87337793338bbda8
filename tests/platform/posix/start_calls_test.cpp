// start_calls_test.cpp - how many system calls a start makes: construct, init and fini of a
// counter on an existing store, counted at the library's own system-call table, with every
// entry of it replaced by a counting one. The bounds hold what the start has come down to, so
// that a repeated check or a second open of a file shows here as a failure.
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "platform/posix/syscalls.h"
#include "platform/syscalls.h"
#include "support/child_process.h"
#include "support/test_dirs.h"

namespace {

namespace posix = tuc::platform::posix;
namespace syscall = tuc::platform::syscall;

std::map<std::string, int> gCalls;

// A replacement for the entry `E` of type `Call` that counts and passes the call on.
template <posix::SyscallEntry* E, typename Call>
struct Counted;

template <posix::SyscallEntry* E, typename R, typename... A>
struct Counted<E, R (*)(A...)> {
    static R Call(A... arguments) {
        ++gCalls[E->name];
        return reinterpret_cast<R (*)(A...)>(E->real)(arguments...);
    }
};

struct Replacement {
    posix::SyscallEntry* entry;
    syscall::Function counting;
};

#define TUC_COUNTED(entry, type)                                                            \
    Replacement {                                                                           \
        &posix::entry,                                                                      \
            reinterpret_cast<syscall::Function>(&Counted<&posix::entry, posix::type>::Call) \
    }

const Replacement kReplacements[] = {
    TUC_COUNTED(gOpen, OpenCall),
    TUC_COUNTED(gOpenat, OpenatCall),
    TUC_COUNTED(gClose, CloseCall),
    TUC_COUNTED(gRead, ReadCall),
    TUC_COUNTED(gWrite, WriteCall),
    TUC_COUNTED(gPread, PreadCall),
    TUC_COUNTED(gPwrite, PwriteCall),
    TUC_COUNTED(gLseek, LseekCall),
    TUC_COUNTED(gFsync, FsyncCall),
    TUC_COUNTED(gFdatasync, FdatasyncCall),
    TUC_COUNTED(gFtruncate, FtruncateCall),
    TUC_COUNTED(gFallocate, FallocateCall),
    TUC_COUNTED(gFstat, FstatCall),
    TUC_COUNTED(gStat, StatCall),
    TUC_COUNTED(gLstat, LstatCall),
    TUC_COUNTED(gFstatat, FstatatCall),
    TUC_COUNTED(gFcntl, FcntlCall),
    TUC_COUNTED(gFlock, FlockCall),
    TUC_COUNTED(gFchmod, FchmodCall),
    TUC_COUNTED(gFchown, FchownCall),
    TUC_COUNTED(gMkstemp, MkstempCall),
    TUC_COUNTED(gRename, RenameCall),
    TUC_COUNTED(gRenameat, RenameatCall),
    TUC_COUNTED(gLink, LinkCall),
    TUC_COUNTED(gLinkat, LinkatCall),
    TUC_COUNTED(gUnlink, UnlinkCall),
    TUC_COUNTED(gUnlinkat, UnlinkatCall),
    TUC_COUNTED(gMkdir, MkdirCall),
    TUC_COUNTED(gMkdtemp, MkdtempCall),
    TUC_COUNTED(gRenameat2, Renameat2Call),
    TUC_COUNTED(gRmdir, RmdirCall),
    TUC_COUNTED(gOpendir, OpendirCall),
    TUC_COUNTED(gFdopendir, FdopendirCall),
    TUC_COUNTED(gReaddir, ReaddirCall),
    TUC_COUNTED(gClosedir, ClosedirCall),
    TUC_COUNTED(gReadlink, ReadlinkCall),
    TUC_COUNTED(gReadlinkat, ReadlinkatCall),
    TUC_COUNTED(gRealpath, RealpathCall),
    TUC_COUNTED(gMmap, MmapCall),
    TUC_COUNTED(gMunmap, MunmapCall),
    TUC_COUNTED(gGeteuid, GeteuidCall),
    TUC_COUNTED(gGetgrnam_r, Getgrnam_rCall),
    TUC_COUNTED(gGetgrgid_r, Getgrgid_rCall),
    TUC_COUNTED(gGetenv, GetenvCall),
    TUC_COUNTED(gMutexattrInit, MutexattrInitCall),
    TUC_COUNTED(gMutexattrSetpshared, MutexattrSetpsharedCall),
    TUC_COUNTED(gMutexattrSettype, MutexattrSettypeCall),
    TUC_COUNTED(gMutexattrSetrobust, MutexattrSetrobustCall),
    TUC_COUNTED(gMutexattrDestroy, MutexattrDestroyCall),
    TUC_COUNTED(gMutexInit, MutexInitCall),
    TUC_COUNTED(gMutexTrylock, MutexTrylockCall),
    TUC_COUNTED(gMutexUnlock, MutexUnlockCall),
    TUC_COUNTED(gMutexTimedlock, MutexTimedlockCall),
    TUC_COUNTED(gMutexConsistent, MutexConsistentCall),
    TUC_COUNTED(gClockGettime, ClockGettimeCall),
    TUC_COUNTED(gNanosleep, NanosleepCall),
};

#undef TUC_COUNTED

// Entries that are no system call: an environment lookup, the mutex's own user-space calls (an
// unowned robust mutex is tried and released without the kernel) and the clock (the vDSO).
const std::set<std::string> kNoSystemCall = {
    "getenv",
    "pthread_mutexattr_init",
    "pthread_mutexattr_setpshared",
    "pthread_mutexattr_settype",
    "pthread_mutexattr_setrobust",
    "pthread_mutexattr_destroy",
    "pthread_mutex_init",
    "pthread_mutex_trylock",
    "pthread_mutex_unlock",
    "pthread_mutex_timedlock",
    "pthread_mutex_consistent",
    "clock_gettime",
};

// Counts, by name, the calls of every entry of the table for its lifetime.
class CountingTable {
public:
    CountingTable() {
        gCalls.clear();
        for (const Replacement& r : kReplacements) syscall::Override(r.entry->name, r.counting);
    }
    ~CountingTable() { syscall::RestoreAll(); }
    CountingTable(const CountingTable&) = delete;
    CountingTable& operator=(const CountingTable&) = delete;

    int SystemCalls() const {
        int total = 0;
        for (const auto& call : gCalls)
            if (!kNoSystemCall.count(call.first)) total += call.second;
        return total;
    }
    std::string Listing() const {
        std::string text;
        for (const auto& call : gCalls)
            text += call.first + " " + std::to_string(call.second) + "\n";
        return text;
    }
};

// A counter constructed, initialised and released, under the counting table.
int StartCalls(std::string* listing) {
    CountingTable table;
    {
        CTucManagerEx counter;
        EXPECT_EQ(TUCRET_OK, counter.init());
        counter.fini();
    }
    *listing = table.Listing();
    return table.SystemCalls();
}

// Holds the store initialised until its parent closes the gate.
TUC_CHILD(hold_view) {
    CTucManagerEx counter;
    if (counter.init() != TUCRET_OK) return 1;
    tuc_test::Signal::Notify(args.at(0));
    tuc_test::Gate::Wait(args.at(1));
    counter.fini();
    return 0;
}

class PlatformStartCalls : public tuc_test::IsolatedDirs {};

TEST_F(PlatformStartCalls, EveryEntryOfTheTableIsCounted) {
    std::set<std::string> counted;
    for (const Replacement& r : kReplacements) counted.insert(r.entry->name);
    std::set<std::string> table;
    for (const char* name = syscall::Next(nullptr); name; name = syscall::Next(name))
        table.insert(name);
    EXPECT_EQ(table, counted);
}

TEST_F(PlatformStartCalls, AStartOnAnExistingStoreStaysWithinItsCalls) {
    enum class Other { kNone, kObject, kProcess };
    struct Case {
        const char* what;
        bool objectsBesideTheStore;  // TUCMANAGER_OBJECT_DIR unset
        Other other;
        int most;
    };
    const Case cases[] = {
        {"another process's view live", false, Other::kProcess, 29},
        {"another object's view live", false, Other::kObject, 25},
        {"no other view", false, Other::kNone, 38},
        {"objects beside the store, another object's view live", true, Other::kObject, 25},
        {"objects beside the store, no other view", true, Other::kNone, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(FreshStoreDirs(std::string("start") + std::to_string(&c - cases)));
        const std::string objects = std::getenv("TUCMANAGER_OBJECT_DIR");
        if (c.objectsBesideTheStore) {
            ASSERT_EQ(0, unsetenv("TUCMANAGER_OBJECT_DIR"));
        }
        {
            CTucManagerEx first;  // the store and its named objects exist before the start
            ASSERT_EQ(TUCRET_OK, first.init());
            first.fini();
        }
        std::unique_ptr<CTucManagerEx> other;  // constructed, it would hold the mutex too
        tuc_test::Signal ready;
        tuc_test::Gate done;
        pid_t child = -1;
        if (c.other == Other::kObject) {
            other.reset(new CTucManagerEx);
            ASSERT_EQ(TUCRET_OK, other->init());
        }
        if (c.other == Other::kProcess) {
            child = tuc_test::SpawnChild("hold_view", {ready.WriteEnd(), done.ReadEnd()});
            ASSERT_GT(child, 0);
            ASSERT_TRUE(ready.Wait(60000));
        }
        std::string listing;
        const int calls = StartCalls(&listing);
        EXPECT_LE(calls, c.most) << listing;
        if (other) other->fini();
        if (child > 0) {
            done.Open();
            EXPECT_EQ(0, tuc_test::WaitChild(child));
        }
        setenv("TUCMANAGER_OBJECT_DIR", objects.c_str(), 1);
    }
}

}  // namespace
