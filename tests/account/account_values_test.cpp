// account_values_test.cpp - CTucAccount's text members: a missing file, values stored and read
// as given (quotes, white space, cut to the buffer), removal, refused line breaks, and one file
// shared by every object.
#include <cstring>
#include <string>
#include <vector>

#include "account_settings.h"
#include "common/last_error.h"
#include "platform/ini_file.h"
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
    EXPECT_FALSE(FileExists(SettingsPath()));  // the getters never create it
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
    EXPECT_FALSE(FileExists(SettingsPath()));
}

TEST_F(AccountSettings, ValuesWithALineBreakAreRefused) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    const std::string before = tuc_test::ReadText(SettingsPath());
    EXPECT_EQ(0, account.SetAccount("a\nCValue=1"));
    EXPECT_EQ(0, account.SetAreaCode("a\r\nb"));
    EXPECT_EQ(0, account.SetAreaCode("cr\ralone"));
    EXPECT_EQ(before, tuc_test::ReadText(SettingsPath()));
    char text[16] = {};
    EXPECT_EQ(4, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("user", text);
    int value = 0;
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(100, value);  // no line was slipped in
}

std::string LastError() {
    char text[1024] = {};
    tuc::FormatLastFailure(text, sizeof text);
    return text;
}

// The longest value is stored whole on every platform; a longer one is refused with its
// reason, and the value before it stays. (Windows' profile calls reported success for values
// of 32 767 bytes or more and dropped or cut them; the POSIX writer took any length.)
TEST_F(AccountSettings, ValuesUpToTheLongestAreStoredAndLongerOnesRefused) {
    constexpr std::size_t kLongest = tuc::platform::ini::kLongestValue;
    static_assert(kLongest == 8192, "the headers and docs/settings-file.md name 8192 bytes");
    CTucAccount account;
    std::vector<char> text(70002);
    for (const std::string& longest :
         {std::string(kLongest, 'v'), " " + std::string(kLongest - 2, 'q') + " "}) {
        ASSERT_EQ(1, account.SetAccount(longest.c_str())) << LastError();
        ASSERT_EQ(1, account.SetAreaCode(longest.c_str())) << LastError();
        EXPECT_EQ(static_cast<int>(kLongest),
                  account.GetAccount(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(longest, text.data());
        EXPECT_EQ(static_cast<int>(kLongest),
                  account.GetAreaCode(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(longest, text.data());
    }
    ASSERT_EQ(1, account.SetAccount("kept"));
    ASSERT_EQ(1, account.SetAreaCode("kept"));
    for (std::size_t length :
         {kLongest + 1, std::size_t{32767}, std::size_t{65536}, std::size_t{70000}}) {
        SCOPED_TRACE(length);
        const std::string value(length, 'x');
        tuc::ClearLastFailure();
        EXPECT_EQ(0, account.SetAccount(value.c_str()));
        EXPECT_EQ("writing the settings file " + SettingsPath() + ": " +
                      tuc::platform::ini::kValueTooLong,
                  LastError());
        EXPECT_EQ(0, account.SetAreaCode(value.c_str()));
        EXPECT_EQ(4, account.GetAccount(text.data(), static_cast<int>(text.size())));
        EXPECT_STREQ("kept", text.data());
        EXPECT_EQ(4, account.GetAreaCode(text.data(), static_cast<int>(text.size())));
        EXPECT_STREQ("kept", text.data());
    }
}

// The byte 0x1A (the old end-of-file mark), which Windows' profile reader trims as white
// space, is kept at either end of a value, as every other byte is.
TEST_F(AccountSettings, TheEndOfFileMarkAtEitherEndIsKept) {
    ExpectTextValuesReadBack(
        {"\x1A"
         "front",
         "back\x1A",
         "\x1A"
         "both\x1A",
         "\x1A", "\x1A\x1A",
         " \x1A"
         "mixed\x1A "});
}

// A member that succeeds leaves the thread's last failure as it was, as errno is left.
TEST_F(AccountSettings, AMemberThatSucceedsLeavesTheLastFailureAsItWas) {
    CTucAccount account;
    struct Member {
        const char* name;
        bool (*call)(CTucAccount&);
    };
    const Member members[] = {
        {"GetAccount of a missing file",
         [](CTucAccount& a) {
             char t[16];
             return a.GetAccount(t, 16) == 0;
         }},
        {"SetAccount", [](CTucAccount& a) { return a.SetAccount("user") == 1; }},
        {"SetAccount of the same value", [](CTucAccount& a) { return a.SetAccount("user") == 1; }},
        {"GetAccount",
         [](CTucAccount& a) {
             char t[16];
             return a.GetAccount(t, 16) == 4;
         }},
        {"SetAreaCode", [](CTucAccount& a) { return a.SetAreaCode("021") == 1; }},
        {"GetAreaCode",
         [](CTucAccount& a) {
             char t[16];
             return a.GetAreaCode(t, 16) == 3;
         }},
        {"SetPassword", [](CTucAccount& a) { return a.SetPassword("secret") == 1; }},
        {"GetPassword",
         [](CTucAccount& a) {
             char t[32];
             return a.GetPassword(t, 32) == 1;
         }},
        {"SetCriticalValue", [](CTucAccount& a) { return a.SetCriticalValue(7) == 1; }},
        {"GetCriticalValue",
         [](CTucAccount& a) {
             int v = 0;
             return a.GetCriticalValue(v) == 1 && v == 7;
         }},
        {"SetAccount removing", [](CTucAccount& a) { return a.SetAccount(nullptr) == 1; }},
    };
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        tuc::RecordFailureReason("an earlier step", nullptr, "its own reason");
        EXPECT_TRUE(member.call(account)) << LastError();
        EXPECT_EQ("an earlier step: its own reason", LastError());
    }
}

// A getter of a file that cannot be read gives the default, as for a missing file, and is no
// failure either: the last failure stays as it was. (The POSIX reader recorded why it could
// not read the file, in place of the host's last failure.)
TEST_F(AccountSettings, AGetterOfAnUnreadableFileLeavesTheLastFailureAsItWas) {
    ASSERT_TRUE(tuc_test::MakeDir(SettingsPath()));  // a directory in the settings file's place
    CTucAccount account;
    char text[16];
    int value = 0;
    tuc::RecordFailureReason("an earlier step", nullptr, "its own reason");
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(100, value);
    EXPECT_EQ("an earlier step: its own reason", LastError());
    // A password that cannot be read is a failure of GetPassword, and says so.
    EXPECT_EQ(0, account.GetPassword(text, sizeof text));
    EXPECT_EQ("reading the password: no password is stored", LastError());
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
