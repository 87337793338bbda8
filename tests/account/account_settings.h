// account_settings.h - what the CTucAccount tests share: the fixture over a private host
// directory (TUCMANAGER_HOST_DIR), a view of the settings path, and the stored form of keys.
//
// The same tests run on POSIX, over our own profile-string service, and on Windows, over the
// system's profile calls; the exact bytes that our POSIX writer lays out are tested in
// posix/account_layout_test.cpp, built on POSIX only.
#ifndef TUCMANAGER_TESTS_ACCOUNT_ACCOUNT_SETTINGS_H
#define TUCMANAGER_TESTS_ACCOUNT_ACCOUNT_SETTINGS_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "account/settings_key.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "support/test_dirs.h"

namespace account_test {

constexpr char kDefaultKey[] = "QWPEV42mtvg9&%6oxhr";

// `directory`, the platform's separator and `name`, as the library joins them.
inline std::string InDir(const std::string& directory, const char* name) {
    return directory + tuc::platform::kPathSeparator + name;
}

// The settings file of the host directory that the library sees (for children).
std::string HostIni();

// The stored value of a key, read straight from the file ("<absent>" when there is none).
std::string Stored(const std::string& ini, const char* section, const char* key);

// Starts `child` with TUCMANAGER_SETTINGS_KEY set to `key` (unset for null); its exit status.
int RunWithKey(const char* child, const char* key, const std::vector<std::string>& args = {});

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

class AccountSettings : public tuc_test::IsolatedDirs {
protected:
    // The key of this process (the tests run with the default unless the environment says
    // otherwise; the cases that need a given key run in children).
    const char* Key() const { return tuc::SettingsKey(); }
};

// SetCriticalValue's cases: the value set, its stored digits, and what reads back.
struct CriticalCase {
    int value;
    const char* stored;
    int readBack;
};
const std::vector<CriticalCase>& CriticalValueCases();

}  // namespace account_test

#endif  // TUCMANAGER_TESTS_ACCOUNT_ACCOUNT_SETTINGS_H
