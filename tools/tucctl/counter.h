// counter.h - how a tucctl command holds the shared counter: one object for the command, the
// mutex for one scope, and the store's paths as the library reports them.
#ifndef TUCCTL_COUNTER_H
#define TUCCTL_COUNTER_H

#include <string>

#include <tucmanager/tucmanager.h>

#include "cli.h"

namespace tucctl {

// A counter object for the length of one command; fini when the command ends, even after a
// failed init (the constructor opened the mutex).
class Counter {
public:
    Counter() = default;
    ~Counter() { counter_.fini(); }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // init, or a one-line message and the outcome as the exit status.
    int Open();
    CTucManagerEx& get() { return counter_; }

private:
    CTucManagerEx counter_;
};

// How long a command waits (--timeout): -1 (the default) without limit. The bound runs from
// this call: the wait for the library's set-up (in Counter::Open), for the settings lock and
// the first Hold share it, and each later Hold has it whole.
void SetLockTimeout(long long milliseconds);

// "--timeout N" when that bound has run out (from SetLockTimeout on), for a failure that a
// wait of the library's (for the settings lock) may have met it in; empty otherwise.
std::string LockBoundRanOut();

// From now on SIGINT and SIGTERM end a wait for the lock (a failed Hold) within a moment, and
// StopAsked() tells that one came; for a command that ends on them by itself (watch).
void StopOnSignals();
bool StopAsked();

// Holds the machine-wide mutex for one scope. A wait of more than a second is said on
// standard error; when the lock's bound (--timeout) runs out first, the hold fails: failed()
// is then the exit status, the message printed, and nothing is held. A stop signal
// (StopOnSignals) fails it too, with 128 + the signal's number and no message.
class Hold {
public:
    explicit Hold(CTucManagerEx& counter);
    ~Hold() {
        if (!failed_) counter_.Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    int failed() const { return failed_; }

private:
    CTucManagerEx& counter_;
    int failed_ = 0;
};

// The library's fixed file names: the store file, in the store's directory, and the backup,
// in the host directory.
constexpr char kStoreFileName[] = "wevtucinfo.dat";
constexpr char kBackupFileName[] = "wevtucinfohistory.dat";

// `name` in `directory` as the library joins them (its trailing separators gone, a root "/"
// keeping its one), or empty when the directory is no absolute path or the whole does not fit
// the library's paths (TUC_PATH_MAX_BYTES).
std::string JoinAsTheLibrary(std::string directory, const char* name);

// The store file as the library names it under this command's settings
// (TUCMANAGER_SYSTEM_DIR, else the build's default), worked out without a counter, since
// constructing one makes the machine-wide mutex; empty as for JoinAsTheLibrary.
std::string StoreFileFromSettings();

// The paths as the library works them out now; empty when it cannot.
std::string StorePath(const CTucManagerEx& counter);
std::string BackupPath(const CTucManagerEx& counter);

// The store file as the subject of a failure, for its hint.
Subject StoreSubject(const CTucManagerEx& counter);

// The path for a message, or a mark that the library could not work it out.
std::string Shown(const std::string& path);

}  // namespace tucctl

#endif  // TUCCTL_COUNTER_H
