// platform_internal.h - what the platform layer's files and its tests share beyond platform.h:
// calls that no store, settings or C interface code makes.
//
// Implemented once per platform, as platform.h's calls are.
#ifndef TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H
#define TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H

#include "platform/platform.h"

namespace tuc {
namespace platform {

// Whether StoreLockClose was called on the handle by its last holder: it is not to be locked
// through again (StoreLockReady lets it go).
bool StoreLockLeft(StoreLockHandle lock);

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_PLATFORM_INTERNAL_H
