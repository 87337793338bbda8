// tuc_account.cpp - CTucAccount, the account settings in tuclient.ini.
//
// Each member is one read or one write through the platform's profile-string service; nothing
// is cached and the file is never held open between calls. Mends:
//  - a settings path that does not fit m_szIniPath (or an executable directory that cannot be
//    found) leaves m_szIniPath all zeros, and every member then fails: setters 0, getters 0
//    with an empty text where they write one, GetPassword and GetCriticalValue touching
//    nothing;
//  - the settings key is the setting TUCMANAGER_SETTINGS_KEY (settings_key.h); when it is
//    unusable the password members return 0 and touch neither the file nor the buffer;
//  - GetPassword with a buffer smaller than the n + 1 bytes it would write returns 0 and
//    leaves the buffer untouched;
//  - GetCriticalValue saturates a stored number outside the 32-bit range.
#include <cstdio>
#include <cstring>

#include "TucAccount.h"
#include "account/encrypt_util.h"
#include "account/hex_text.h"
#include "account/settings_key.h"
#include "common/decimal.h"
#include "common/text_out.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace {

constexpr char kIniName[] = "tuclient.ini";
constexpr char kAccountSection[] = "ACCOUNT";
constexpr char kSystemSection[] = "SYSTEM";
constexpr char kIdKey[] = "id";
constexpr char kPasswordKey[] = "pwd";
constexpr char kAreaCodeKey[] = "areacode";
constexpr char kCriticalValueKey[] = "CValue";
constexpr char kCriticalValueDefault[] = "100";

constexpr int kPasswordBlock = TUC_PASSWORD_MAX_CHARS;  // bytes of the enciphered block
constexpr int kHexBuffer = 50;                          // scratch for the block's 40 digits
constexpr int kCriticalBuffer = 10;  // "%09d", at most 9 characters and a terminator
constexpr int kCriticalReadBuffer = 20;

static_assert(sizeof(CTucAccount) == tuc::platform::kPathCapacity,
              "m_szIniPath is the object's whole layout");

// An empty text in the host's buffer, where there is room for one.
int EmptyText(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
}

}  // namespace

CTucAccount::CTucAccount() {
    std::memset(m_szIniPath, 0, sizeof m_szIniPath);
    char directory[tuc::platform::kPathCapacity];
    // Either call leaves m_szIniPath all zeros when the path cannot be had whole.
    if (tuc::platform::HostDirectory(directory, sizeof directory)) {
        tuc::platform::JoinPath(m_szIniPath, sizeof m_szIniPath, directory, kIniName);
    } else {
        std::memset(m_szIniPath, 0, sizeof m_szIniPath);
    }
}

CTucAccount::~CTucAccount() {}

CTucAccount& CTucAccount::operator=(const CTucAccount& other) {
    std::memmove(m_szIniPath, other.m_szIniPath, sizeof m_szIniPath);
    return *this;
}

int CTucAccount::GetSettingsPath(char* szPath, int nSize) const {
    return tuc::CopyWholeText(m_szIniPath, szPath, nSize);
}

int CTucAccount::IsSettingsKeyUsable() const {
    return tuc::SettingsKey() != nullptr ? 1 : 0;
}

int CTucAccount::SetAccount(const char* szAccount) {
    if (!m_szIniPath[0]) return 0;
    return tuc::platform::ProfileWriteString(kAccountSection, kIdKey, szAccount, m_szIniPath);
}

int CTucAccount::GetAccount(char* szAccount, int nSize) {
    if (!m_szIniPath[0]) return EmptyText(szAccount, nSize);
    return tuc::platform::ProfileGetString(kAccountSection, kIdKey, "", szAccount, nSize,
                                           m_szIniPath);
}

int CTucAccount::SetPassword(const char* szPassword) {
    const char* key = tuc::SettingsKey();
    if (!szPassword || !key || !m_szIniPath[0]) return 0;

    char block[kPasswordBlock];
    std::memset(block, 0, sizeof block);
    for (int k = 0; k < kPasswordBlock && szPassword[k] != '\0'; ++k) block[k] = szPassword[k];

    tuc::CEncryptUtil cipher;
    cipher.Crypt(key, tuc::kSettingsKeyLength, block, kPasswordBlock);

    char digits[kHexBuffer];
    std::memset(digits, 0, sizeof digits);
    tuc::HexEncode(block, kPasswordBlock, digits, sizeof digits);
    tuc::WipeSecret(block, sizeof block);

    return tuc::platform::ProfileWriteString(kAccountSection, kPasswordKey, digits, m_szIniPath);
}

int CTucAccount::GetPassword(char* szPassword, int nSize) {
    const char* key = tuc::SettingsKey();
    if (!szPassword || !key || !m_szIniPath[0]) return 0;

    char digits[kHexBuffer];
    std::memset(digits, 0, sizeof digits);
    const int read = tuc::platform::ProfileGetString(kAccountSection, kPasswordKey, "", digits,
                                                     kHexBuffer - 1, m_szIniPath);
    if (read <= 0) return 0;  // no password stored
    const int n = read / 2;
    if (nSize < n + 1) return 0;  // the block and its terminator would not fit

    // A one-character value decodes to no bytes: HexDecode writes the terminator alone and
    // returns 0, and Crypt of no bytes does nothing.
    const int decoded = tuc::HexDecode(digits, read, szPassword, nSize);
    if (decoded > 0) {
        tuc::CEncryptUtil cipher;
        cipher.Crypt(key, tuc::kSettingsKeyLength, szPassword, decoded);
    }
    return 1;
}

int CTucAccount::SetAreaCode(const char* szAreaCode) {
    if (!m_szIniPath[0]) return 0;
    return tuc::platform::ProfileWriteString(kAccountSection, kAreaCodeKey, szAreaCode,
                                             m_szIniPath);
}

int CTucAccount::GetAreaCode(char* szAreaCode, int nSize) {
    if (!m_szIniPath[0]) return EmptyText(szAreaCode, nSize);
    return tuc::platform::ProfileGetString(kAccountSection, kAreaCodeKey, "", szAreaCode, nSize,
                                           m_szIniPath);
}

int CTucAccount::SetCriticalValue(int nValue) {
    if (!m_szIniPath[0]) return 0;
    // "%09d" kept to its first 9 characters, as the run-time library's _snprintf with a count of 9
    // does.
    char formatted[16];
    std::memset(formatted, 0, sizeof formatted);
    std::snprintf(formatted, sizeof formatted, "%09d", nValue);
    char text[kCriticalBuffer];
    std::memset(text, 0, sizeof text);
    std::memcpy(text, formatted, kCriticalBuffer - 1);
    return tuc::platform::ProfileWriteString(kSystemSection, kCriticalValueKey, text, m_szIniPath);
}

int CTucAccount::GetCriticalValue(int& nValue) {
    if (!m_szIniPath[0]) return 0;
    char text[kCriticalReadBuffer];
    std::memset(text, 0, sizeof text);
    tuc::platform::ProfileGetString(kSystemSection, kCriticalValueKey, kCriticalValueDefault, text,
                                    kCriticalReadBuffer - 1, m_szIniPath);
    nValue = tuc::SaturatingDecimal(text, text + std::strlen(text));
    return 1;
}
