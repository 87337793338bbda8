// account_values_test.cpp - CTucAccount's text members: a missing file, values stored and read
// as given (quotes, white space, cut to the buffer), removal, refused line breaks, and one file
// shared by every object.
#include <cstring>
#include <string>
#include <vector>

#include "account_settings.h"
#include "support/files.h"

namespace account_test {
namespace {

using tuc_test::FileExists;

TEST_F(AccountSettings, MissingFileReadsAsMissingKeys) {
    CTucAccount account;
    char text[32];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("", text);
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("", text);
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetPassword(text, sizeof text));
    for (char c : text) EXPECT_EQ('#', c);
    int value = -1;
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(100, value);
    EXPECT_FALSE(FileExists(Ini()));  // the getters never create it
}

TEST_F(AccountSettings, TextValuesAreStoredAsGiven) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user-01"));
    ASSERT_EQ(1, account.SetAreaCode("0571"));
    char text[32] = {};
    EXPECT_EQ(7, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("user-01", text);
    EXPECT_EQ(4, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("0571", text);
    // Cut to the buffer's size - 1.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(3, account.GetAccount(text, 4));
    EXPECT_STREQ("use", text);
    EXPECT_EQ('#', text[4]);
    // An empty text is stored as such, and reads as 0 characters.
    ASSERT_EQ(1, account.SetAccount(""));
    EXPECT_EQ(0, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("", text);
}

// Sets both text members to each value and expects it back exactly.
void ExpectTextValuesReadBack(const std::vector<std::string>& values) {
    CTucAccount account;
    for (const std::string& v : values) {
        ASSERT_EQ(1, account.SetAccount(v.c_str())) << v;
        ASSERT_EQ(1, account.SetAreaCode(v.c_str())) << v;
        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(static_cast<int>(v.size()), account.GetAccount(text, sizeof text)) << v;
        EXPECT_EQ(v, text);
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(static_cast<int>(v.size()), account.GetAreaCode(text, sizeof text)) << v;
        EXPECT_EQ(v, text);
    }
}

TEST_F(AccountSettings, ValuesWithQuotesInsideReadBackAsGiven) {
    ExpectTextValuesReadBack(
        {"\"", "'", "a \"b\" c", "\"'mixed\"'", "\"open", "close'", "in side"});
}

// Our writer quotes such values so that reading gives them back whole.
TEST_F(AccountSettings, ValuesWithWhiteSpaceAtEitherEndOrInMatchingQuotesReadBackAsGiven) {
    ExpectTextValuesReadBack({" spaced ", "  lead", "trail\t", "\"quoted\"", "'single'", "\"\""});
}

TEST_F(AccountSettings, NullSettersRemoveKeys) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    ASSERT_EQ(1, account.SetAreaCode("021"));
    ASSERT_EQ(1, account.SetAccount(nullptr));
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(3, account.GetAreaCode(text, sizeof text));
    ASSERT_EQ(1, account.SetAreaCode(nullptr));
    EXPECT_EQ(0, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("", text);
    // Removing what is not there succeeds.
    EXPECT_EQ(1, account.SetAccount(nullptr));
    EXPECT_EQ(0, account.GetAccount(text, sizeof text));
}

TEST_F(AccountSettings, NullSettersOnAMissingFileSucceedWithoutMakingIt) {
    CTucAccount account;
    EXPECT_EQ(1, account.SetAccount(nullptr));
    EXPECT_EQ(1, account.SetAreaCode(nullptr));
    EXPECT_FALSE(FileExists(Ini()));
}

TEST_F(AccountSettings, ValuesWithALineBreakAreRefused) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    const std::string before = tuc_test::ReadText(Ini());
    EXPECT_EQ(0, account.SetAccount("a\nCValue=1"));
    EXPECT_EQ(0, account.SetAreaCode("a\r\nb"));
    EXPECT_EQ(0, account.SetAreaCode("cr\ralone"));
    EXPECT_EQ(before, tuc_test::ReadText(Ini()));
    char text[16] = {};
    EXPECT_EQ(4, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("user", text);
    int value = 0;
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(100, value);  // no line was slipped in
}

TEST_F(AccountSettings, ObjectsShareOneFile) {
    CTucAccount writer;
    CTucAccount reader;
    char text[16] = {};
    ASSERT_EQ(1, writer.SetAccount("one"));
    EXPECT_EQ(3, reader.GetAccount(text, sizeof text));
    EXPECT_STREQ("one", text);
    ASSERT_EQ(1, writer.SetAccount("three"));  // nothing cached
    EXPECT_EQ(5, reader.GetAccount(text, sizeof text));
    EXPECT_STREQ("three", text);
}

}  // namespace
}  // namespace account_test
