// opened_at.h - counters and accounts opened at directories that their caller names (the C
// interface's tuc_counter_open_at and tuc_account_open_at) in place of the settings that name
// them for the whole process.
//
// The directories are an argument of each member that finds a path, never a state of the
// thread: the classes' own members pass kSettingsDirectories, the C interface its handle's.
// Only the members that find a path are here: the lock and the counting find none.
#ifndef TUCMANAGER_COMMON_OPENED_AT_H
#define TUCMANAGER_COMMON_OPENED_AT_H

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "common/directories.h"

struct TucOpenedAt {
    using Directories = tuc::Directories;

    Directories at;

    // An object whose constructor finds its paths at `at`: the counter's lock (its object
    // directory), the account's settings file (its host directory).
    static CTucManagerEx Counter(const Directories& at) { return CTucManagerEx(TucOpenedAt{at}); }
    static CTucAccount Account(const Directories& at) { return CTucAccount(TucOpenedAt{at}); }

    // CTucManagerEx's init, GetStorePath, GetBackupPath, BakFile and RestoreFile at `at`.
    static TUCRET_TYPE Init(CTucManagerEx& counter, const Directories& at);
    static int StorePath(char* path, int size, const Directories& at);
    static int BackupPath(char* path, int size, const Directories& at);
    static int Backup(const Directories& at);
    static int Restore(CTucManagerEx& counter, const char* path, const Directories& at);
};

#endif  // TUCMANAGER_COMMON_OPENED_AT_H
