// last_error.h - the library's last failure as a string, for tests that show or check it.
// Header-only, so that tuc_support itself stays free of the library.
#ifndef TUCMANAGER_TESTS_SUPPORT_LAST_ERROR_H
#define TUCMANAGER_TESTS_SUPPORT_LAST_ERROR_H

#include <string>

#include "tuc_error.h"

namespace tuc_test {

// What tuc_last_error says of the calling thread's last failure; "" when there is none.
inline std::string LastError() {
    char text[1024] = {};
    return tuc_last_error(text, sizeof text) > 0 ? std::string(text) : std::string();
}

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_LAST_ERROR_H
