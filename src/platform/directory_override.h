// directory_override.h - directories that a caller names for its own calls, in place of the
// settings that name them for the whole process.
//
// The C interface opens a counter or an account at directories of its caller's choosing, yet
// the classes keep their layout, so the choice reaches the platform layer by the calling
// thread: while a DirectoryOverride lives, each platform's ReadSetting (and the Win32
// HostDirectory, which reads its setting itself) answers the settings it names with the
// given texts, and every check that a setting's directory gets, the given one gets too.
#ifndef TUCMANAGER_PLATFORM_DIRECTORY_OVERRIDE_H
#define TUCMANAGER_PLATFORM_DIRECTORY_OVERRIDE_H

#include <cstddef>

#include "TucDefs.h"
#include "platform/platform.h"

namespace tuc {
namespace platform {

// The three directories of a store, each a text that stands for its setting's value, or null
// where the setting itself answers. The texts belong to the caller.
struct Directories {
    const char* system;  // TUC_SETTING_SYSTEM_DIR: the store file's directory (POSIX)
    const char* object;  // TUC_SETTING_OBJECT_DIR: the named objects' directory (POSIX)
    const char* host;    // TUC_SETTING_HOST_DIR: the settings file's and the backup's
};

// Puts `directories` in front of the settings for the calling thread until it ends; the one
// it replaced comes back then, so that scopes nest.
class DirectoryOverride {
public:
    explicit DirectoryOverride(const Directories& directories);
    ~DirectoryOverride();
    DirectoryOverride(const DirectoryOverride&) = delete;
    DirectoryOverride& operator=(const DirectoryOverride&) = delete;

private:
    Directories previous_;  // the calling thread's directories before this scope
};

// The text that the calling thread's override gives the setting `name`; null when it gives
// none (no scope, or a null member), so that the setting itself answers.
const char* OverriddenSetting(const char* name);

// ReadSetting's answer for an overridden setting: true, with `*result` and `out` as
// ReadSetting gives them for a setting of that value, when the calling thread overrides
// `name`; false, touching nothing, when it does not.
bool ReadOverriddenSetting(const char* name, char* out, std::size_t capacity,
                           SettingLookup* result);

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_DIRECTORY_OVERRIDE_H
