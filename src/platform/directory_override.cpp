// directory_override.cpp - the calling thread's directories, in front of the settings.
#include "platform/directory_override.h"

#include <cstring>

namespace tuc {
namespace platform {

namespace {

// Holds the directories that stand in for three settings on this thread. A DirectoryOverride swaps
// its set in and its destructor puts the previous one back, so nested scopes must end in reverse
// order.
thread_local Directories tDirectories = {nullptr, nullptr, nullptr};

}  // namespace

DirectoryOverride::DirectoryOverride(const Directories& directories) : previous_(tDirectories) {
    // Replaces all three members, so a null one hides an outer scope's directory instead of
    // inheriting it.
    tDirectories = directories;
}

DirectoryOverride::~DirectoryOverride() {
    tDirectories = previous_;
}

const char* OverriddenSetting(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, TUC_SETTING_SYSTEM_DIR) == 0) return tDirectories.system;
    if (std::strcmp(name, TUC_SETTING_OBJECT_DIR) == 0) return tDirectories.object;
    if (std::strcmp(name, TUC_SETTING_HOST_DIR) == 0) return tDirectories.host;
    return nullptr;
}

bool ReadOverriddenSetting(const char* name, char* out, std::size_t capacity,
                           SettingLookup* result) {
    const char* value = OverriddenSetting(name);
    if (!value) return false;
    if (out) std::memset(out, 0, capacity);
    const std::size_t length = std::strlen(value);
    if (!out || length >= capacity) {
        *result = SettingLookup::kTooLong;
        return true;
    }
    // The terminator comes from the zero fill above, and the length check left at least one byte
    // for it.
    std::memcpy(out, value, length);
    *result = SettingLookup::kSet;
    return true;
}

}  // namespace platform
}  // namespace tuc
