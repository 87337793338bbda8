// errors.cpp - the system's texts for error codes on Windows.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

void DescribeOsError(int code, char* out, std::size_t capacity) {
    if (!out || capacity == 0) return;
    char buffer[160];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             buffer, sizeof buffer, nullptr);
    // The system's texts end in ".\r\n"; the line end goes, so the text fits in one line.
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
    if (n == 0) {
        // No text for this code: its number, as the system prints it.
        const char digits[] = "0123456789";
        char number[16];
        std::size_t k = sizeof number;
        unsigned long value = static_cast<unsigned long>(static_cast<DWORD>(code));
        do {
            number[--k] = digits[value % 10];
            value /= 10;
        } while (value && k > 0);
        const char prefix[] = "error ";
        std::memcpy(buffer, prefix, sizeof prefix - 1);
        n = sizeof prefix - 1;
        while (k < sizeof number) buffer[n++] = number[k++];
    }
    if (n >= capacity) n = static_cast<DWORD>(capacity - 1);
    std::memcpy(out, buffer, n);
    out[n] = '\0';
}

}  // namespace platform
}  // namespace tuc
