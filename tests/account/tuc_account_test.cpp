// tuc_account_test.cpp - CTucAccount: every member, on real
// settings files in a private host directory (TUCMANAGER_HOST_DIR).
//
// The same tests run on POSIX, over our own profile-string service, and on Windows, over the
// system's profile calls. Only the tests of the exact bytes that our POSIX writer lays out are
// skipped on Windows.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "account/encrypt_util.h"
#include "account/hex_text.h"
#include "account/settings_key.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/test_dirs.h"

namespace {

using tuc_test::FileExists;

constexpr char kDefaultKey[] = "QWPEV42mtvg9&%6oxhr";

#ifdef _WIN32
constexpr char kPosixLayoutOnly[] =
    "the bytes our POSIX writer lays out; Windows writes with the system's profile calls";
#endif

// `directory`, the platform's separator and `name`, as the library joins them.
std::string InDir(const std::string& directory, const char* name) {
    return directory + tuc::platform::kPathSeparator + name;
}

// The settings file of the host directory that the library sees (for children).
std::string HostIni() {
    char directory[300] = {};
    if (!tuc::platform::HostDirectory(directory, sizeof directory)) return std::string();
    return InDir(directory, "tuclient.ini");
}

// The directory of this test program, which stands for the host executable; empty when it
// cannot be had.
std::string OwnDirectory() {
#ifdef _WIN32
    char exe[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return std::string();
    const std::string path(exe, n);
    return path.substr(0, path.rfind('\\'));
#else
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return std::string();
    const std::string path(exe);
    return path.substr(0, path.rfind('/'));
#endif
}

// Exposes the settings path.
class TestAccount : public CTucAccount {
public:
    const char* Path() const { return m_szIniPath; }
    bool PathTailIsZero() const {
        for (std::size_t k = std::strlen(m_szIniPath); k < sizeof m_szIniPath; ++k) {
            if (m_szIniPath[k] != '\0') return false;
        }
        return true;
    }
};

std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool WriteText(const std::string& path, const std::string& text) {
    return tuc_test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string Hex(const char* data, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int k = 0; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(data[k]);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    }
    return out;
}

// The first n bytes of the keystream of a 19-byte key.
std::string Keystream(const char* key, int n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    tuc::CEncryptUtil cipher;
    cipher.Crypt(key, 19, &s[0], n);
    return s;
}

// The stored value of a key, read straight from the file.
std::string Stored(const std::string& ini, const char* section, const char* key) {
    char out[256];
    std::memset(out, 0, sizeof out);
    tuc::platform::ProfileGetString(section, key, "<absent>", out, sizeof out, ini.c_str());
    return out;
}

// Starts `child` with TUCMANAGER_SETTINGS_KEY set to `key` (unset for null); its exit status.
int RunWithKey(const char* child, const char* key, const std::vector<std::string>& args = {}) {
    return tuc_test::RunChildWithSetting(child, tuc::kSettingsKeyVariable, key, args);
}

class AccountSettings : public tuc_test::IsolatedDirs {
protected:
    std::string Ini() const { return InDir(hostDir_, "tuclient.ini"); }
    // The key of this process (the tests run with the default unless the environment says
    // otherwise; the cases that need a given key run in children).
    const char* Key() const { return tuc::SettingsKey(); }
};

// ---- The path -------------------------------------------------------------------------------

TEST_F(AccountSettings, PathIsTheHostDirectoryAndTheFileName) {
    TestAccount account;
    EXPECT_EQ(Ini(), account.Path());
    EXPECT_TRUE(account.PathTailIsZero());
    static_assert(sizeof(CTucAccount) == 260, "the path is the object's whole layout");
}

// Separators at the end of the host directory setting are not part of the directory.
TEST_F(AccountSettings, HostDirectorySettingLosesTrailingSeparators) {
    std::vector<std::string> settings = {hostDir_ + "/", hostDir_ + "///"};
#ifdef _WIN32
    settings.push_back(hostDir_ + "\\");
    settings.push_back(hostDir_ + "\\/\\");
#endif
    for (const std::string& setting : settings) {
        setenv("TUCMANAGER_HOST_DIR", setting.c_str(), 1);
        TestAccount account;
        setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
        EXPECT_EQ(Ini(), account.Path()) << setting;
        ASSERT_EQ(1, account.SetAccount("here")) << setting;
        EXPECT_EQ("here", Stored(Ini(), "ACCOUNT", "id")) << setting;
    }
}

// Without the setting (or with it empty) the host directory is the executable's directory.
TEST_F(AccountSettings, ExecutableDirectoryRule) {
    const std::string own = OwnDirectory();
    ASSERT_FALSE(own.empty());
    const std::string expected = InDir(own, "tuclient.ini");
    if (expected.size() >= 260) GTEST_SKIP() << "the build directory is too deep for this check";
    unsetenv("TUCMANAGER_HOST_DIR");
    TestAccount unset;
    setenv("TUCMANAGER_HOST_DIR", "", 1);
    TestAccount empty;
    setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
    EXPECT_EQ(expected, unset.Path());  // the test binary stands for the host executable
    EXPECT_EQ(expected, empty.Path());
}

TEST_F(AccountSettings, AssignmentCopiesThePath) {
    const std::string otherDir = InDir(root_, "other");
    ASSERT_EQ(0, mkdir(otherDir.c_str(), 0700));
    TestAccount here;
    setenv("TUCMANAGER_HOST_DIR", otherDir.c_str(), 1);
    TestAccount there;
    setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
    ASSERT_STRNE(here.Path(), there.Path());

    CTucAccount& result = (here = there);
    EXPECT_EQ(&here, &result);
    EXPECT_EQ(InDir(otherDir, "tuclient.ini"), here.Path());
    EXPECT_TRUE(here.PathTailIsZero());
    ASSERT_EQ(1, here.SetAccount("moved"));
    EXPECT_EQ("moved", Stored(InDir(otherDir, "tuclient.ini"), "ACCOUNT", "id"));
    EXPECT_FALSE(FileExists(Ini()));
}

// A directory whose settings path would not fit the 260 bytes: every member fails and
// nothing is written anywhere.
TEST_F(AccountSettings, TooLongPathMakesEveryMemberFail) {
    // hostDir_/ddd...d with a length of 247: with "/tuclient.ini" and the terminator, 261.
    const int fill = 247 - static_cast<int>(hostDir_.size()) - 1;
    if (fill < 1) GTEST_SKIP() << "TMPDIR is too long for this check";
    const std::string longDir =
        InDir(hostDir_, std::string(static_cast<std::size_t>(fill), 'd').c_str());
    ASSERT_EQ(247u, longDir.size());
    ASSERT_EQ(0, mkdir(longDir.c_str(), 0700));
    const std::string farTooLong = InDir(longDir, std::string(100, 'e').c_str());
    for (const std::string& dir : {longDir, farTooLong}) {
        setenv("TUCMANAGER_HOST_DIR", dir.c_str(), 1);
        TestAccount account;
        setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
        EXPECT_EQ('\0', account.Path()[0]);
        EXPECT_TRUE(account.PathTailIsZero());

        EXPECT_EQ(0, account.SetAccount("a"));
        EXPECT_EQ(0, account.SetPassword("p"));
        EXPECT_EQ(0, account.SetAreaCode("1"));
        EXPECT_EQ(0, account.SetCriticalValue(5));
        EXPECT_EQ(0, account.SetAccount(nullptr));

        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetAccount(text, sizeof text));
        EXPECT_EQ('\0', text[0]);
        EXPECT_EQ('#', text[1]);
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetAreaCode(text, sizeof text));
        EXPECT_EQ('\0', text[0]);
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(0, account.GetPassword(text, sizeof text));
        EXPECT_EQ('#', text[0]);  // untouched
        int value = -7;
        EXPECT_EQ(0, account.GetCriticalValue(value));
        EXPECT_EQ(-7, value);
    }
    DIR* d = opendir(longDir.c_str());
    ASSERT_NE(nullptr, d);
    int entries = 0;
    while (dirent* e = readdir(d))
        entries += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
    closedir(d);
    EXPECT_EQ(0, entries);
    EXPECT_FALSE(FileExists(Ini()));
    EXPECT_FALSE(FileExists("/tuclient.ini"));  // the root of the current drive on Windows
}

TEST_F(AccountSettings, LongestPathThatFitsWorks) {
    // A directory of 246 characters gives a path of 259 and its terminator: exactly 260.
    const int fill = 246 - static_cast<int>(hostDir_.size()) - 1;
    if (fill < 1) GTEST_SKIP() << "TMPDIR is too long for this check";
    const std::string dir =
        InDir(hostDir_, std::string(static_cast<std::size_t>(fill), 'd').c_str());
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    setenv("TUCMANAGER_HOST_DIR", dir.c_str(), 1);
    TestAccount account;
    setenv("TUCMANAGER_HOST_DIR", hostDir_.c_str(), 1);
    EXPECT_EQ(259u, std::strlen(account.Path()));
    EXPECT_EQ(1, account.SetAccount("fits"));
    EXPECT_EQ("fits", Stored(InDir(dir, "tuclient.ini"), "ACCOUNT", "id"));
}

// ---- Missing file ----------------------------------------------------------------------------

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

// ---- Plain text values -----------------------------------------------------------------------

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
    const std::string before = ReadText(Ini());
    EXPECT_EQ(0, account.SetAccount("a\nCValue=1"));
    EXPECT_EQ(0, account.SetAreaCode("a\r\nb"));
    EXPECT_EQ(0, account.SetAreaCode("cr\ralone"));
    EXPECT_EQ(before, ReadText(Ini()));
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

// ---- Critical value ---------------------------------------------------------------------------

struct CriticalCase {
    int value;
    const char* stored;
    int readBack;
};

const std::vector<CriticalCase>& CriticalValueCases() {
    static const std::vector<CriticalCase> cases = {
        {100, "000000100", 100},
        {-5, "-00000005", -5},
        {0, "000000000", 0},
        {999999999, "999999999", 999999999},
        {-99999999, "-99999999", -99999999},
        {1234567890, "123456789", 123456789},
        {-123456789, "-12345678", -12345678},
        {INT_MAX, "214748364", 214748364},
        {INT_MIN, "-21474836", -21474836},
        {-1, "-00000001", -1},  // last: the layout test checks the file it leaves
    };
    return cases;
}

TEST_F(AccountSettings, CriticalValueTable) {
    CTucAccount account;
    for (const CriticalCase& c : CriticalValueCases()) {
        ASSERT_EQ(1, account.SetCriticalValue(c.value));
        EXPECT_EQ(c.stored, Stored(Ini(), "SYSTEM", "CValue")) << c.value;
        int value = 12345;
        EXPECT_EQ(1, account.GetCriticalValue(value));
        EXPECT_EQ(c.readBack, value) << c.value;
    }
}

TEST_F(AccountSettings, CriticalValueFromHandEditedFiles) {
    struct Case {
        const char* line;
        int value;
    };
    const std::vector<Case> cases = {
        {"CValue=", 0},         // present but empty
        {"CValue=abc", 0},      // not a number
        {"CValue=12abc", 12},   // digits up to the first other character
        {"CValue=  42  ", 42},  // white space around the value is not part of it
        {"CValue=+7", 7},
        {"CValue=-0042", -42},
        {"CValue=0010", 10},  // leading zeros are decimal zeros
        {"CValue=0x10", 0},
        {"CValue=- 5", 0},
        {"CValue=\"77\"", 77},  // quotes are removed when read
        {"CValue=2147483647", INT_MAX},
        {"CValue=-2147483648", INT_MIN},
        {"CValue=2147483648", INT_MAX},  // outside the 32-bit range: saturated
        {"CValue=-2147483649", INT_MIN},
        {"CValue=99999999999", INT_MAX},
        {"CValue=-99999999999", INT_MIN},
        {"CValue=99999999999999999999999", INT_MAX},  // read cut to 18 characters
        {"CValue=000000000000000000123", 0},          // its first 18 characters are zeros
        {"cvalue=55", 55},                            // key case does not matter
        {"Other=1", 100},                             // missing key
    };
    CTucAccount account;
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(Ini(), std::string("[system]\r\n") + c.line + "\r\n"));
        int value = 12345;
        EXPECT_EQ(1, account.GetCriticalValue(value)) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}

// ---- Password ---------------------------------------------------------------------------------

TEST_F(AccountSettings, PasswordIsStoredAsFortyLowercaseDigits) {
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword("secret"));
    const std::string stored = Stored(Ini(), "ACCOUNT", "pwd");
    ASSERT_EQ(40u, stored.size());
    EXPECT_EQ(std::string::npos, stored.find_first_not_of("0123456789abcdef"));
    // The block, "secret" and 14 zero bytes, XORed with the keystream from its first byte.
    std::string block("secret", 6);
    block.resize(20, '\0');
    const std::string stream = Keystream(Key(), 20);
    std::string expected;
    for (int k = 0; k < 20; ++k) expected += static_cast<char>(block[k] ^ stream[k]);
    EXPECT_EQ(Hex(expected.data(), 20), stored);
    // The same password is always stored as the same digits.
    ASSERT_EQ(1, account.SetPassword("secret"));
    EXPECT_EQ(stored, Stored(Ini(), "ACCOUNT", "pwd"));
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
    EXPECT_EQ(40u, Stored(Ini(), "ACCOUNT", "pwd").size());

    ASSERT_EQ(1, account.SetPassword(""));  // empty: still 40 digits
    EXPECT_EQ(40u, Stored(Ini(), "ACCOUNT", "pwd").size());
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("", text);
    for (int k = 1; k < 21; ++k) EXPECT_EQ('\0', text[k]);  // the whole zero block
}

TEST_F(AccountSettings, NullPasswordChangesNothing) {
    CTucAccount account;
    EXPECT_EQ(0, account.SetPassword(nullptr));
    EXPECT_FALSE(FileExists(Ini()));
    ASSERT_EQ(1, account.SetPassword("kept"));
    const std::string before = ReadText(Ini());
    EXPECT_EQ(0, account.SetPassword(nullptr));
    EXPECT_EQ(before, ReadText(Ini()));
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
    const std::string stream = Keystream(Key(), 20);
    int at = -1;
    for (int k = 0; k < 10 && at < 0; ++k) {
        if (stream[static_cast<std::size_t>(k)] != '\0') at = k;
    }
    ASSERT_GE(at, 0);
    std::string password(12, 'q');
    password[static_cast<std::size_t>(at)] = stream[static_cast<std::size_t>(at)];
    CTucAccount account;
    ASSERT_EQ(1, account.SetPassword(password.c_str()));
    const std::string stored = Stored(Ini(), "ACCOUNT", "pwd");
    EXPECT_EQ("00", stored.substr(static_cast<std::size_t>(2 * at), 2));
    char text[21];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_EQ(password, std::string(text));
}

// Exit 0 when the password args[0] (in hex) is stored with "00" at pair args[1] and reads back
// whole. Runs under whatever key the parent gave it.
TUC_CHILD(account_password_zero_pair) {
    const std::string password = Unhex(args[0]);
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
        const std::string stream = Keystream(candidate, 20);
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
                            {Hex("abcdef", length), std::to_string(at)}));
}

TEST_F(AccountSettings, StoredValueOfOneCharacter) {
    ASSERT_TRUE(WriteText(Ini(), "[ACCOUNT]\npwd=7\n"));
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
    ASSERT_TRUE(WriteText(Ini(), "[ACCOUNT]\npwd=\nid=x\n"));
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
    std::string upper = Stored(Ini(), "ACCOUNT", "pwd");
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
        ASSERT_TRUE(WriteText(Ini(), "[ACCOUNT]\npwd=" + v + "\n"));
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
    return Hex(text, 20) == args[0] ? 0 : 3;
}

// A password stored under one key reads back under another as other bytes, without an error.
TEST_F(AccountSettings, WrongKeyReadsOtherBytes) {
    const char* other = "another-key-1234567";
    ASSERT_TRUE(tuc::IsValidSettingsKey(other));
    ASSERT_EQ(0, RunWithKey("account_default_key_golden", nullptr,
                            {"1b3ad361357b298b8af1f4715ed62b1bcf42c99b", "password"}));
    std::string expected = Unhex("1b3ad361357b298b8af1f4715ed62b1bcf42c99b");
    tuc::CEncryptUtil cipher;
    cipher.Crypt(other, 19, &expected[0], 20);
    ASSERT_NE(std::string("password"), expected.substr(0, 8));
    EXPECT_EQ(0, RunWithKey("account_read_password_as", other, {Hex(expected.data(), 20)}));
}

// Under an unusable key the password members fail and touch neither the file nor the buffer;
// the other members work as ever. Exit codes name the first check that failed.
TUC_CHILD(account_unusable_key) {
    (void)args;
    const std::string ini = HostIni();
    const std::string before = ReadText(ini);
    CTucAccount account;
    if (account.SetPassword("new password") != 0) return 1;
    if (ReadText(ini) != before) return 2;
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
    std::vector<const char*> unusable = {"too short", "QWPEV42mtvg9&%6oxhr!",
                                         "QWPEV42mtvg9&%6oxh\x01"};
#ifndef _WIN32
    unusable.push_back("");  // the test harness cannot hand a Windows child an empty variable
#endif
    for (const char* bad : unusable) {
        EXPECT_EQ(0, RunWithKey("account_unusable_key", bad)) << "\"" << bad << "\"";
    }
    char text[21] = {};
    EXPECT_EQ(1, account.GetPassword(text, sizeof text));
    EXPECT_STREQ("old password", text);
}

// ---- Several processes --------------------------------------------------------------------

// Waits at the gate args[0], then sets member args[1] twenty times.
TUC_CHILD(account_set_member) {
    tuc_test::Gate::Wait(args[0]);
    CTucAccount account;
    int failures = 0;
    for (int k = 0; k < 20; ++k) {
        const std::string value = args[1] + std::to_string(k);
        int r = 0;
        if (args[1] == "id") r = account.SetAccount(value.c_str());
        if (args[1] == "pwd") r = account.SetPassword(value.c_str());
        if (args[1] == "area") r = account.SetAreaCode(value.c_str());
        if (args[1] == "cvalue") r = account.SetCriticalValue(1000 + k);
        if (r != 1) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

constexpr const char* kMembers[] = {"id", "pwd", "area", "cvalue"};

// Each member holds the last value its child set.
void ExpectEveryMemberLanded() {
    CTucAccount account;
    char text[32] = {};
    EXPECT_EQ(4, account.GetAccount(text, sizeof text));
    EXPECT_STREQ("id19", text);
    EXPECT_EQ(6, account.GetAreaCode(text, sizeof text));
    EXPECT_STREQ("area19", text);
    EXPECT_EQ(1, account.GetPassword(text, 21));
    EXPECT_STREQ("pwd19", text);
    int value = 0;
    EXPECT_EQ(1, account.GetCriticalValue(value));
    EXPECT_EQ(1019, value);
}

TEST_F(AccountSettings, ProcessesSettingDifferentMembersOneAfterAnotherAllLand) {
    tuc_test::Gate gate;
    gate.Open();
    for (const char* member : kMembers) {
        const pid_t pid = tuc_test::SpawnChild("account_set_member", {gate.ReadEnd(), member});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(0, tuc_test::WaitChild(pid)) << member;
    }
    ExpectEveryMemberLanded();
}

TEST_F(AccountSettings, ProcessesSettingDifferentMembersAtOnceAllLand) {
    tuc_test::Gate gate;
    std::vector<pid_t> pids;
    for (const char* member : kMembers) {
        pids.push_back(tuc_test::SpawnChild("account_set_member", {gate.ReadEnd(), member}));
        ASSERT_GT(pids.back(), 0);
    }
    gate.Open();
    for (pid_t pid : pids) EXPECT_EQ(0, tuc_test::WaitChild(pid));
    ExpectEveryMemberLanded();
}

// ---- The file as our POSIX writer lays it out -------------------------------------------
// What a host sees is tested above, on every platform; these tests pin the exact bytes.

TEST_F(AccountSettings, LayoutOfTextValues) {
#ifdef _WIN32
    GTEST_SKIP() << kPosixLayoutOnly;
#endif
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user-01"));
    ASSERT_EQ(1, account.SetAreaCode("0571"));
    EXPECT_EQ("[ACCOUNT]\nid=user-01\nareacode=0571\n", ReadText(Ini()));
    ASSERT_EQ(1, account.SetAccount(" spaced "));
    EXPECT_EQ("[ACCOUNT]\nid=\" spaced \"\nareacode=0571\n", ReadText(Ini()));
}

TEST_F(AccountSettings, LayoutAfterNullSettersRemoveKeys) {
#ifdef _WIN32
    GTEST_SKIP() << kPosixLayoutOnly;
#endif
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    ASSERT_EQ(1, account.SetAreaCode("021"));
    ASSERT_EQ(1, account.SetAccount(nullptr));
    ASSERT_EQ(1, account.SetAreaCode(nullptr));
    EXPECT_EQ("[ACCOUNT]\n", ReadText(Ini()));
}

TEST_F(AccountSettings, LayoutOfTheCriticalValue) {
#ifdef _WIN32
    GTEST_SKIP() << kPosixLayoutOnly;
#endif
    CTucAccount account;
    for (const CriticalCase& c : CriticalValueCases()) {
        ASSERT_EQ(1, account.SetCriticalValue(c.value));
    }
    EXPECT_EQ("[SYSTEM]\nCValue=-00000001\n", ReadText(Ini()));
}

TEST_F(AccountSettings, TheSettingsFileAsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << kPosixLayoutOnly;
#endif
    ASSERT_NE(nullptr, Key());
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("user"));
    ASSERT_EQ(1, account.SetPassword("pw"));
    ASSERT_EQ(1, account.SetAreaCode("021"));
    ASSERT_EQ(1, account.SetCriticalValue(100));
    const std::string pwd = Stored(Ini(), "ACCOUNT", "pwd");
    EXPECT_EQ("[ACCOUNT]\nid=user\npwd=" + pwd + "\nareacode=021\n\n[SYSTEM]\nCValue=000000100\n",
              ReadText(Ini()));
}

}  // namespace
