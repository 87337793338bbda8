// decimal_test.cpp - SaturatingDecimal, the number reading of the status parser and of the
// critical value: atoi's rules at every edge, and saturation at both ends of the 32-bit range.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "common/decimal.h"

namespace {

TEST(StoreSaturatingDecimal, ReadsAsAtoiAndSaturates) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"", 0},
        {"x12", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"-0", 0},
        {"007", 7},
        {" \t\n\v\f\r42", 42},
        {"+12x3", 12},
        {"-12|3", -12},
        {"\xA0"
         "5",
         0},  // not white space in the C locale
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483647", -INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"4294967296", INT32_MAX},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
        {"000000000000000000000000002147483647", INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, tuc::SaturatingDecimal(c.text, c.text + std::strlen(c.text)))
            << "\"" << c.text << "\"";
    }
}

TEST(StoreSaturatingDecimal, ReadsNoFurtherThanTheRange) {
    const char text[] = "  -12345";
    EXPECT_EQ(-123, tuc::SaturatingDecimal(text, text + 6));
    EXPECT_EQ(0, tuc::SaturatingDecimal(text, text + 3)) << "the sign alone";
    EXPECT_EQ(0, tuc::SaturatingDecimal(text, text)) << "an empty range";
}

}  // namespace
