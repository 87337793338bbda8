// syscall_faults.h - failing and watching chosen calls of the Win32 system-call table.
//
// Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED) makes the layer's
// CreateFileA fail; Watch shows every result to an observer and passes the call through.
// Every replaced call is written to CallLog() by name, in order. ResetFaults() puts the real
// calls back and forgets plans, observers, counts and the log; SyscallFaultTest does it
// around each test.
#ifndef TUCMANAGER_TESTS_PLATFORM_WIN32_SYSCALL_FAULTS_H
#define TUCMANAGER_TESTS_PLATFORM_WIN32_SYSCALL_FAULTS_H

#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "platform/win32/syscalls.h"
#include "support/test_dirs.h"

namespace tuc_test {

// One tag per call of the table, with its name and type.
namespace call {
#define TUC_TEST_SYSCALL_TAG(name)                  \
    struct name {                                   \
        static constexpr const char* kName = #name; \
        using Type = decltype(&::name);             \
    };
TUC_WIN32_SYSCALLS(TUC_TEST_SYSCALL_TAG)
#undef TUC_TEST_SYSCALL_TAG
}  // namespace call

inline std::vector<std::string>& CallLog() {
    static std::vector<std::string> log;
    return log;
}

inline std::vector<void (*)()>& FaultResets() {
    static std::vector<void (*)()> resets;
    return resets;
}

inline void ResetFaults() {
    tuc::platform::syscall::RestoreAll();
    for (void (*reset)() : FaultResets()) reset();
    CallLog().clear();
}

template <typename Call, typename F = typename Call::Type>
class Fault;

template <typename Call, typename R, typename... A>
class Fault<Call, R(WINAPI*)(A...)> {
public:
    using Observer = void (*)(R result, A... args);

    // Calls number `from` (counted from 1 since the last reset) and the `count` - 1 after it
    // fail with `failure` and last error `error`; count 0 fails every call from `from` on.
    static void Fail(R failure, DWORD error, int from = 1, int count = 0) {
        Install();
        failure_ = failure;
        error_ = error;
        from_ = from;
        count_ = count;
        failing_ = true;
    }

    // Shows every result, failed ones included, to `observer`.
    static void Watch(Observer observer) {
        Install();
        observer_ = observer;
    }

    // Replaced calls made since the last reset.
    static int Calls() { return calls_; }

    static R Real(A... args) {
        return reinterpret_cast<R(WINAPI*)(A...)>(tuc::platform::syscall::Real(Call::kName))(
            args...);
    }

private:
    static void Install() {
        if (!registered_) {
            FaultResets().push_back(&Reset);
            registered_ = true;
        }
        tuc::platform::syscall::Override(
            Call::kName, reinterpret_cast<tuc::platform::syscall::Function>(&Replacement));
    }

    static void Reset() {
        failing_ = false;
        observer_ = nullptr;
        calls_ = 0;
    }

    static R WINAPI Replacement(A... args) {
        ++calls_;
        CallLog().push_back(Call::kName);
        R result;
        if (failing_ && calls_ >= from_ && (count_ == 0 || calls_ < from_ + count_)) {
            result = failure_;
            SetLastError(error_);
        } else {
            result = Real(args...);
        }
        if (observer_) {
            const DWORD error = GetLastError();
            observer_(result, args...);
            SetLastError(error);
        }
        return result;
    }

    static inline bool registered_ = false;
    static inline bool failing_ = false;
    static inline R failure_{};
    static inline DWORD error_ = 0;
    static inline int from_ = 1;
    static inline int count_ = 0;
    static inline int calls_ = 0;
    static inline Observer observer_ = nullptr;
};

// The handles and views that the layer has opened and not yet closed, seen through the table.
class HandleLedger {
public:
    // Starts watching the calls that open and close handles and views.
    static void Start();
    static std::vector<HANDLE> OpenHandles();
    static std::vector<void*> LiveViews();
};

// A test with its own directories that starts and ends with every real call in place.
class SyscallFaultTest : public IsolatedDirs {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        ResetFaults();
    }
    void TearDown() override {
        ResetFaults();
        IsolatedDirs::TearDown();
    }
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_PLATFORM_WIN32_SYSCALL_FAULTS_H
