// hex_text_test.cpp - HexEncode and HexDecode: the documented cases, upper-case letters,
// odd lengths, every character's value, and the capacity they honour.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/hex_text.h"

namespace {

using tuc::HexDecode;
using tuc::HexEncode;

constexpr char kFill = '#';

std::string Encode(const std::string& data) {
    char out[600];
    std::memset(out, kFill, sizeof out);
    const int n = HexEncode(data.data(), static_cast<int>(data.size()), out, sizeof out);
    EXPECT_EQ(static_cast<int>(2 * data.size()), n);
    EXPECT_EQ('\0', out[n]);
    EXPECT_EQ(kFill, out[n + 1]);  // nothing past the terminator
    return std::string(out, static_cast<std::size_t>(n));
}

// Decodes `text` and returns the bytes; `count` receives the result.
std::string Decode(const std::string& text, int* count) {
    char out[600];
    std::memset(out, kFill, sizeof out);
    *count = HexDecode(text.data(), static_cast<int>(text.size()), out, sizeof out);
    EXPECT_EQ('\0', out[*count]);
    EXPECT_EQ(kFill, out[*count + 1]);
    return std::string(out, static_cast<std::size_t>(*count));
}

TEST(AccountHex, EncodeTable) {
    EXPECT_EQ("78797a", Encode("xyz"));
    EXPECT_EQ("00ff0a", Encode(std::string("\x00\xff\x0a", 3)));
    EXPECT_EQ("80", Encode("\x80"));
    EXPECT_EQ("7f", Encode("\x7f"));
    EXPECT_EQ("0123456789abcdef", Encode("\x01\x23\x45\x67\x89\xab\xcd\xef"));
}

TEST(AccountHex, EncodeEveryByteLowercase) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string text = Encode(all);
    ASSERT_EQ(512u, text.size());
    for (int b = 0; b < 256; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", b);
        EXPECT_EQ(expected, text.substr(static_cast<std::size_t>(2 * b), 2));
    }
    int n = 0;
    EXPECT_EQ(all, Decode(text, &n));
    EXPECT_EQ(256, n);
}

TEST(AccountHex, EncodeRefusals) {
    char out[8];
    std::memset(out, kFill, sizeof out);
    EXPECT_EQ(0, HexEncode("abc", 0, out, sizeof out));
    EXPECT_EQ(0, HexEncode("abc", -2, out, sizeof out));
    EXPECT_EQ(0, HexEncode(nullptr, 3, out, sizeof out));
    EXPECT_EQ(0, HexEncode("abc", 3, nullptr, 100));
    // 2 x length + 1 bytes are needed: 7 for three bytes.
    EXPECT_EQ(0, HexEncode("abc", 3, out, 6));
    EXPECT_EQ(0, HexEncode("abc", 3, out, 0));
    EXPECT_EQ(0, HexEncode("abc", 3, out, -1));
    EXPECT_EQ(0, HexEncode("abc", 3, out, INT_MIN));
    for (char c : out) EXPECT_EQ(kFill, c);
    EXPECT_EQ(6, HexEncode("abc", 3, out, 7));
    EXPECT_STREQ("616263", out);
    EXPECT_EQ(kFill, out[7]);
}

TEST(AccountHex, DecodeTable) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"78797a", "xyz"},
        {"78797", "xy"},  // an odd last character is ignored
        {"0061", std::string("\x00\x61", 2)},
        {"ff", "\xff"},
        {"FF", "\x76"},  // upper-case letters are not hexadecimal digits: 'F' counts 0x16
        {"4A", "\x51"},
        {"aF", "\xb6"},  // 10 x 16 + 0x16
        {"0123456789abcdef", "\x01\x23\x45\x67\x89\xab\xcd\xef"},
        {"00000", std::string(2, '\0')},  // zero bytes are counted like any other
        {"g0", std::string(1, '\0')},     // 'g' counts 0x10, so 16 x 16 wraps to 0
        {"zz", "\x53"},                   // 'z' counts 0x23: 0x233 modulo 256
        {"  ", "\xf0"},                   // ' ' counts -0x10: -0x110 modulo 256
        {"\x7f\x7f", "\xa8"},             // 0x7F is still in the upper range: 0x28
        {"\x80\x80", "\x50"},             // 0x80 and above count x - 0x30
        {"\xff\xff", "\xbf"},
        {"G!", "\x61"},  // 'G' counts 0x17, '!' counts -0x0F
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(c.bytes, Decode(c.text, &n)) << "text \"" << c.text << "\"";
        EXPECT_EQ(static_cast<int>(c.bytes.size()), n) << "text \"" << c.text << "\"";
    }
}

// What each of the 256 characters counts as a digit, written out: 0x30-0x39 count 0-9,
// 0x61-0x7F count 10-40, every other character its code less 0x30.
constexpr int kDigitValues[256] = {
    -48, -47, -46, -45, -44, -43, -42, -41, -40, -39, -38, -37, -36, -35, -34, -33,  // 0x00-0x0F
    -32, -31, -30, -29, -28, -27, -26, -25, -24, -23, -22, -21, -20, -19, -18, -17,  // 0x10-0x1F
    -16, -15, -14, -13, -12, -11, -10, -9,  -8,  -7,  -6,  -5,  -4,  -3,  -2,  -1,   // 0x20-0x2F
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,   // 0x30-0x3F
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,   // 0x40-0x4F
    32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,   // 0x50-0x5F
    48,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,   // 0x60-0x6F
    25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,   // 0x70-0x7F
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,   // 0x80-0x8F
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,  // 0x90-0x9F
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,  // 0xA0-0xAF
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,  // 0xB0-0xBF
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,  // 0xC0-0xCF
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,  // 0xD0-0xDF
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,  // 0xE0-0xEF
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,  // 0xF0-0xFF
};

// The edges of the rule, spelled out.
TEST(AccountHex, DigitValuesAtTheBoundaries) {
    const struct {
        unsigned char character;
        int value;
    } edges[] = {
        {0x00, -48}, {0x2F, -1}, {0x30, 0},  {0x39, 9},  {0x3A, 10}, {0x41, 17}, {0x46, 22},
        {0x60, 48},  {0x61, 10}, {0x66, 15}, {0x67, 16}, {0x7F, 40}, {0x80, 80}, {0xFF, 207},
    };
    for (const auto& edge : edges) {
        EXPECT_EQ(edge.value, kDigitValues[edge.character]) << int(edge.character);
        // Beside a '0' a digit shows its value, modulo 256, in the low or the high half.
        const char low[2] = {'0', static_cast<char>(edge.character)};
        const char high[2] = {static_cast<char>(edge.character), '0'};
        char out[2] = {kFill, kFill};
        ASSERT_EQ(1, HexDecode(low, 2, out, 2));
        EXPECT_EQ((edge.value % 256 + 256) % 256, static_cast<unsigned char>(out[0]))
            << int(edge.character);
        ASSERT_EQ(1, HexDecode(high, 2, out, 2));
        EXPECT_EQ((16 * edge.value % 256 + 256) % 256, static_cast<unsigned char>(out[0]))
            << int(edge.character);
    }
}

// Every pair of characters decodes to 16 times the first digit's value plus the second's,
// modulo 256.
TEST(AccountHex, DecodeRuleForEveryPair) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char text[2] = {static_cast<char>(a), static_cast<char>(b)};
            char out[2] = {kFill, kFill};
            ASSERT_EQ(1, HexDecode(text, 2, out, 2));
            const int expected = ((16 * kDigitValues[a] + kDigitValues[b]) % 256 + 256) % 256;
            ASSERT_EQ(expected, static_cast<unsigned char>(out[0])) << a << " " << b;
            ASSERT_EQ('\0', out[1]);
        }
    }
}

TEST(AccountHex, DecodeShortTexts) {
    char out[4];
    std::memset(out, kFill, sizeof out);
    EXPECT_EQ(0, HexDecode("7", 1, out, sizeof out));  // only the terminator
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ(kFill, out[1]);

    std::memset(out, kFill, sizeof out);
    EXPECT_EQ(0, HexDecode("78", 0, out, sizeof out));  // nothing at all
    EXPECT_EQ(0, HexDecode("78", -1, out, sizeof out));
    EXPECT_EQ(0, HexDecode(nullptr, 2, out, sizeof out));
    for (char c : out) EXPECT_EQ(kFill, c);
}

TEST(AccountHex, DecodeHonoursCapacity) {
    char out[8];
    std::memset(out, kFill, sizeof out);
    // n + 1 bytes are needed: 4 for "78797a".
    EXPECT_EQ(0, HexDecode("78797a", 6, out, 3));
    EXPECT_EQ(0, HexDecode("78797a", 6, out, 0));
    EXPECT_EQ(0, HexDecode("78797a", 6, out, -5));
    EXPECT_EQ(0, HexDecode("78797a", 6, nullptr, 8));
    EXPECT_EQ(0, HexDecode("7", 1, out, 0));  // even the lone terminator needs a byte
    for (char c : out) EXPECT_EQ(kFill, c);
    EXPECT_EQ(3, HexDecode("78797a", 6, out, 4));
    EXPECT_STREQ("xyz", out);
    EXPECT_EQ(kFill, out[4]);
    // An odd length needs room for the pairs only.
    std::memset(out, kFill, sizeof out);
    EXPECT_EQ(2, HexDecode("78797", 5, out, 3));
    EXPECT_STREQ("xy", out);
    std::memset(out, kFill, sizeof out);
    EXPECT_EQ(0, HexDecode("7", 1, out, 1));  // result 0, terminator written
    EXPECT_EQ('\0', out[0]);
}

TEST(AccountHex, RoundTripOfAPasswordBlock) {
    const char block[20] = {
        'p', 0, 'w', static_cast<char>(0xff), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    char digits[50] = {};
    ASSERT_EQ(40, HexEncode(block, 20, digits, sizeof digits));
    EXPECT_EQ(40u, std::strlen(digits));
    char back[21];
    ASSERT_EQ(20, HexDecode(digits, 40, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(block, back, 20));
    EXPECT_EQ('\0', back[20]);
}

}  // namespace
