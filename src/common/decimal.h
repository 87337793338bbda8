// decimal.h - the one reading of a decimal number that the status parser and the settings
// share: atoi's rules, saturated to the 32-bit range the same way on every platform.
#ifndef TUCMANAGER_COMMON_DECIMAL_H
#define TUCMANAGER_COMMON_DECIMAL_H

#include <cstdint>

namespace tuc {

// Reads the bytes [begin, end): leading white space (as isspace sees it in the C locale), one
// optional sign, then decimal digits up to the first other byte; no digits give 0. A value
// beyond the 32-bit signed range gives the nearer end of it.
std::int32_t SaturatingDecimal(const char* begin, const char* end);

}  // namespace tuc

#endif  // TUCMANAGER_COMMON_DECIMAL_H
