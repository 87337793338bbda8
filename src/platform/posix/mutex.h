// mutex.h - the layout of a POSIX named mutex, and its lock and unlock, inline: they are the
// whole cost of a draw beyond its two sums.
//
// Included through platform_inline.h and by mutex.cpp, which makes and opens the mutex.
#ifndef TUCMANAGER_PLATFORM_POSIX_MUTEX_H
#define TUCMANAGER_PLATFORM_POSIX_MUTEX_H

#include <atomic>
#include <cerrno>
#include <cstdint>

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

// Processes meet in the object directory: the store's lock is its mutex alone.
inline void StoreLock(MutexHandle mutex) {
    MutexLock(mutex);
}

inline bool StoreTryLock(MutexHandle mutex, int milliseconds) {
    return MutexTryLock(mutex, milliseconds);
}

inline void StoreUnlock(MutexHandle mutex) {
    MutexUnlock(mutex);
}

inline bool StoreLockBind(void*, const char*) {
    return true;
}

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_MUTEX_H
