// store_lock_faults_test.cpp - the store's lock on Windows when the range that meets every
// session, or the session's mutex, fails: made through the system-call table.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "store/store_probe.h"
#include "support/last_error.h"
#include "syscall_faults.h"

namespace {

namespace call = tuc_test::call;
using tuc_test::Fault;

class Win32StoreLockFaults : public tuc_test::SyscallFaultTest {
protected:
    // Another thread's TryLock(0) on an object of its own: 1 when the lock was free.
    static int OtherThreadTries() {
        int got = -1;
        std::thread([&got] {
            StoreProbe mine;
            got = mine.TryLock(0);
            if (got == 1) mine.Unlock();
            mine.fini();
        }).join();
        return got;
    }
};

// A range that another process holds (the system says so) keeps the lock from a TryLock, which
// then holds nothing, not even the session's mutex; a range that cannot be taken for any other
// reason leaves the mutex to guard alone, and is given back with it.
TEST_F(Win32StoreLockFaults, ARangeThatCannotBeTakenLeavesNothingHeld) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const struct {
        const char* what;
        DWORD error;
        int got;  // the TryLock's result
    } cases[] = {
        {"held by another process", ERROR_LOCK_VIOLATION, 0},
        {"refused", ERROR_ACCESS_DENIED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fault<call::LockFileEx>::Fail(FALSE, c.error);
        EXPECT_EQ(c.got, store.TryLock(150));
        if (c.got == 1) {
            EXPECT_EQ(0, OtherThreadTries()) << "the mutex guards alone";
            store.Unlock();
        }
        tuc_test::ResetFaults();
        EXPECT_EQ(1, OtherThreadTries()) << "something stayed held";
    }
    store.fini();
}

// A failed wait for the session's mutex holds nothing; the next lock works.
TEST_F(Win32StoreLockFaults, AFailedWaitForTheMutexHoldsNothing) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    Fault<call::WaitForSingleObject>::Fail(WAIT_FAILED, ERROR_INVALID_HANDLE);
    EXPECT_EQ(0, store.TryLock(100));
    tuc_test::ResetFaults();
    EXPECT_EQ(1, OtherThreadTries());
    EXPECT_EQ(1, store.TryLock(0));
    store.Unlock();
    store.fini();
}

// A thread is counted by the serial that its first lock gives it, kept in its TLS slot. One
// that cannot be kept (the system may have to allocate the slots past the first 64) leaves
// the thread without a serial: it takes no lock, says why, and its unlock has nothing to give
// up. Counting its levels under a serial given anew on each call would leave the mutex held
// after its unlock.
TEST_F(Win32StoreLockFaults, AThreadWhoseSerialCannotBeKeptTakesNoLockAndSaysWhy) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const struct {
        const char* what;
        void (*use)(StoreProbe& store);
    } cases[] = {
        {"TryLock",
         [](StoreProbe& s) {
             EXPECT_EQ(0, s.TryLock(0));
             s.Unlock();
         }},
        {"Lock",
         [](StoreProbe& s) {
             s.Lock();
             s.Unlock();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        int others = -1;
        std::thread([&] {
            Fault<call::TlsSetValue>::Fail(FALSE, ERROR_NOT_ENOUGH_MEMORY);
            c.use(store);
            said = tuc_test::LastError();
            tuc_test::ResetFaults();
            // While the thread lives: its end would abandon a mutex it kept.
            others = OtherThreadTries();
        }).join();
        EXPECT_EQ(0u, said.find("taking the store's lock: ")) << said;
        EXPECT_EQ(1, others) << "something stayed held after the unlock";
    }
    store.fini();
}

}  // namespace
