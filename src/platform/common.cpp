// common.cpp - the parts of the platform layer that are the same on every platform.
#include <cstring>

#include "platform/platform.h"

namespace tuc {
namespace platform {

bool JoinPath(char* out, std::size_t capacity, const char* directory, const char* name) {
    if (!out) return false;
    std::memset(out, 0, capacity);
    if (!directory || !name) return false;
    const std::size_t dirLength = std::strlen(directory);
    const std::size_t nameLength = std::strlen(name);
    // directory + separator + name + terminator
    if (dirLength + 1 + nameLength + 1 > capacity) return false;
    std::memcpy(out, directory, dirLength);
    out[dirLength] = kPathSeparator;
    std::memcpy(out + dirLength + 1, name, nameLength);
    return true;
}

bool CopyPathText(char* out, std::size_t capacity, const char* text, std::size_t length) {
    if (!out) return false;
    std::memset(out, 0, capacity);
    if (!text) return false;
    while (length > 1 && IsPathSeparator(text[length - 1])) --length;
    if (length == 0 || length >= capacity) return false;
    std::memcpy(out, text, length);
    return true;
}

}  // namespace platform
}  // namespace tuc
