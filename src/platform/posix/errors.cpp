// errors.cpp - the system's texts for error codes on POSIX.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace tuc {
namespace platform {
namespace {

// strerror_r comes in two forms: the XSI one returns a status and fills the buffer, the GNU
// one returns the text (which may be a static string). One overload takes each.
[[maybe_unused]] const char* ErrorText(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}

}  // namespace

void DescribeOsError(int code, char* out, std::size_t capacity) {
    if (!out || capacity == 0) return;
    char buffer[160];
    buffer[0] = '\0';
    const char* text = ErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text && text[0]) {
        std::snprintf(out, capacity, "%s", text);
    } else {
        std::snprintf(out, capacity, "error %d", code);
    }
}

}  // namespace platform
}  // namespace tuc
