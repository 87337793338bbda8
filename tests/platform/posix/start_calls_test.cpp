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
#include "support/store_children.h"
#include "support/test_dirs.h"

namespace {

namespace posix = tuc::platform::posix;
namespace syscall = tuc::platform::syscall;

std::map<std::string, int> gCalls;

// A replacement for the entry `K` of type `Call` that counts and passes the call on.
template <posix::sys::Call K, typename Call>
struct Counted;

template <posix::sys::Call K, typename R, typename... A>
struct Counted<K, R (*)(A...)> {
    static R Call(A... arguments) {
        const posix::SyscallEntry& entry = posix::gSyscalls[K];
        ++gCalls[entry.name];
        return reinterpret_cast<R (*)(A...)>(entry.real)(arguments...);
    }
};

struct Replacement {
    const char* name;
    syscall::Function counting;
};

// One for each call of the table, from its own list.
#define TUC_COUNTED(Name, call, Type) \
    {#call,                           \
     reinterpret_cast<syscall::Function>(&Counted<posix::sys::k##Name, posix::Name##Call>::Call)},
const Replacement kReplacements[] = {TUC_POSIX_SYSCALLS(TUC_COUNTED)};
#undef TUC_COUNTED

// Entries that are no system call: an environment lookup and the clock (the vDSO).
const std::set<std::string> kNoSystemCall = {
    "getenv",
    "clock_gettime",
};

// Counts, by name, the calls of every entry of the table for its lifetime.
class CountingTable {
public:
    CountingTable() {
        gCalls.clear();
        for (const Replacement& r : kReplacements) syscall::Override(r.name, r.counting);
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

class PlatformStartCalls : public tuc_test::IsolatedDirs {};

TEST_F(PlatformStartCalls, EveryEntryOfTheTableIsCounted) {
    std::set<std::string> counted;
    for (const Replacement& r : kReplacements) counted.insert(r.name);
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
    // The object directory is looked at through the descriptor that holds the view's
    // presence (open, fstat, then flock and, at fini, close); a making takes it exclusive
    // first, for its test.
    const Case cases[] = {
        {"another process's view live", false, Other::kProcess, 32},
        {"another object's view live", false, Other::kObject, 27},
        {"no other view", false, Other::kNone, 42},
        {"objects beside the store, another object's view live", true, Other::kObject, 26},
        {"objects beside the store, no other view", true, Other::kNone, 41},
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
