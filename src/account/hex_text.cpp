// hex_text.cpp - HexEncode and HexDecode, which honour their capacity.
#include "account/hex_text.h"

namespace tuc {

namespace {

// The value of one character in HexDecode's rule.
int DigitValue(unsigned char x) {
    return (x >= 0x61 && x <= 0x7F) ? x - 0x57 : x - 0x30;
}

}  // namespace

int HexEncode(const char* data, int length, char* out, int capacity) {
    static const char kDigits[] = "0123456789abcdef";
    if (!data || !out || length < 1) return 0;
    // 2 x length + 1 bytes must fit, and 2 x length must be an int. A capacity below 1 holds
    // nothing (and capacity - 1 must not overflow).
    if (capacity < 1 || length > (capacity - 1) / 2) return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int k = 0; k < length; ++k) {
        out[2 * k] = kDigits[bytes[k] >> 4];
        out[2 * k + 1] = kDigits[bytes[k] & 0x0F];
    }
    out[2 * length] = '\0';
    return 2 * length;
}

int HexDecode(const char* text, int length, char* out, int capacity) {
    if (!text || !out || length < 1) return 0;
    const int n = length / 2;
    if (n >= capacity) return 0;  // n + 1 bytes must fit
    const unsigned char* chars = reinterpret_cast<const unsigned char*>(text);
    for (int k = 0; k < n; ++k) {
        const unsigned value = 16u * static_cast<unsigned>(DigitValue(chars[2 * k])) +
                               static_cast<unsigned>(DigitValue(chars[2 * k + 1]));
        out[k] = static_cast<char>(value & 0xFFu);
    }
    out[n] = '\0';
    return n;
}

}  // namespace tuc
