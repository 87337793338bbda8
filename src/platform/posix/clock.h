// clock.h - the POSIX clock, inline: it is read at every draw, and a call into the library for
// it would cost as much as the draw's two sums.
//
// Included by platform.h only.
#ifndef TUCMANAGER_PLATFORM_POSIX_CLOCK_H
#define TUCMANAGER_PLATFORM_POSIX_CLOCK_H

#include <cstdint>
#include <ctime>

namespace tuc {
namespace platform {

inline std::int32_t Time32() {
    // Like the 32-bit run-time clock: -1 once the time no longer fits 32 signed bits.
    const std::time_t now = std::time(nullptr);
    if (now < 0 || now > static_cast<std::time_t>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(now);
}

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_CLOCK_H
