/* fail_store_view.c - preloaded into tucctl: every shared mapping of a store file's length
 * fails, as a view the system refuses, so that tucctl meets TUCRET_MAP_VIEW for real. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

enum { kStoreSize = 1172 };

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    typedef void* (*MmapCall)(void*, size_t, int, int, int, off_t);
    static MmapCall real;
    if ((flags & MAP_SHARED) && length == kStoreSize) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (!real) real = (MmapCall)dlsym(RTLD_NEXT, "mmap");
    return real(address, length, protection, flags, fd, offset);
}
