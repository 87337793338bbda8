// settings_key.h - the key under which the stored account password is enciphered, taken
// from a deployment setting. Internal to the library.
//
// The key comes from the environment variable TUC_SETTING_SETTINGS_KEY, read once, the first
// time a password member needs it, and kept unchanged for the life of the process. When the
// variable is not set, the built-in default key (settings_key.cpp) is used, so that files
// written with no setting stay readable. A value that is set but is not exactly 19 printable ASCII
// characters (codes 0x20 to 0x7E), the empty text included, makes the key unusable: the
// password members then fail without touching the file or the host's buffer. Nothing ever
// logs or shows the key.
#ifndef TUCMANAGER_ACCOUNT_SETTINGS_KEY_H
#define TUCMANAGER_ACCOUNT_SETTINGS_KEY_H

namespace tuc {

// Name of the setting: TUC_SETTING_SETTINGS_KEY of the public TucDefs.h.
extern const char kSettingsKeyVariable[];

// Length of the key in bytes; the cipher is keyed with exactly these bytes, no terminator.
constexpr int kSettingsKeyLength = 19;

// The 19 key bytes (followed by a terminator), or null when the setting is unusable. The
// environment is read on the first call only; every later call returns the same answer.
// Safe to call from several threads at once.
const char* SettingsKey();

// Whether `text` is a usable settings key: exactly 19 characters, each from 0x20 to 0x7E.
bool IsValidSettingsKey(const char* text);

}  // namespace tuc

#endif  // TUCMANAGER_ACCOUNT_SETTINGS_KEY_H
