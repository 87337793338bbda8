// common.cpp - the parts of the platform layer that are the same on every platform: paths,
// the bound of the setup guard's wait, the holders of shared handles and views (holders.h),
// the renewal of an object's lock handle, and the record of a failed system call.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace tuc {
namespace platform {

bool JoinPath(char* out, std::size_t capacity, const char* directory, const char* name) {
    if (!out) return false;
    std::memset(out, 0, capacity);
    if (!directory || !name) return false;
    const std::size_t dirLength = std::strlen(directory);
    const std::size_t nameLength = std::strlen(name);
    // directory + separator + name + terminator
    if (dirLength + 1 + nameLength + 1 > capacity) return false;
    std::memcpy(out, directory, dirLength);
    out[dirLength] = kPathSeparator;
    std::memcpy(out + dirLength + 1, name, nameLength);
    return true;
}

bool CopyPathText(char* out, std::size_t capacity, const char* text, std::size_t length) {
    if (!out) return false;
    std::memset(out, 0, capacity);
    if (!text) return false;
    while (length > 1 && IsPathSeparator(text[length - 1])) --length;
    if (length == 0 || length >= capacity) return false;
    std::memcpy(out, text, length);
    return true;
}

bool SetupTimeout(long* ms) {
    constexpr long kDefaultMs = 10000;
    constexpr long kLongestMs = 86400000L;  // a day, as tucctl's --timeout
    char text[32];
    const SettingLookup lookup = ReadSetting(TUC_SETTING_SETUP_TIMEOUT_MS, text, sizeof text);
    *ms = kDefaultMs;
    if (lookup == SettingLookup::kUnset || (lookup == SettingLookup::kSet && !*text)) return true;
    char* end = nullptr;
    errno = 0;
    const long value = lookup == SettingLookup::kSet && text[0] >= '0' && text[0] <= '9'
                           ? std::strtol(text, &end, 10)
                           : -1;
    if (value < 0 || errno != 0 || !end || *end != '\0' || value > kLongestMs) {
        RecordFailureReason("reading " TUC_SETTING_SETUP_TIMEOUT_MS, nullptr,
                            "it must be a number of milliseconds from 0 to 86400000, or empty "
                            "for the default of 10000");
        return false;
    }
    *ms = value;
    return true;
}

namespace {

// A handle or view with holders beyond its first.
struct Holder {
    const void* key;
    unsigned long extra;  // holders beyond the first
    Holder* next;
};

Holder* gHolders = nullptr;  // guarded by HoldersLock

class HoldersScope {
public:
    HoldersScope() { HoldersLock(); }
    ~HoldersScope() { HoldersUnlock(); }
    HoldersScope(const HoldersScope&) = delete;
    HoldersScope& operator=(const HoldersScope&) = delete;
};

}  // namespace

bool HolderAdd(const void* key) {
    if (!key) return false;
    HoldersScope scope;
    for (Holder* holder = gHolders; holder; holder = holder->next) {
        if (holder->key == key) {
            ++holder->extra;
            return true;
        }
    }
    Holder* holder = new (std::nothrow) Holder{key, 1, gHolders};
    if (!holder) return false;
    gHolders = holder;
    return true;
}

bool HolderDrop(const void* key) {
    HoldersScope scope;
    for (Holder** link = &gHolders; *link; link = &(*link)->next) {
        Holder* holder = *link;
        if (holder->key != key) continue;
        if (--holder->extra == 0) {
            *link = holder->next;
            delete holder;
        }
        return false;
    }
    return true;
}

bool StoreLockReady(StoreLockHandle* lock, const char* name, const Directories& at) {
    if (*lock && StoreLockLeft(*lock)) {
        if (!StoreLockClose(*lock)) {
            RecordFailureReason("opening the mutex", name,
                                "another thread still holds the lock through this object, "
                                "closed meanwhile; it must unlock first");
            return false;
        }
        *lock = nullptr;
    }
    if (!*lock) *lock = StoreLockOpen(name, at);
    return *lock != nullptr;
}

}  // namespace platform

void RecordFailure(const char* step, const char* path, int osError) {
    if (!RecordingFailures()) return;  // spares looking up the system's text
    char reason[kFailureReasonCapacity];
    reason[0] = '\0';
    if (osError != 0) platform::DescribeOsError(osError, reason, sizeof reason);
    RecordFailureReason(step, path, reason);
}

}  // namespace tuc
