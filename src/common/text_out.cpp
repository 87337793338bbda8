// text_out.cpp - CopyWholeText.
#include "common/text_out.h"

#include <cstring>

namespace tuc {

// Measures first and copies only when the terminator fits too: 5 characters need a size of 6, and
// at 5 the result is empty.
int CopyWholeText(const char* text, char* out, int size) {
    if (out == nullptr || size < 1) return 0;
    out[0] = '\0';
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (length == 0 || length >= static_cast<std::size_t>(size)) return 0;
    std::memcpy(out, text, length + 1);
    return static_cast<int>(length);
}

}  // namespace tuc
