// lock_threads.cpp - the threads of this process on Win32: their serials, the holders' spin lock.
//
// Levels of the store's lock are counted for a thread by its serial, a number that this process
// gives each thread as it first locks, kept in a TLS slot and never given twice. Thread ids do
// not serve: the system gives the id of a thread that has ended to a new thread, which would
// then take the levels that the dead thread left for its own.
#include <atomic>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// The TLS slot that holds each thread's serial (0 until it has one); allocated by the first
// StoreLockOpen, so that every handle finds it allocated.
std::atomic<DWORD> gSerialSlot{TLS_OUT_OF_INDEXES};
volatile LONG gLastSerial = 0;  // the serial given last

// Gives the calling thread its serial. One repeats only after 2^32 threads have had one. 0,
// the failure recorded, when the slot cannot keep it (the system may have to allocate the
// slots past the first 64): a serial given anew on every call would count a lock under one
// and its unlock under another.
DWORD NewSerial() {
    DWORD serial = 0;
    while (serial == 0) serial = static_cast<DWORD>(InterlockedIncrement(&gLastSerial));
    if (!sys::TlsSetValue(gSerialSlot.load(std::memory_order_relaxed),
                          reinterpret_cast<void*>(static_cast<UINT_PTR>(serial)))) {
        RecordFailure("taking the store's lock", nullptr, GetLastError());
        return 0;
    }
    return serial;
}

volatile LONG gHoldersBusy = 0;  // the holders' list of common.cpp

}  // namespace

namespace win32 {

bool SerialSlotReady(const char* name) {
    if (gSerialSlot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES) return true;
    const DWORD slot = sys::TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
        RecordFailure("making the mutex", name, GetLastError());
        return false;
    }
    DWORD none = TLS_OUT_OF_INDEXES;
    if (!gSerialSlot.compare_exchange_strong(none, slot, std::memory_order_acq_rel)) TlsFree(slot);
    return true;
}

DWORD ThreadSerial() {
    const DWORD serial = static_cast<DWORD>(
        reinterpret_cast<UINT_PTR>(TlsGetValue(gSerialSlot.load(std::memory_order_relaxed))));
    return serial != 0 ? serial : NewSerial();
}

DWORD ThreadSerialIfAny() {
    const DWORD slot = gSerialSlot.load(std::memory_order_acquire);
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(TlsGetValue(slot)));
}

void SerialSlotFree() {
    const DWORD slot = gSerialSlot.exchange(TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

}  // namespace win32

void HoldersLock() {
    win32::SpinAcquire(gHoldersBusy);
}

void HoldersUnlock() {
    win32::SpinRelease(gHoldersBusy);
}

}  // namespace platform
}  // namespace tuc
