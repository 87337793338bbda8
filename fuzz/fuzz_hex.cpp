// fuzz_hex.cpp - HexDecode on any text, and HexEncode on what it decodes.
//
// Beyond "no fault": HexDecode writes exactly n + 1 bytes, each pair on its own and as the sum of
// its two digits' parts, lowercase hexadecimal as its value (the whole table of digit values is
// tests/account/hex_text_test.cpp's), refuses a
// buffer one byte short and then writes nothing; any capacity, negative ones included, is
// answered without fault; HexEncode's digits decode back to the same bytes, and lowercase
// hexadecimal text comes back unchanged.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "account/hex_text.h"
#include "fuzz_support.h"

namespace {

using fuzz::Check;

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int LowerHexValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// One pair of characters decoded alone.
unsigned DecodePair(char high, char low) {
    const char pair[2] = {high, low};
    char out[2] = {0x33, 0x33};
    Check(tuc::HexDecode(pair, 2, out, 2) == 1);
    return static_cast<unsigned char>(out[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1u << 16) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    const int n = length / 2;

    // Capacities that must be refused: nothing is written.
    const int refused[] = {INT_MIN, -1, 0, n};
    for (int capacity : refused) {
        std::vector<char> out(static_cast<std::size_t>(n) + 1, 0x33);
        Check(tuc::HexDecode(text, length, out.data(), capacity) == 0);
        for (char c : out) Check(c == 0x33);
    }

    // Exactly enough room, in a buffer of exactly that size.
    std::vector<char> decoded(static_cast<std::size_t>(n) + 1, 0x33);
    const int got = tuc::HexDecode(text, length, decoded.data(), n + 1);
    if (length < 1) {
        Check(got == 0);
        return 0;
    }
    Check(got == n);
    Check(decoded[static_cast<std::size_t>(n)] == '\0');
    // Each pair is decoded on its own, as the sum of what its high digit and its low digit
    // give beside a '0' (modulo 256), and lowercase hexadecimal pairs are their value.
    for (int k = 0; k < n; ++k) {
        const char high = text[2 * k], low = text[2 * k + 1];
        const unsigned byte = static_cast<unsigned char>(decoded[static_cast<std::size_t>(k)]);
        Check(byte == DecodePair(high, low));
        Check(byte == ((DecodePair(high, '0') + DecodePair('0', low)) & 0xFFu));
        if (IsLowerHex(high) && IsLowerHex(low))
            Check(byte == static_cast<unsigned>(16 * LowerHexValue(high) + LowerHexValue(low)));
    }
    if (n < 1) return 0;

    // Encoding: refused capacities, then exactly enough.
    const int need = 2 * n + 1;
    const int short_[] = {INT_MIN, -1, 0, 1, need - 1};
    for (int capacity : short_) {
        std::vector<char> out(static_cast<std::size_t>(need), 0x44);
        Check(tuc::HexEncode(decoded.data(), n, out.data(), capacity) == 0);
        for (char c : out) Check(c == 0x44);
    }
    std::vector<char> encoded(static_cast<std::size_t>(need), 0x44);
    Check(tuc::HexEncode(decoded.data(), n, encoded.data(), need) == 2 * n);
    Check(encoded[static_cast<std::size_t>(2 * n)] == '\0');
    for (int k = 0; k < 2 * n; ++k) Check(IsLowerHex(encoded[static_cast<std::size_t>(k)]));
    // A capacity far beyond the buffer is only a bound: exactly 2n + 1 bytes are written.
    std::vector<char> roomy(static_cast<std::size_t>(need), 0x44);
    Check(tuc::HexEncode(decoded.data(), n, roomy.data(), INT_MAX) == 2 * n);
    Check(std::memcmp(roomy.data(), encoded.data(), static_cast<std::size_t>(need)) == 0);

    std::vector<char> again(static_cast<std::size_t>(n) + 1, 0x33);
    Check(tuc::HexDecode(encoded.data(), 2 * n, again.data(), n + 1) == n);
    Check(std::memcmp(again.data(), decoded.data(), static_cast<std::size_t>(n) + 1) == 0);

    bool lowerHex = true;
    for (int k = 0; k < 2 * n; ++k) lowerHex = lowerHex && IsLowerHex(text[k]);
    if (lowerHex) Check(std::memcmp(encoded.data(), text, static_cast<std::size_t>(2 * n)) == 0);
    return 0;
}
