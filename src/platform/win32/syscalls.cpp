// syscalls.cpp - the system-call table of the Win32 layer.
//
// One entry per call of TUC_WIN32_SYSCALLS (syscalls.h): its name, the real call, and the
// pointer in use, which the files reach through the sys:: accessors. The table is made on its
// first use, so that a layer call from another file's static constructor finds it ready: the
// real calls are addresses that the loader fills in, not constants.
#include <cstring>

#include "platform/syscalls.h"
#include "platform/win32/syscalls.h"

namespace tuc {
namespace platform {

namespace {

using syscall::Function;

struct Entry {
    const char* name;
    Function real;
    Function inUse;
};

Entry* Table() {
#define TUC_WIN32_SYSCALL_ENTRY(name) \
    {#name, reinterpret_cast<Function>(&::name), reinterpret_cast<Function>(&::name)},
    static Entry table[] = {TUC_WIN32_SYSCALLS(TUC_WIN32_SYSCALL_ENTRY)};
#undef TUC_WIN32_SYSCALL_ENTRY
    static_assert(sizeof table / sizeof table[0] == win32::sys::kCallCount, "one entry per call");
    return table;
}

Entry* Find(const char* name) {
    if (!name) return nullptr;
    Entry* table = Table();
    for (int i = 0; i < win32::sys::kCallCount; ++i) {
        if (std::strcmp(table[i].name, name) == 0) return &table[i];
    }
    return nullptr;
}

}  // namespace

namespace win32 {
namespace sys {

Function InUse(Call call) {
    return Table()[call].inUse;
}

}  // namespace sys
}  // namespace win32

namespace syscall {

bool Override(const char* name, Function replacement) {
    Entry* entry = Find(name);
    if (!entry) return false;
    entry->inUse = replacement ? replacement : entry->real;
    return true;
}

Function Real(const char* name) {
    const Entry* entry = Find(name);
    return entry ? entry->real : nullptr;
}

void RestoreAll() {
    Entry* table = Table();
    for (int i = 0; i < win32::sys::kCallCount; ++i) table[i].inUse = table[i].real;
}

const char* Next(const char* name) {
    if (!name) return Table()[0].name;
    const Entry* entry = Find(name);
    if (!entry) return nullptr;
    const Entry* last = Table() + win32::sys::kCallCount - 1;
    return entry == last ? nullptr : (entry + 1)->name;
}

}  // namespace syscall

}  // namespace platform
}  // namespace tuc
