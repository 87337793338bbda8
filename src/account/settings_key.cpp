// settings_key.cpp - the settings key (TUC_SETTING_SETTINGS_KEY), read once per process.
#include "account/settings_key.h"

#include <cstring>

#include "TucDefs.h"
#include "platform/platform.h"

namespace tuc {

const char kSettingsKeyVariable[] = TUC_SETTING_SETTINGS_KEY;

namespace {

// The key of every file written with no setting; docs/settings-file.md publishes it.
constexpr char kDefaultSettingsKey[] = "QWPEV42mtvg9&%6oxhr";
static_assert(sizeof kDefaultSettingsKey == kSettingsKeyLength + 1, "default key is 19 bytes");

struct KeyHolder {
    char bytes[kSettingsKeyLength + 1];
    bool usable;

    KeyHolder() : bytes(), usable(false) {
        char setting[kSettingsKeyLength + 2];
        const char* key = setting;
        switch (platform::ReadSetting(kSettingsKeyVariable, setting, sizeof setting)) {
            case platform::SettingLookup::kSet:
                break;
            case platform::SettingLookup::kUnset:
                key = kDefaultSettingsKey;
                break;
            case platform::SettingLookup::kTooLong:
                key = "";  // set but unusable: never replaced by the default
                break;
        }
        if (IsValidSettingsKey(key)) {
            std::memcpy(bytes, key, kSettingsKeyLength);
            usable = true;
        }
        // The copy of the setting is a secret too; cleared in a way the compiler keeps.
        volatile char* scratch = setting;
        for (std::size_t k = 0; k < sizeof setting; ++k) scratch[k] = 0;
    }
};

}  // namespace

bool IsValidSettingsKey(const char* text) {
    if (!text) return false;
    int n = 0;
    for (; text[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        if (n >= kSettingsKeyLength || c < 0x20 || c > 0x7E) return false;
    }
    return n == kSettingsKeyLength;
}

const char* SettingsKey() {
    // A function-local static is initialised exactly once, even with racing threads.
    static const KeyHolder holder;
    return holder.usable ? holder.bytes : nullptr;
}

}  // namespace tuc
