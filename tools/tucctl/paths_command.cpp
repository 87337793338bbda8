// paths_command.cpp - tucctl paths: the store file, the backup file and the settings file,
// as the library works them out for this command's settings.
//
// Asking makes nothing: no counter is constructed, since that makes the machine-wide mutex
// (and the directory it lies in). The settings file is the library's answer (a CTucAccount
// makes nothing); the backup lies beside it, in the host directory, and the store file is
// worked out from TUCMANAGER_SYSTEM_DIR, or the build's default, as the library joins them.
#include <cstdio>
#include <string>

#include <tucmanager/tucmanager.h>

#include "commands.h"
#include "counter.h"
#include "text.h"

namespace tucctl {

int RunPaths(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl paths [--json]")) return kExitUsage;
    const std::string store = StoreFileFromSettings();
    const std::string settings = SettingsPath(CTucAccount());
    const std::size_t slash = settings.rfind('/');
    const std::string backup = slash == std::string::npos
                                   ? std::string()
                                   : JoinAsTheLibrary(settings.substr(0, slash), kBackupFileName);

    if (invocation.json) {
        Json json;
        json["store_file"] = JsonStringOrNull(!store.empty(), TerminalToUtf8(store));
        json["backup_file"] = JsonStringOrNull(!backup.empty(), TerminalToUtf8(backup));
        json["settings_file"] = JsonStringOrNull(!settings.empty(), TerminalToUtf8(settings));
        PrintLine(JsonText(json));
        return kExitOk;
    }
    auto line = [](const char* label, const std::string& path) {
        std::printf("%-14s%s\n", label, path.empty() ? "-" : path.c_str());
    };
    line("store file", store);
    line("backup file", backup);
    line("settings file", settings);
    return kExitOk;
}

}  // namespace tucctl
