/* TucScopedLock.h - tuc::ScopedLock, which holds a counter's machine-wide mutex for a scope.
 *
 * The destructor of CTucManagerEx releases nothing, so every return between Lock and Unlock
 * would have to unlock by hand; a ScopedLock unlocks on every way out of its scope. C++98,
 * no exceptions. With C++11, std::lock_guard<CTucManagerEx> and std::unique_lock do the same
 * through the members lock, unlock and try_lock.
 *
 *     CTucManagerEx counter;
 *     if (counter.init() == TUCRET_OK) {
 *         {
 *             tuc::ScopedLock hold(counter);     // Lock
 *             if (counter.DecreaseValue(25) != TUCRET_OK) return;  // Unlock on the way out
 *         }                                       // Unlock
 *         counter.fini();
 *     }
 */
#ifndef TUCMANAGER_TUCSCOPEDLOCK_H
#define TUCMANAGER_TUCSCOPEDLOCK_H

#include "TucManagerEx.h"

namespace tuc {

class ScopedLock {
public:
    /* Waits without limit for the mutex (Lock). */
    explicit ScopedLock(CTucManagerEx& counter) : m_counter(counter), m_held(true) {
        m_counter.Lock();
    }
    /* Waits at most nMilliseconds (TryLock); Held() says whether it had the mutex. */
    ScopedLock(CTucManagerEx& counter, int nMilliseconds)
        : m_counter(counter), m_held(counter.TryLock(nMilliseconds) != 0) {}
    /* Unlocks when it holds the mutex. */
    ~ScopedLock() {
        if (m_held) m_counter.Unlock();
    }

    /* Whether this guard holds the mutex; true after the waiting constructor. */
    bool Held() const { return m_held; }

private:
    ScopedLock(const ScopedLock&); /* not copied: one Unlock per Lock */
    ScopedLock& operator=(const ScopedLock&);

    CTucManagerEx& m_counter;
    bool m_held;
};

}  // namespace tuc

#endif /* TUCMANAGER_TUCSCOPEDLOCK_H */
