// draw_record.cpp - the clock and the mapped record of the contenders that keep their own.
#include "draw_record.h"

#include <climits>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tuc_bench {
namespace {

constexpr std::size_t kStoreSize = 1172;  // the library's store file

}  // namespace

std::int32_t Time32() {
    // The library's clock: the run-time's time, cut to 32 signed bits.
    const std::time_t now = std::time(nullptr);
    if (now < 0 || now > static_cast<std::time_t>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(now);
}

DrawRecord* MapRecordFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(kStoreSize) && ftruncate(fd, kStoreSize) != 0)) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, kStoreSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return base == MAP_FAILED ? nullptr : static_cast<DrawRecord*>(base);
}

}  // namespace tuc_bench
