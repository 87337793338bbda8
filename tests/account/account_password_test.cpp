// account_password_test.cpp - the password: its stored form (forty lowercase digits of the
// enciphered 20-byte block, fixed under the default key), lengths, buffer sizes, zero bytes in
// the block, hand-edited values, other keys and unusable ones.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account/encrypt_util.h"
#include "account/hex_text.h"
#include "account_settings.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/keystream.h"

namespace account_test {
namespace {

using tuc_test::FileExists;

TEST_F(AccountSettings, PasswordIsStoredAsFortyLowercaseDigits) {
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword("secret"));
    const std::string stored = Stored(SettingsPath(), "ACCOUNT", "pwd");
    ASSERT_EQ(40u, stored.size());
    EXPECT_EQ(std::string::npos, stored.find_first_not_of("0123456789abcdef"));
    // The block, "secret" and 14 zero bytes, XORed with the keystream from its first byte.
    std::string block("secret", 6);
    block.resize(20, '\0');
    const std::string stream = tuc_test::Keystream(Key(), 20);
    std::string expected;
    for (int k = 0; k < 20; ++k) expected += static_cast<char>(block[k] ^ stream[k]);
    EXPECT_EQ(tuc_test::Hex(expected.data(), 20), stored);
    // The same password is always stored as the same digits.
    ASSERT_EQ(1, account.SetPassword("secret"));
    EXPECT_EQ(stored, Stored(SettingsPath(), "ACCOUNT", "pwd"));
    char text[21];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("secret", text);
}

TEST_F(AccountSettings, PasswordLengths) {
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    char text[32];

    ASSERT_EQ(1, account.SetPassword("12345678901234567890"));  // exactly 20
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("12345678901234567890", text);
    EXPECT_EQ('#', text[21]);  // the block and its terminator, nothing more

    ASSERT_EQ(1, account.SetPassword("1234567890123456789012345"));  // 25: first 20 kept
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("12345678901234567890", text);
    EXPECT_EQ(40u, Stored(SettingsPath(), "ACCOUNT", "pwd").size());

    ASSERT_EQ(1, account.SetPassword(""));  // empty: still 40 digits
    EXPECT_EQ(40u, Stored(SettingsPath(), "ACCOUNT", "pwd").size());
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("", text);
    for (int k = 1; k < 21; ++k) EXPECT_EQ('\0', text[k]);  // the whole zero block
}

TEST_F(AccountSettings, NullPasswordChangesNothing) {
    CTucAccount account;
    EXPECT_EQ(0, account.SetPassword(nullptr));
    EXPECT_FALSE(FileExists(SettingsPath()));
    ASSERT_EQ(1, account.SetPassword("kept"));
    const std::string before = tuc_test::ReadText(SettingsPath());
    EXPECT_EQ(0, account.SetPassword(nullptr));
    EXPECT_EQ(before, tuc_test::ReadText(SettingsPath()));
}

TEST_F(AccountSettings, PasswordBufferSizes) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword("pw"));
    char text[32];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetPassword(text, 20));  // 21 bytes needed
    EXPECT_EQ(0, account.GetPassword(text, 0));
    EXPECT_EQ(0, account.GetPassword(text, -1));
    for (char c : text) EXPECT_EQ('#', c);
    EXPECT_EQ(0, account.GetPassword(nullptr, 21));
    EXPECT_EQ(1, account.GetPassword(text, 21));
    EXPECT_STREQ("pw", text);
    EXPECT_EQ('#', text[21]);
}

// A zero byte in the enciphered block, inside the password: the password is made so that one
// of its characters equals the keystream byte at its position.
TEST_F(AccountSettings, ZeroByteInsideTheEncipheredBlock) {
    ASSERT_NE(nullptr, Key());
    const std::string stream = tuc_test::Keystream(Key(), 20);
    int at = -1;
    for (int k = 0; k < 10 && at < 0; ++k) {
        if (stream[static_cast<std::size_t>(k)] != '\0') at = k;
    }
    ASSERT_GE(at, 0);
    std::string password(12, 'q');
    password[static_cast<std::size_t>(at)] = stream[static_cast<std::size_t>(at)];
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword(password.c_str()));
    const std::string stored = Stored(SettingsPath(), "ACCOUNT", "pwd");
    EXPECT_EQ("00", stored.substr(static_cast<std::size_t>(2 * at), 2));
    char text[21];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_EQ(password, std::string(text));
}

// Exit 0 when the password args[0] (in hex) is stored with "00" at pair args[1] and reads back
// whole. Runs under whatever key the parent gave it.
TUC_CHILD(account_password_zero_pair) {
    const std::string password = tuc_test::Unhex(args[0]);
    const int pair = std::atoi(args[1].c_str());
    CTucAccount account;
    if (account.SetPassword(password.c_str()) != 1) return 1;
    char stored[64] = {};
    tuc::platform::ProfileGetString("ACCOUNT", "pwd", "", stored, sizeof stored, HostIni().c_str());
    if (std::string(stored).substr(static_cast<std::size_t>(2 * pair), 2) != "00") return 2;
    char text[21];
    std::memset(text, '#', sizeof text);
    if (account.GetPassword(text, sizeof text) != 1) return 3;
    return password == text ? 0 : 4;
}

// A zero byte in the enciphered block after the password: that needs a keystream with a zero
// byte past the password, so a key with one is looked for and handed to a child.
TEST_F(AccountSettings, ZeroByteAfterThePasswordInTheEncipheredBlock) {
    const int length = 6;
    std::string key;
    int at = -1;
    for (int attempt = 0; attempt < 100000 && at < 0; ++attempt) {
        char candidate[20];
        std::snprintf(candidate, sizeof candidate, "zero-search-%07d", attempt);
        const std::string stream = tuc_test::Keystream(candidate, 20);
        for (int k = length; k < 20; ++k) {
            if (stream[static_cast<std::size_t>(k)] == '\0') {
                at = k;
                key = candidate;
                break;
            }
        }
    }
    ASSERT_GE(at, 0);
    ASSERT_TRUE(tuc::IsValidSettingsKey(key.c_str()));
    EXPECT_EQ(0, RunWithKey("account_password_zero_pair", key.c_str(),
                            {tuc_test::Hex("abcdef", static_cast<std::size_t>(length)),
                             std::to_string(at)}));
}

TEST_F(AccountSettings, StoredValueOfOneCharacter) {
    ASSERT_TRUE(tuc_test::WriteText(SettingsPath(), "[ACCOUNT]\npwd=7\n"));
    CTucAccount account;
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_EQ('\0', text[0]);
    EXPECT_EQ('#', text[1]);
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, 1));  // the terminator alone fits one byte
    EXPECT_EQ('\0', text[0]);
}

TEST_F(AccountSettings, EmptyStoredValueIsNoPassword) {
    ASSERT_TRUE(tuc_test::WriteText(SettingsPath(), "[ACCOUNT]\npwd=\nid=x\n"));
    CTucAccount account;
    char text[21];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, account.GetPassword(text, sizeof text));
    for (char c : text) EXPECT_EQ('#', c);
}

// Hand-edited values are decoded by HexDecode's rule and deciphered as they come.
TEST_F(AccountSettings, HandEditedPasswordValues) {
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword("secret"));
    std::string upper = Stored(SettingsPath(), "ACCOUNT", "pwd");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::vector<std::string> values = {
        "ZZ",
        "xyz",
        "not hex at all!",
        upper,
        std::string(48, 'a'),
        std::string(41, '1'),
        std::string(60, '9'),  // read cut to 48 characters
    };
    for (const std::string& v : values) {
        ASSERT_TRUE(tuc_test::WriteText(SettingsPath(), "[ACCOUNT]\npwd=" + v + "\n"));
        const std::string read = v.substr(0, 48);
        const int n = static_cast<int>(read.size() / 2);
        // What the host must get: the value decoded, then deciphered.
        char expected[32];
        std::memset(expected, '#', sizeof expected);
        ASSERT_EQ(n, tuc::HexDecode(read.data(), static_cast<int>(read.size()), expected,
                                    sizeof expected));
        tuc::CEncryptUtil cipher;
        cipher.Crypt(Key(), 19, expected, n);

        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetPassword(text, n)) << v;  // one byte short
        EXPECT_EQ('#', text[0]) << v;
        EXPECT_EQ(1, account.GetPassword(text, n + 1)) << v;
        EXPECT_EQ(0, std::memcmp(expected, text, static_cast<std::size_t>(n + 1))) << v;
        EXPECT_EQ('#', text[n + 1]) << v;
    }
}

// Exit 0 when SetPassword("password") under the default key stores args[0] and reads back.
TUC_CHILD(account_default_key_golden) {
    CTucAccount account;
    if (account.SetPassword(args[1].c_str()) != 1) return 1;
    char stored[64] = {};
    tuc::platform::ProfileGetString("ACCOUNT", "pwd", "", stored, sizeof stored, HostIni().c_str());
    if (args[0] != stored) return 2;
    char text[21] = {};
    if (account.GetPassword(text, sizeof text) != 1) return 3;
    return args[1] == text ? 0 : 4;
}

// The stored form under the default key is fixed: existing settings files depend on it. The
// expected digits were computed with an independent RC4 implementation under "QWPEV42mtvg9&%6oxhr".
TEST_F(AccountSettings, StoredFormUnderTheDefaultKey) {
    EXPECT_EQ(0, RunWithKey("account_default_key_golden", nullptr,
                            {"1b3ad361357b298b8af1f4715ed62b1bcf42c99b", "password"}));
    EXPECT_EQ(0, RunWithKey("account_default_key_golden", nullptr,
                            {"6b5ba01242145bef8af1f4715ed62b1bcf42c99b", ""}));
    EXPECT_EQ(0, RunWithKey("account_default_key_golden", nullptr,
                            {"5a69932677226cd7b3c1c5436de21e2df87af0ab", "12345678901234567890"}));
    // The same under the key given explicitly.
    EXPECT_EQ(0, RunWithKey("account_default_key_golden", kDefaultKey,
                            {"1b3ad361357b298b8af1f4715ed62b1bcf42c99b", "password"}));
}

// Exit 0 when GetPassword gives the 20 bytes args[0] (hex) and a terminator.
TUC_CHILD(account_read_password_as) {
    CTucAccount account;
    char text[21];
    std::memset(text, '#', sizeof text);
    if (account.GetPassword(text, sizeof text) != 1) return 1;
    if (text[20] != '\0') return 2;
    return tuc_test::Hex(text, 20) == args[0] ? 0 : 3;
}

// A password stored under one key reads back under another as other bytes, without an error.
TEST_F(AccountSettings, WrongKeyReadsOtherBytes) {
    const char* other = "another-key-1234567";
    ASSERT_TRUE(tuc::IsValidSettingsKey(other));
    ASSERT_EQ(0, RunWithKey("account_default_key_golden", nullptr,
                            {"1b3ad361357b298b8af1f4715ed62b1bcf42c99b", "password"}));
    std::string expected = tuc_test::Unhex("1b3ad361357b298b8af1f4715ed62b1bcf42c99b");
    tuc::CEncryptUtil cipher;
    cipher.Crypt(other, 19, &expected[0], 20);
    ASSERT_NE(std::string("password"), expected.substr(0, 8));
    EXPECT_EQ(0,
              RunWithKey("account_read_password_as", other, {tuc_test::Hex(expected.data(), 20)}));
}

// Under an unusable key the password members fail and touch neither the file nor the buffer;
// the other members work as ever. Exit codes name the first check that failed.
TUC_CHILD(account_unusable_key) {
    (void)args;
    const std::string ini = HostIni();
    const std::string before = tuc_test::ReadText(ini);
    CTucAccount account;
    if (account.SetPassword("new password") != 0) return 1;
    if (tuc_test::ReadText(ini) != before) return 2;
    char text[32];
    std::memset(text, '#', sizeof text);
    if (account.GetPassword(text, sizeof text) != 0) return 3;
    for (char c : text) {
        if (c != '#') return 4;
    }
    if (account.SetAccount("still works") != 1) return 5;
    int value = 0;
    if (account.GetCriticalValue(value) != 1 || value != 100) return 6;
    return 0;
}

TEST_F(AccountSettings, UnusableKeyMakesThePasswordMembersFail) {
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword("old password"));
    const char* const unusable[] = {"too short", "QWPEV42mtvg9&%6oxhr!", "QWPEV42mtvg9&%6oxh\x01",
                                    ""};  // set but empty is not unset
    for (const char* bad : unusable) {
        EXPECT_EQ(0, RunWithKey("account_unusable_key", bad)) << "\"" << bad << "\"";
    }
    char text[21] = {};
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("old password", text);
}

}  // namespace
}  // namespace account_test
