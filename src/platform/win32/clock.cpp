// clock.cpp - the clock on Win32.
#include <ctime>

#include "platform/platform.h"

namespace tuc {
namespace platform {

std::int32_t Time32() {
    // The run-time's own 32-bit clock: -1 once the time no longer fits.
    return static_cast<std::int32_t>(_time32(nullptr));
}

}  // namespace platform
}  // namespace tuc
