// directory_override.h - how the platform layer reads the directories that a caller's
// DirectoryOverride (platform.h) names in place of their settings.
//
// Each platform's ReadSetting (and the Win32 HostDirectory, which reads its setting itself)
// answers the settings an override names with the given texts, so that every check that a
// setting's directory gets, the given one gets too.
#ifndef TUCMANAGER_PLATFORM_DIRECTORY_OVERRIDE_H
#define TUCMANAGER_PLATFORM_DIRECTORY_OVERRIDE_H

#include <cstddef>

#include "TucDefs.h"
#include "platform/platform.h"

namespace tuc {
namespace platform {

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
