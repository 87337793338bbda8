// commands.h - tucctl's commands. Each takes the parsed command line and returns the exit
// status, having printed its result on standard output or one line on standard error.
#ifndef TUCCTL_COMMANDS_H
#define TUCCTL_COMMANDS_H

#include "cli.h"

namespace tucctl {

// The shared counter (store_commands.cpp).
int RunStatus(const Invocation& invocation);
int RunGrant(const Invocation& invocation);
int RunDraw(const Invocation& invocation);
int RunReset(const Invocation& invocation);
int RunStrategy(const Invocation& invocation);
int RunBackup(const Invocation& invocation);
int RunWatch(const Invocation& invocation);

// The status string parser (parse_command.cpp).
int RunParse(const Invocation& invocation);

// The settings file (account_commands.cpp).
int RunAccount(const Invocation& invocation);

// Where the settings file and the backup lie: TUCMANAGER_HOST_DIR, or this program's
// directory, as the library works it out.
std::string HostDirectory();

}  // namespace tucctl

#endif  // TUCCTL_COMMANDS_H
