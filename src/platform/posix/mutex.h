// mutex.h - the layout of a POSIX named mutex, the handle an object locks it through, and the
// lock and unlock, inline: they are the whole cost of a draw beyond its two sums.
//
// Included by platform.h and by mutex.cpp, which makes and opens the mutex.
#ifndef TUCMANAGER_PLATFORM_POSIX_MUTEX_H
#define TUCMANAGER_PLATFORM_POSIX_MUTEX_H

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <pthread.h>

namespace tuc {
namespace platform {
namespace posix {

// The layout of a mutex file of the object directory, mapped once per process.
struct SharedMutex {
    std::atomic<std::uint32_t> magic;  // set once the mutex is initialised
    std::uint32_t version;             // layout of this struct
    std::uint32_t size;                // sizeof(SharedMutex) of the creator
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

struct MutexFile;  // the process's one mapping of a mutex file (mutex.cpp)

// What a MutexHandle points at: one per object, shared by its copies. The levels of the lock
// taken through it are counted here, so that its fini gives up those and no others. `levels`
// and `owner` are written only by the thread that holds the mutex, while it holds it: plain
// loads and stores, no read-modify-write; other threads read them only to see they are not it.
struct LockHandle {
    pthread_mutex_t* raw;  // in the process's mapping; a private mutex once the handle is dead
    std::atomic<unsigned> levels;
    std::atomic<const void*> owner;  // the thread that took `levels`
    std::atomic<bool> closed;        // its last fini came while another thread held it
    bool dead;                       // the mapping let go; guarded by the process's list lock
    MutexFile* file;
    LockHandle* next;  // the handles of `file`
};

// This thread, cheaply: the thread pointer where the compiler gives it.
inline const void* ThisThread() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    return __builtin_thread_pointer();
#else
    return reinterpret_cast<const void*>(pthread_self());
#endif
}

// Out of line, off the draw: the lock obtained from an owner that ended holding it, and the
// last unlock through a handle whose fini came from another thread.
void Recovered(LockHandle* handle);
void HandOver(LockHandle* handle);

// Counts one more level through `handle`, which the caller now holds.
inline void CountLevel(LockHandle* handle) {
    const void* self = ThisThread();
    unsigned levels = handle->levels.load(std::memory_order_relaxed);
    // Levels of another thread can only be left by one that ended holding them.
    if (levels != 0 && handle->owner.load(std::memory_order_relaxed) != self) levels = 0;
    handle->owner.store(self, std::memory_order_relaxed);
    handle->levels.store(levels + 1, std::memory_order_relaxed);
}

}  // namespace posix

inline void MutexLock(MutexHandle mutex) {
    posix::LockHandle* handle = static_cast<posix::LockHandle*>(mutex);
    // EOWNERDEAD: the last owner ended while holding it; the record is as that owner left it.
    if (pthread_mutex_lock(handle->raw) == EOWNERDEAD) posix::Recovered(handle);
    posix::CountLevel(handle);
}

// Gives up one level taken through `mutex` by this thread; releases nothing otherwise.
inline void MutexUnlock(MutexHandle mutex) {
    posix::LockHandle* handle = static_cast<posix::LockHandle*>(mutex);
    const unsigned levels = handle->levels.load(std::memory_order_relaxed);
    if (levels == 0 || handle->owner.load(std::memory_order_relaxed) != posix::ThisThread()) return;
    handle->levels.store(levels - 1, std::memory_order_relaxed);
    if (levels == 1 && handle->closed.load(std::memory_order_acquire)) {
        posix::HandOver(handle);  // releases the mutex, then the mapping
        return;
    }
    pthread_mutex_unlock(handle->raw);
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

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_MUTEX_H
