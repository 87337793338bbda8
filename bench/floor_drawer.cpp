// floor_drawer.cpp - the floor: a raw robust, recursive, process-shared pthread mutex in a
// small mapped file around DrawOn, the least a crash-safe machine-wide draw can cost.
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench_tree.h"
#include "contenders.h"
#include "draw_record.h"
#include "floor_start.h"

namespace tuc_bench {
namespace {

// O_EXCL lets exactly one open create the file, and only that process sizes it and initialises the
// mutex. The others map what is there, because initialising a mutex again while it is in use would
// destroy its state.
pthread_mutex_t* MapFloorMutex(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool creator = fd >= 0;
    if (!creator) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // A new file is empty, and touching a mapped page that lies wholly past the end of its file
    // raises SIGBUS, so the size has to be set before the mutex is written.
    if (creator && ftruncate(fd, sizeof(pthread_mutex_t)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED) return nullptr;
    pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(base);
    if (creator) {
        // The parent makes it before any child starts, so nobody sees it half-made.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        // Process-shared makes the mutex valid through other processes' mappings. Robust makes a
        // lock whose owner died return EOWNERDEAD to the next locker instead of blocking it for
        // good.
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    return mutex;
}

class FloorDrawer : public Drawer {
public:
    FloorDrawer(pthread_mutex_t* mutex, DrawRecord* record) : mutex_(mutex), record_(record) {}
    void Draw(std::int32_t cost) override {
        Lock();
        DrawOn(record_, cost);
        pthread_mutex_unlock(mutex_);
    }
    bool Total(std::uint32_t* total) override {
        Lock();
        *total = static_cast<std::uint32_t>(record_->nTotalCost);
        pthread_mutex_unlock(mutex_);
        return true;
    }
    // Returns with the mutex held and only the first stamp of a draw written, so killing the
    // process here leaves both a dead owner and an unfinished draw.
    void Hold() override {
        Lock();
        record_->tLastDecrease = Time32();
    }
    void LockUnlock() override {
        Lock();
        pthread_mutex_unlock(mutex_);
    }
    void DrawUnlocked(std::int32_t cost) override { DrawOn(record_, cost); }

private:
    // EOWNERDEAD still means the lock was taken. Unlocking without marking the mutex consistent
    // would make it unusable for everyone. The record needs no repair, since the next DrawOn
    // computes the remaining value afresh from the total and writes both stamps.
    void Lock() {
        if (pthread_mutex_lock(mutex_) == EOWNERDEAD) pthread_mutex_consistent(mutex_);
    }
    pthread_mutex_t* mutex_;
    volatile DrawRecord* record_;
};

}  // namespace

Drawer* OpenFloorDrawer(std::string* error) {
    pthread_mutex_t* mutex = MapFloorMutex(BenchPath(kFloorMutexFile));
    DrawRecord* record = MapRecordFile(BenchPath(kFloorStoreFile));
    if (!mutex || !record) {
        *error = "floor: cannot map its files";
        return nullptr;
    }
    return new FloorDrawer(mutex, record);
}

}  // namespace tuc_bench
