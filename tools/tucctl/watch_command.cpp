// watch_command.cpp - tucctl watch: the status shown again whenever the record changes, until
// a stop signal.
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "commands.h"
#include "counter.h"
#include "status_view.h"

namespace tucctl {

int RunWatch(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl watch [--interval MS] [--json]")) {
        return kExitUsage;
    }
    long long interval = 500;
    if (invocation.hasInterval &&
        !ParseNumber(invocation.interval, 10, 60000, "--interval", &interval)) {
        return kExitUsage;
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;

    // SIGINT and SIGTERM end the watch between two reads, or while it waits for the lock,
    // never while the mutex is held.
    StopOnSignals();

    const bool terminal = !invocation.json && isatty(STDOUT_FILENO);
    Snapshot shown;
    bool first = true;
    while (!StopAsked()) {
        Snapshot s;
        if (int failed = ReadChecked(counter.get(), &s)) return StopAsked() ? kExitOk : failed;
        if (first || s != shown) {
            if (invocation.json) {
                PrintLine(StatusJson(s));
            } else if (terminal) {
                std::printf("\033[H\033[2J%s\n(every %lld ms; Ctrl-C ends)\n",
                            StatusText(s).c_str(), interval);
            } else {
                std::printf("%s%s", first ? "" : "\n", StatusText(s).c_str());
            }
            std::fflush(stdout);
            shown = s;
            first = false;
        }
        struct timespec pause = {static_cast<time_t>(interval / 1000),
                                 static_cast<long>(interval % 1000) * 1000000L};
        nanosleep(&pause, nullptr);  // a stop signal cuts it short
    }
    return kExitOk;
}

}  // namespace tucctl
