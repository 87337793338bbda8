// decimal.cpp - SaturatingDecimal.
#include "common/decimal.h"

namespace tuc {

namespace {

// Whatever locale the host has set.
inline bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t SaturatingDecimal(const char* begin, const char* end) {
    const char* p = begin;
    while (p < end && IsCSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Magnitude capped just past INT32_MAX, so that INT32_MIN itself is still exact.
    constexpr std::uint32_t kCap = 0x80000000u;
    std::uint32_t magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
        magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == kCap ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    }
    return magnitude >= kCap ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

}  // namespace tuc
