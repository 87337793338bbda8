// settings_key.cpp - TUCMANAGER_SETTINGS_KEY, read once per process.
#include "account/settings_key.h"

#include <cstdlib>
#include <cstring>

namespace tuc {

const char kSettingsKeyVariable[] = "TUCMANAGER_SETTINGS_KEY";

namespace {

constexpr char kDefaultSettingsKey[] = "QWPEV42mtvg9&%6oxhr";
static_assert(sizeof kDefaultSettingsKey == kSettingsKeyLength + 1, "default key is 19 bytes");

struct KeyHolder {
    char bytes[kSettingsKeyLength + 1];
    bool usable;

    KeyHolder() : bytes(), usable(false) {
        const char* setting = std::getenv(kSettingsKeyVariable);
        const char* key = setting ? setting : kDefaultSettingsKey;
        if (IsValidSettingsKey(key)) {
            std::memcpy(bytes, key, kSettingsKeyLength);
            usable = true;
        }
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
