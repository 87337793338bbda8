// directories.h - the directories of a store that a caller names in place of the settings.
// Plain values: the platform layer finds paths with them, the store, the settings and the C
// interface hand them down.
#ifndef TUCMANAGER_COMMON_DIRECTORIES_H
#define TUCMANAGER_COMMON_DIRECTORIES_H

namespace tuc {

// The directories of a store that a caller names in place of the settings that name them for
// the whole process (the C interface's counters and accounts opened at directories of their
// own): each a text that stands for its setting's value, or null where the setting itself
// answers. The texts belong to the caller. Every call that finds one of these directories takes
// them as an argument; kSettingsDirectories stands for the settings alone.
struct Directories {
    const char* system;  // TUC_SETTING_SYSTEM_DIR: the store file's directory (POSIX)
    const char* object;  // TUC_SETTING_OBJECT_DIR: the named objects' directory (POSIX)
    const char* host;    // TUC_SETTING_HOST_DIR: the settings file's and the backup's
};
constexpr Directories kSettingsDirectories = {nullptr, nullptr, nullptr};

}  // namespace tuc

#endif  // TUCMANAGER_COMMON_DIRECTORIES_H
