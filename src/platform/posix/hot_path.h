// hot_path.h - the POSIX clock, lock and unlock, inline: they are the whole cost of a draw
// beyond its two sums, and a call into the library for each would be a third of it.
//
// Included by platform.h only; everything else of the named mutex is in mutex.cpp.
#ifndef TUCMANAGER_PLATFORM_POSIX_HOT_PATH_H
#define TUCMANAGER_PLATFORM_POSIX_HOT_PATH_H

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <pthread.h>

namespace tuc {
namespace platform {
namespace posix {

// The layout of a mutex file of the object directory; a MutexHandle points at one, mapped.
struct SharedMutex {
    std::atomic<std::uint32_t> magic;  // set once the mutex is initialised
    std::uint32_t version;             // layout of this struct
    std::uint32_t size;                // sizeof(SharedMutex) of the creator
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

}  // namespace posix

inline std::int32_t Time32() {
    // Like the 32-bit run-time clock: -1 once the time no longer fits 32 signed bits.
    const std::time_t now = std::time(nullptr);
    if (now < 0 || now > static_cast<std::time_t>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(now);
}

inline void MutexLock(MutexHandle mutex) {
    pthread_mutex_t* raw = &static_cast<posix::SharedMutex*>(mutex)->mutex;
    if (pthread_mutex_lock(raw) == EOWNERDEAD) {
        // The last owner ended while holding it; the record is as that owner left it.
        pthread_mutex_consistent(raw);
    }
}

inline void MutexUnlock(MutexHandle mutex) {
    // Fails with EPERM for a thread that does not own it, releasing nothing, as intended.
    pthread_mutex_unlock(&static_cast<posix::SharedMutex*>(mutex)->mutex);
}

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_HOT_PATH_H
