// commands.h - tucctl's commands. Each takes the parsed command line and returns the exit
// status, having printed its result on standard output or one line on standard error.
#ifndef TUCCTL_COMMANDS_H
#define TUCCTL_COMMANDS_H

#include <string>

#include <tucmanager/tucmanager.h>

#include "cli.h"

namespace tucctl {

// The shared counter (store_commands.cpp, watch_command.cpp).
int RunStatus(const Invocation& invocation);
int RunGrant(const Invocation& invocation);
int RunDraw(const Invocation& invocation);
int RunReset(const Invocation& invocation);
int RunStrategy(const Invocation& invocation);
int RunBackup(const Invocation& invocation);
int RunRestore(const Invocation& invocation);
int RunWatch(const Invocation& invocation);

// The record for a metrics collector (metrics_command.cpp).
int RunMetrics(const Invocation& invocation);

// The files the library uses (paths_command.cpp).
int RunPaths(const Invocation& invocation);

// The status string parser (parse_command.cpp).
int RunParse(const Invocation& invocation);

// The settings file (account_commands.cpp).
int RunAccount(const Invocation& invocation);
// The settings file's path as the library works it out now; empty when it cannot.
std::string SettingsPath(const CTucAccount& settings);
// The settings file's critical value, as account get cvalue reads it; kExitOk, or the
// failure printed and returned.
int ReadCriticalValue(int* value);

}  // namespace tucctl

#endif  // TUCCTL_COMMANDS_H
