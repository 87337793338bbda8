// mutex.h - the layout of a POSIX lock file, the handle an object locks it through, and the
// store's lock and unlock, inline: they are the whole cost of a draw beyond its two sums.
// Processes meet in the object directory, so the store's lock is this lock alone.
//
// Linux only (futexes and open-file-description locks); included by platform.h and, through
// lock_internal.h, by the files that hold the rest of the lock: mutex.cpp (the lock file made
// and opened by name), lock_files.cpp (the process's mappings of lock files, its slots, fork),
// lock_handles.cpp (handles and their close), lock_threads.cpp (the threads that lock) and
// lock_word.cpp (the lock word's waits).
//
// What lies in the shared file is plain values, never a pointer or a length that any process
// follows: a lock word that names the holding process by a token, and one generation count per
// process slot. Who is alive is asked of the kernel: each process holds an open-file-description
// lock on the byte of its own slot, which the kernel drops when the process ends. A member of
// the share group who writes the file may make the lock misbehave for everyone, never reach into
// a process. Which thread of the holding process holds it, and how deep, is process memory.
#ifndef TUCMANAGER_PLATFORM_POSIX_MUTEX_H
#define TUCMANAGER_PLATFORM_POSIX_MUTEX_H

#include <atomic>
#include <cstdint>

namespace tuc {
namespace platform {
namespace posix {

// The lock word: free (0), or the holder's token, with kWaiters while someone may sleep on it.
constexpr std::uint32_t kWaiters = 0x80000000u;
constexpr std::uint32_t kTokenMask = 0x7FFFFFFFu;
// A token: the holder's slot plus one in its low bits, that slot's generation above them.
constexpr unsigned kSlotBits = 12;
constexpr std::uint32_t kSlotCount = (1u << kSlotBits) - 1;  // slots 0..4094
constexpr std::uint32_t kGenerationMask = kTokenMask >> kSlotBits;

// The layout of a lock file of the object directory, the same in 32-bit and 64-bit builds.
// Its first three fields are where every layout of the file keeps them.
struct LockFileLayout {
    std::atomic<std::uint32_t> magic;  // set once the file is whole
    std::uint32_t version;             // layout of this struct
    std::uint32_t size;                // sizeof(LockFileLayout)
    std::uint32_t slots;               // kSlotCount
    std::atomic<std::uint32_t> word;   // the lock word, waited on as a futex
    std::uint32_t reserved[3];
    std::atomic<std::uint32_t> generations[kSlotCount];  // bumped by each process taking a slot
};

struct LockHandle;

// The process's one mapping of a lock file, shared by every handle on it.
struct LockFile {
    LockFileLayout* mapping;  // the mapped file; a lock of this process alone for retired handles
    std::uint32_t token;      // this process's token in the lock word
    // The thread of this process that holds the lock word, by its serial, and its levels
    // through every handle: written only by that thread while it holds the word.
    std::atomic<std::uintptr_t> holderSerial;
    unsigned depth;
    unsigned handleCount;  // live handles
    LockHandle* handles;   // those handles
    int fd;  // holds the liveness flock and the slot's lock; -1 for the process-only file
    std::uint32_t slot;                // this process's slot
    unsigned long long device, inode;  // the file's identity
    LockFile* next;                    // the process's other lock files
};

// What a StoreLockHandle points at: one per object, shared by its copies. The levels taken through
// it are counted here, so that its fini gives up those and no others; they are always the
// holder's, written by it alone. A handle's memory outlives its close for a while
// (lock_handles.cpp), so a call that raced a fini from another thread still reads a handle, at
// worst a retired one.
struct LockHandle {
    std::atomic<LockFile*> file;   // the process-only file once the handle is retired
    std::atomic<unsigned> levels;  // the holder's levels through this handle
    std::atomic<bool> closed;      // its last holder closed it: a thread still in it retires it
    std::atomic<bool> retiring;    // a closer is deciding whether to retire it
    void* viewToRelease;           // released with the handle (StoreReleaseAfterLock)
    LockHandle* next;              // the handles of `file`; the quarantine once retired
};

// Each thread's own: its serial (never reused, so levels are never credited to a thread that
// reuses an ended one's memory), and the handle it is using, which no other thread retires or
// frees meanwhile (lock_handles.cpp). The default TLS model: a host may load the library with
// dlopen (Python does), where a static TLS block may have no room left.
struct ThreadState {
    std::uintptr_t serial;    // 0 until the thread first locks
    LockHandle* handleInUse;  // the handle of a Lock or Unlock under way
    ThreadState* next;        // the registered threads
};
extern __thread ThreadState gThread;

// Out of line, off the draw.
std::uintptr_t RegisterThread();                    // gives this thread its serial
void LockSlow(LockHandle* handle, LockFile* file);  // waits; a dead holder's lock is taken
void WakeOneWaiter(LockFile* file);                 // after the word was let go
void UnlockClosedHandle(LockHandle* handle, LockFile* file);  // its last level, then the handle
void WaitForRetireDecision();  // until the closer that is deciding about a handle has decided

// Ends a call's use of a handle: from here another thread may retire it.
inline void EndUse(ThreadState& self) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    __atomic_store_n(&self.handleInUse, static_cast<LockHandle*>(nullptr), __ATOMIC_RELEASE);
}

// Begins a call's use of `handle`, and returns the file it locks. A closer marks the handle
// `retiring`, then puts a barrier into every thread (membarrier) and looks at every thread's
// handleInUse: so either it sees this call's mark and leaves the handle alone, or this call sees
// its `retiring` and waits for its decision; a compiler barrier serves here.
inline LockFile* BeginUse(ThreadState& self, LockHandle* handle) {
    __atomic_store_n(&self.handleInUse, handle, __ATOMIC_RELAXED);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (handle->retiring.load(std::memory_order_relaxed)) WaitForRetireDecision();
    return handle->file.load(std::memory_order_acquire);
}

// Takes one level of the lock through `handle` for this thread: at once when it holds the lock
// already or the word is free, else when `wait(file)` has taken the word (true); false, taking
// nothing, when `wait` gave up. StoreLock and StoreTryLock differ only in that wait.
template <typename Wait>
inline bool TakeLevel(LockHandle* handle, Wait wait) {
    ThreadState& self = gThread;
    const std::uintptr_t serial = self.serial ? self.serial : RegisterThread();
    LockFile* file = BeginUse(self, handle);
    if (file->holderSerial.load(std::memory_order_relaxed) != serial) {
        std::uint32_t expected = 0;
        if (!file->mapping->word.compare_exchange_strong(
                expected, file->token, std::memory_order_acquire, std::memory_order_relaxed) &&
            !wait(file)) {
            EndUse(self);
            return false;
        }
        file->holderSerial.store(serial, std::memory_order_relaxed);
    }
    ++file->depth;
    handle->levels.store(handle->levels.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    EndUse(self);
    return true;
}

}  // namespace posix

inline void StoreLock(StoreLockHandle lock) {
    posix::LockHandle* handle = static_cast<posix::LockHandle*>(lock);
    posix::TakeLevel(handle, [handle](posix::LockFile* file) {
        posix::LockSlow(handle, file);
        return true;
    });
}

// Gives up one level taken through `lock` by this thread; releases nothing otherwise.
inline void StoreUnlock(StoreLockHandle lock) {
    posix::LockHandle* handle = static_cast<posix::LockHandle*>(lock);
    posix::ThreadState& self = posix::gThread;
    if (!self.serial) return;  // a thread that never locked holds nothing
    posix::LockFile* file = posix::BeginUse(self, handle);
    const unsigned levels = handle->levels.load(std::memory_order_relaxed);
    // Only the holder's own levels: another thread's Unlock takes nothing off them.
    if (levels == 0 || file->holderSerial.load(std::memory_order_relaxed) != self.serial) {
        posix::EndUse(self);
        return;
    }
    if (levels == 1 && handle->closed.load(std::memory_order_acquire)) {
        posix::UnlockClosedHandle(handle, file);
    } else {
        handle->levels.store(levels - 1, std::memory_order_relaxed);
        if (--file->depth == 0) {
            file->holderSerial.store(0, std::memory_order_relaxed);
            if (file->mapping->word.exchange(0, std::memory_order_release) & posix::kWaiters)
                posix::WakeOneWaiter(file);
        }
    }
    posix::EndUse(self);
}

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_POSIX_MUTEX_H
