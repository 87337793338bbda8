// first_draw_cut_test.cpp - the real DecreaseValue cut short at each store of the first draw
// of a period, and what a fresh process finds: the ledger holds, and a counting state never
// stands without its stamps.
//
// The child write-protects the record's page just before the draw. Each store then faults:
// the SIGSEGV handler counts it, and at the chosen one ends the process before it lands;
// before that one it lets the store through (the page writable, the trap flag set), and the
// SIGTRAP that follows the one instruction protects the page again. This needs the x86 trap
// flag, so it runs on x86-64 and i386 Linux only.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soak/ledger.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/test_dirs.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define TUC_CAN_TRAP_STORES 1
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace {

constexpr int kCutExit = 42;  // the child ended itself at the chosen store
constexpr std::int32_t kCenter = 500;
constexpr std::int32_t kCost = 20;

#ifdef TUC_CAN_TRAP_STORES
constexpr unsigned long kTrapFlag = 0x100;  // EFLAGS.TF

void* gPage = nullptr;
long gPageSize = 0;
volatile sig_atomic_t gStores = 0;
volatile sig_atomic_t gCutAt = 0;

void OnStore(int, siginfo_t* info, void* context) {
    char* address = static_cast<char*>(info->si_addr);
    char* page = static_cast<char*>(gPage);
    if (address < page || address >= page + gPageSize) _exit(3);  // a real fault
    if (++gStores == gCutAt) _exit(kCutExit);
    mprotect(gPage, static_cast<std::size_t>(gPageSize), PROT_READ | PROT_WRITE);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void AfterStore(int, siginfo_t*, void* context) {
    mprotect(gPage, static_cast<std::size_t>(gPageSize), PROT_READ);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
}

bool Handle(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(signal, &action, nullptr) == 0;
}
#endif

// cut_first_draw N: draws kCost as the first draw of a period and ends itself at the draw's
// Nth store. Exit codes: 0 the draw finished, kCutExit cut, 2 setup failed, 3 another fault.
TUC_CHILD(cut_first_draw) {
#ifdef TUC_CAN_TRAP_STORES
    gCutAt = std::stoi(args.at(0));
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    gPageSize = sysconf(_SC_PAGESIZE);
    gPage = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(store.info()) &
                                    ~static_cast<std::uintptr_t>(gPageSize - 1));
    if (!Handle(SIGSEGV, OnStore) || !Handle(SIGTRAP, AfterStore)) return 2;
    if (mprotect(gPage, static_cast<std::size_t>(gPageSize), PROT_READ) != 0) return 2;
    const int drawn = store.DecreaseValue(kCost);
    mprotect(gPage, static_cast<std::size_t>(gPageSize), PROT_READ | PROT_WRITE);
    store.Unlock();
    store.fini();
    return drawn == TUCRET_OK ? 0 : 2;
#else
    (void)args;
    return 2;
#endif
}

class FirstDrawCut : public tuc_test::IsolatedDirs {
protected:
    // The record as the store file holds it, with no process holding the store.
    TUC_INFO StoredRecord() {
        TUC_INFO record = {};
        const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(StorePath());
        EXPECT_EQ(tuc::kStoreSize, bytes.size());
        if (bytes.size() >= sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
        return record;
    }

    static std::string Faults(const std::vector<std::string>& faults) {
        std::string all;
        for (const std::string& fault : faults) all += "\n  " + fault;
        return all;
    }
};

TEST_F(FirstDrawCut, AtEachStoreLeavesARecordTheLedgerAndTheNextDrawAccept) {
#ifndef TUC_CAN_TRAP_STORES
    GTEST_SKIP() << "stores are trapped with the x86 trap flag: x86-64 or i386 Linux only";
#else
    int cuts = 0;
    bool finished = false;
    for (int n = 1; n <= 64 && !finished && !HasFailure(); ++n) {
        SCOPED_TRACE("ended at store " + std::to_string(n) + " of the first draw");
        ASSERT_TRUE(FreshStoreDirs("cut" + std::to_string(n)));
        {
            CTucManagerEx host;
            ASSERT_EQ(TUCRET_OK, host.init());
            host.Lock();
            ASSERT_EQ(TUCRET_OK, host.SetCenterValue(kCenter, 1));
            host.Unlock();
            host.fini();
        }
        const pid_t child = tuc_test::SpawnChild("cut_first_draw", {std::to_string(n)});
        ASSERT_GT(child, 0);
        const int code = tuc_test::WaitChildFor(child, 30000);
        if (code < 0) tuc_test::KillChild(child);
        ASSERT_TRUE(code == kCutExit || code == 0) << "the child exited with " << code;
        finished = code == 0;
        cuts += !finished;

        soak::Run run;
        run.journal = {soak::MakeDraw(1, 0, 0, kCost)};
        run.costOf = {{1, kCost}};
        run.center = kCenter;
        run.record = StoredRecord();
        if (finished) {
            run.acks = {soak::MakeAck(1, 0)};
            run.ended = {1};
        } else {
            run.killed = {1};
        }
        const soak::Verdict verdict = soak::CheckLedger(run);
        EXPECT_TRUE(verdict.faults.empty()) << Faults(verdict.faults);

        // The next draw counts on from what the cut one left.
        CTucManagerEx next;
        ASSERT_EQ(TUCRET_OK, next.init());
        next.Lock();
        EXPECT_EQ(TUCRET_OK, next.DecreaseValue(5));
        next.Unlock();
        next.fini();
        const TUC_INFO after = StoredRecord();
        EXPECT_TRUE(soak::CheckRecord(after).empty()) << Faults(soak::CheckRecord(after));
        EXPECT_EQ(tuc::TUC_STATE_COUNTING, after.nState);
        EXPECT_EQ(run.record.nTotalCost + 5, after.nTotalCost);
        EXPECT_EQ(kCenter - after.nTotalCost, after.nRemainValue);
    }
    EXPECT_TRUE(finished) << "no child finished its draw";
    EXPECT_GT(cuts, 1) << "the trap saw too few stores of the draw";
#endif
}

}  // namespace
