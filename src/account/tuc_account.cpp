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
//  - GetCriticalValue saturates a stored number outside the 32-bit range;
//  - the reads of the file record no failure (they give the default when it cannot be read),
//    so that a member that succeeds leaves tuc_last_error as it was.
#include <cstdio>
#include <cstring>

#include "TucAccount.h"
#include "account/encrypt_util.h"
#include "account/hex_text.h"
#include "account/settings_key.h"
#include "common/decimal.h"
#include "common/last_error.h"
#include "common/opened_at.h"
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

constexpr char kNoPath[] =
    "the settings file's path could not be worked out (see the host directory)";
constexpr char kNoKey[] = TUC_SETTING_SETTINGS_KEY " is not 19 printable ASCII characters";

// Records why `step` was refused for tuc_last_error; returns 0, the refusal's result.
int Refused(const char* step, const char* reason) {
    tuc::RecordFailureReason(step, nullptr, reason);
    return 0;
}

// An empty text in the host's buffer, where there is room for one, for a refused read.
int EmptyText(const char* step, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return Refused(step, kNoPath);
}

// A read of the settings file: the default when the file, the section or the key is missing or
// the file cannot be read, and no failure in any case, so that it leaves the thread's last
// failure as it was.
int ReadValue(const char* section, const char* key, const char* fallback, char* out, int capacity,
              const char* path) {
    tuc::FailuresUnrecorded unrecorded;
    return tuc::platform::ProfileGetString(section, key, fallback, out, capacity, path);
}

// Why a password member cannot go on; null when it can.
const char* PasswordRefusal(const void* buffer, const char* key, const char* path) {
    if (!buffer) return "no buffer or text was given";
    if (!key) return kNoKey;
    return path[0] ? nullptr : kNoPath;
}

}  // namespace

CTucAccount::CTucAccount() : CTucAccount(TucOpenedAt{tuc::platform::kSettingsDirectories}) {}

CTucAccount::CTucAccount(const TucOpenedAt& opened) {
    std::memset(m_szIniPath, 0, sizeof m_szIniPath);
    char directory[tuc::platform::kPathCapacity];
    // Either call leaves m_szIniPath all zeros when the path cannot be had whole.
    if (tuc::platform::HostDirectory(directory, sizeof directory, opened.at)) {
        if (!tuc::platform::JoinPath(m_szIniPath, sizeof m_szIniPath, directory, kIniName)) {
            tuc::RecordFailureReason("naming the settings file in", directory,
                                     "the path would be too long");
        }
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
    if (!m_szIniPath[0]) return Refused("writing the account id", kNoPath);
    return tuc::platform::ProfileWriteString(kAccountSection, kIdKey, szAccount, m_szIniPath);
}

int CTucAccount::GetAccount(char* szAccount, int nSize) {
    if (!m_szIniPath[0]) return EmptyText("reading the account id", szAccount, nSize);
    return ReadValue(kAccountSection, kIdKey, "", szAccount, nSize, m_szIniPath);
}

int CTucAccount::SetPassword(const char* szPassword) {
    const char* key = tuc::SettingsKey();
    if (const char* refusal = PasswordRefusal(szPassword, key, m_szIniPath))
        return Refused("writing the password", refusal);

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
    if (const char* refusal = PasswordRefusal(szPassword, key, m_szIniPath))
        return Refused("reading the password", refusal);

    char digits[kHexBuffer];
    std::memset(digits, 0, sizeof digits);
    const int read =
        ReadValue(kAccountSection, kPasswordKey, "", digits, kHexBuffer - 1, m_szIniPath);
    if (read <= 0) return Refused("reading the password", "no password is stored");
    const int n = read / 2;
    if (nSize < n + 1) {
        return Refused("reading the password", "the buffer is too small for it");
    }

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
    if (!m_szIniPath[0]) return Refused("writing the area code", kNoPath);
    return tuc::platform::ProfileWriteString(kAccountSection, kAreaCodeKey, szAreaCode,
                                             m_szIniPath);
}

int CTucAccount::GetAreaCode(char* szAreaCode, int nSize) {
    if (!m_szIniPath[0]) return EmptyText("reading the area code", szAreaCode, nSize);
    return ReadValue(kAccountSection, kAreaCodeKey, "", szAreaCode, nSize, m_szIniPath);
}

int CTucAccount::SetCriticalValue(int nValue) {
    if (!m_szIniPath[0]) return Refused("writing the critical value", kNoPath);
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
    if (!m_szIniPath[0]) return Refused("reading the critical value", kNoPath);
    char text[kCriticalReadBuffer];
    std::memset(text, 0, sizeof text);
    ReadValue(kSystemSection, kCriticalValueKey, kCriticalValueDefault, text,
              kCriticalReadBuffer - 1, m_szIniPath);
    nValue = tuc::SaturatingDecimal(text, text + std::strlen(text));
    return 1;
}
