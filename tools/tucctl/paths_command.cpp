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
        JsonObject json;
        const struct {
            const char* key;
            const std::string& path;
        } fields[] = {{"store_file", store}, {"backup_file", backup}, {"settings_file", settings}};
        for (const auto& field : fields) {
            field.path.empty() ? json.Null(field.key)
                               : json.String(field.key, TerminalToUtf8(field.path));
        }
        PrintLine(json.Text());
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
