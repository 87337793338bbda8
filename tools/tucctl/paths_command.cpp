// paths_command.cpp - tucctl paths: the store file, the backup file and the settings file,
// as the library works them out for this command's settings.
#include <cstdio>
#include <string>

#include <tucmanager/tucmanager.h>

#include "commands.h"
#include "counter.h"
#include "text.h"

namespace tucctl {

int RunPaths(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl paths [--json]")) return kExitUsage;
    CTucManagerEx counter;  // no init: asking makes no store
    const std::string store = StorePath(counter);
    const std::string backup = BackupPath(counter);
    counter.fini();
    const std::string settings = SettingsPath(CTucAccount());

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
