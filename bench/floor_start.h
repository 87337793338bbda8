// floor_start.h - the floor's start and end on existing files: open and map the mutex file,
// open and map the store file, then unmap both. The least any start of a machine-wide counter
// in mapped files costs, beside the library's construct, init and fini.
//
// Header-only, so that the small fresh-process helper needs nothing but the library.
#ifndef TUCMANAGER_BENCH_FLOOR_START_H
#define TUCMANAGER_BENCH_FLOOR_START_H

#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tuc_bench {

constexpr char kFloorMutexFile[] = "floor.mutex";  // files of the run's tree
constexpr char kFloorStoreFile[] = "floor.dat";
constexpr std::size_t kFloorStoreSize = 1172;  // the library's store file

// Maps `size` bytes of the existing file `path` shared; null on failure.
inline void* MapExisting(const std::string& path, std::size_t size) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return base == MAP_FAILED ? nullptr : base;
}

// One start and end of the floor in the tree `root`; false when a file is missing.
inline bool FloorStartStop(const std::string& root) {
    void* mutex = MapExisting(root + "/" + kFloorMutexFile, sizeof(pthread_mutex_t));
    void* store = MapExisting(root + "/" + kFloorStoreFile, kFloorStoreSize);
    const bool ok = mutex != nullptr && store != nullptr;
    if (mutex) munmap(mutex, sizeof(pthread_mutex_t));
    if (store) munmap(store, kFloorStoreSize);
    return ok;
}

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_FLOOR_START_H
