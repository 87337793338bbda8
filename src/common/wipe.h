// wipe.h - WipeSecret: clears memory that held a secret, in a way the compiler keeps even when
// the memory is never read again. Header-only, so that tucctl clears its password buffers with
// the library's own rule.
#ifndef TUCMANAGER_COMMON_WIPE_H
#define TUCMANAGER_COMMON_WIPE_H

#include <cstddef>

namespace tuc {

inline void WipeSecret(void* memory, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
    for (std::size_t k = 0; k < size; ++k) p[k] = 0;
}

}  // namespace tuc

#endif  // TUCMANAGER_COMMON_WIPE_H
