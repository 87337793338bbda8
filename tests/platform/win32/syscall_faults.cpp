// syscall_faults.cpp - the ledger of handles and views opened through the Win32 table.
#include "syscall_faults.h"

#include <algorithm>

namespace tuc_test {

namespace {

// Tracks which handles and views are open by watching results in the system-call table. Start
// empties two process-wide lists and installs observers: successful opens append a value,
// successful closes remove it. OpenHandles and LiveViews return copies, so a test calls Start
// before the code it measures and compares afterwards.
std::vector<HANDLE>& Handles() {
    static std::vector<HANDLE> handles;
    return handles;
}

std::vector<void*>& Views() {
    static std::vector<void*> views;
    return views;
}

void Opened(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) Handles().push_back(handle);
}

// Handles opened before the ledger started (the store object's own mutex) are not in it.
template <typename T, typename U>
void Forget(std::vector<T>& list, U item) {
    // Erases one entry at most, so a value recorded twice needs two closes before it leaves the
    // list.
    const auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

}  // namespace

void HandleLedger::Start() {
    // ResetFaults drops the observers but not these lists, so entries from an earlier test would
    // otherwise still count.
    Handles().clear();
    Views().clear();
    Fault<call::CreateFileA>::Watch([](HANDLE file, auto...) { Opened(file); });
    Fault<call::CreateMutexA>::Watch([](HANDLE mutex, auto...) { Opened(mutex); });
    Fault<call::CreateFileMappingA>::Watch([](HANDLE mapping, auto...) { Opened(mapping); });
    Fault<call::OpenFileMappingA>::Watch([](HANDLE mapping, auto...) { Opened(mapping); });
    Fault<call::OpenProcessToken>::Watch([](BOOL ok, HANDLE, DWORD, PHANDLE token) {
        // The handle comes back through the out parameter, which is read only after success.
        if (ok) Opened(*token);
    });
    Fault<call::DuplicateHandle>::Watch(
        [](BOOL ok, HANDLE, HANDLE, HANDLE, LPHANDLE copy, DWORD, BOOL, DWORD) {
            if (ok) Opened(*copy);
        });
    Fault<call::CloseHandle>::Watch([](BOOL ok, HANDLE handle) {
        if (ok) Forget(Handles(), handle);
    });
    Fault<call::MapViewOfFile>::Watch([](LPVOID view, auto...) {
        if (view) Views().push_back(view);
    });
    Fault<call::UnmapViewOfFile>::Watch([](BOOL ok, LPCVOID view) {
        if (ok) Forget(Views(), const_cast<void*>(view));
    });
}

std::vector<HANDLE> HandleLedger::OpenHandles() {
    return Handles();
}

std::vector<void*> HandleLedger::LiveViews() {
    return Views();
}

}  // namespace tuc_test
