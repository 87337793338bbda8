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

// Every pair of non-zero characters follows the documented decoding rule.
TEST(AccountHex, DecodeRuleForEveryPair) {
    auto value = [](int x) { return (x >= 0x61 && x <= 0x7f) ? x - 0x57 : x - 0x30; };
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const char text[2] = {static_cast<char>(a), static_cast<char>(b)};
            char out[2] = {kFill, kFill};
            ASSERT_EQ(1, HexDecode(text, 2, out, 2));
            const int expected = ((16 * value(a) + value(b)) % 256 + 256) % 256;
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
