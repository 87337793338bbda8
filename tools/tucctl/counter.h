// counter.h - how a tucctl command holds the shared counter: one object for the command, the
// mutex for one scope, and the paths the library reports.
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

// How long a Hold waits for the mutex: -1 (the default) without limit.
void SetLockTimeout(long long milliseconds);

// Holds the machine-wide mutex for one scope. A wait of more than a second is said on
// standard error; when the lock's bound (--timeout) runs out first, the hold fails: failed()
// is then the exit status, the message printed, and nothing is held.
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

// The paths as the library works them out now; empty when it cannot.
std::string StorePath(const CTucManagerEx& counter);
std::string BackupPath(const CTucManagerEx& counter);
std::string SettingsPath(const CTucAccount& settings);

// The store file as the subject of a failure, for its hint.
Subject StoreSubject(const CTucManagerEx& counter);

// The path for a message, or a mark that the library could not work it out.
std::string Shown(const std::string& path);

}  // namespace tucctl

#endif  // TUCCTL_COUNTER_H
