// lock_word.cpp - the lock word of a POSIX lock file and its waits: a futex wait that takes the
// word once it is free, or once the kernel says that the process holding it ended, and the
// store's try-lock with a limit. The inline lock and unlock of mutex.h come here only when the
// word is taken by another (LockSlow) or someone may sleep on it (WakeOneWaiter).
//
// Apart from the lock files and handles because a wait touches neither the process's tables nor
// their lock: it reads the shared word, the holder's slot in the file, and the kernel's locks.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <linux/futex.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/lock_internal.h"
#include "platform/posix/syscalls.h"

namespace tuc {
namespace platform {
namespace posix {

namespace {

// Whether the process whose token `owner` is (not this process's) has ended: its slot is
// unlocked, or was taken again since. A token that names no slot names no live holder.
bool HolderProcessEnded(const LockFile* file, std::uint32_t owner) {
    const std::uint32_t slotPlusOne = owner & kSlotMask;
    if (slotPlusOne == 0) return true;
    const std::uint32_t slot = slotPlusOne - 1;
    const std::uint32_t generation = owner >> kSlotBits;
    if ((file->mapping->generations[slot].load(std::memory_order_acquire) & kGenerationMask) !=
        generation)
        return true;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSlotLockBase + slot;
    probe.l_len = 1;
    if (sys::FcntlLock(file->fd, F_OFD_GETLK, &probe) != 0) return false;  // cannot tell: wait
    return probe.l_type == F_UNLCK;
}

// Milliseconds from now to `deadline` (CLOCK_MONOTONIC), at least 0; -1 without a deadline.
long long MillisecondsLeft(const struct timespec* deadline) {
    if (!deadline) return -1;
    struct timespec now = {};
    if (sys::ClockGettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    const long long ms =
        (deadline->tv_sec - now.tv_sec) * 1000LL + (deadline->tv_nsec - now.tv_nsec) / 1000000LL;
    return ms > 0 ? ms : 0;
}

// Takes the lock word of `file` for this process, waiting until `deadline` (none: without
// limit); false when the deadline passed first. A holder of another process is looked at
// between sleeps, more rarely as the wait goes on, so a killed holder costs a waiter at most the
// longest sleep.
bool WaitForLockWord(LockFile* file, const struct timespec* deadline) {
    constexpr long long kLongestLookMs = 64;
    std::atomic<std::uint32_t>& word = file->mapping->word;
    const std::uint32_t mine = file->token;
    std::uint32_t slept = 0;  // kWaiters once this thread slept: others may sleep too
    long long look = 1;
    for (;;) {
        std::uint32_t seen = word.load(std::memory_order_relaxed);
        const std::uint32_t owner = seen & kTokenMask;
        if (owner == 0) {
            if (word.compare_exchange_weak(seen, mine | slept | (seen & kWaiters),
                                           std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            continue;
        }
        const bool foreign = owner != mine;
        if (foreign && HolderProcessEnded(file, owner)) {
            // Its process ended holding it: the lock is ours, the record as it was left.
            if (word.compare_exchange_strong(seen, mine | (seen & kWaiters) | slept,
                                             std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            continue;
        }
        const long long left = MillisecondsLeft(deadline);
        if (left == 0) return false;
        if (!(seen & kWaiters)) {
            if (!word.compare_exchange_weak(seen, seen | kWaiters, std::memory_order_relaxed,
                                            std::memory_order_relaxed))
                continue;
            seen |= kWaiters;
        }
        long long sleep = left;
        if (foreign && (sleep < 0 || sleep > look)) sleep = look;
        struct timespec span = {static_cast<time_t>(sleep / 1000),
                                static_cast<long>(sleep % 1000) * 1000000L};
        const long r = sys::Futex(reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, seen,
                                  sleep < 0 ? nullptr : &span);
        if (r != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            if (deadline) return false;
            const struct timespec pause = {0, 1000000L};  // no futex: look again soon
            sys::Nanosleep(&pause, nullptr);
        }
        slept = kWaiters;
        if (foreign && look < kLongestLookMs) look *= 2;
    }
}

}  // namespace

void ReleaseLockWord(LockFile* file) {
    if (file->mapping->word.exchange(0, std::memory_order_release) & kWaiters) WakeOneWaiter(file);
}

void LockSlow(LockHandle*, LockFile* file) {
    WaitForLockWord(file, nullptr);
}

void WakeOneWaiter(LockFile* file) {
    sys::Futex(reinterpret_cast<std::uint32_t*>(&file->mapping->word), FUTEX_WAKE, 1, nullptr);
}

}  // namespace posix

// StoreLock and StoreUnlock are inline, in mutex.h.

bool StoreTryLock(StoreLockHandle lock, int milliseconds) {
    if (!lock) return false;
    // A deadline already past still tries once, and still takes a dead holder's lock.
    struct timespec deadline;
    if (sys::ClockGettime(CLOCK_MONOTONIC, &deadline) != 0) return false;
    const int wait = milliseconds > 0 ? milliseconds : 0;
    deadline.tv_sec += wait / 1000;
    deadline.tv_nsec += static_cast<long>(wait % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return posix::TakeLevel(static_cast<posix::LockHandle*>(lock), [&](posix::LockFile* file) {
        return posix::WaitForLockWord(file, &deadline);
    });
}

}  // namespace platform
}  // namespace tuc
