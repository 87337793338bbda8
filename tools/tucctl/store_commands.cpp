// store_commands.cpp - the commands on the shared counter: status, grant, draw, reset,
// strategy, backup and restore. Each works the record the way a host does: init, then every change
// and every read whose parts must agree between Lock and Unlock, then fini.
#include <cerrno>
#include <climits>
#include <cstdio>

#include <sys/stat.h>

#include <tucmanager/tuc_error.h>
#include <tucmanager/tucmanager.h>

#include "commands.h"
#include "counter.h"
#include "status_view.h"
#include "text.h"

namespace tucctl {

namespace {

// A counter that tells whether it holds the machine-wide mutex. Without one, Lock and TryLock
// return at once and hold nothing, so a command that locks without init (backup) would wait
// for a lock that it can never have.
class LockingCounter : public CTucManagerEx {
public:
    bool HoldsMutex() const { return m_hMutex != nullptr; }
};

// The library's account of its last failure, as tucctl shows it after "why:".
std::string LastFailure() {
    char text[512] = {0};
    return tuc_last_error(text, sizeof text) > 0 ? std::string(text) : std::string();
}

bool ParseInt(const std::string& text, const char* what, int* value) {
    long long parsed = 0;
    if (!ParseNumber(text, INT_MIN, INT_MAX, what, &parsed)) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int RunStatus(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl status [--json]")) return kExitUsage;
    Counter counter;
    if (int failed = counter.Open()) return failed;
    Snapshot s;
    if (int failed = ReadChecked(counter.get(), &s)) return failed;
    if (invocation.json) {
        PrintLine(StatusJson(s));
    } else {
        std::fputs(StatusText(s).c_str(), stdout);
    }
    return kExitOk;
}

int RunGrant(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 2, 2, "tucctl grant VALUE ID")) return kExitUsage;
    int value = 0, id = 0;
    if (!ParseInt(invocation.words[0], "VALUE", &value) ||
        !ParseInt(invocation.words[1], "ID", &id)) {
        return kExitUsage;
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;
    CTucManagerEx& c = counter.get();
    int result = 0, remainResult = 0, remain = 0;
    Grant before, after;
    {
        Hold hold(c);
        if (int failed = hold.failed()) return failed;
        before = ReadGrant(c);
        result = c.SetCenterValue(value, id);
        after = ReadGrant(c);
        remainResult = c.GetRemainValue(remain);
    }
    if (result != TUCRET_OK) return FailOutcome(result, "grant refused");
    // The library ignores a grant whose id is the recorded grant's. Before the first grant no
    // id is reported: whether the new store's id was repeated shows in whether one is now.
    const bool recorded = before.result == TUCRET_OK ? id != before.id : after.result == TUCRET_OK;
    if (invocation.json) {
        Json json;
        json["recorded"] = recorded;
        json["value"] = value;
        json["id"] = id;
        json["remaining"] = remainResult == TUCRET_OK ? Json(remain) : Json(nullptr);
        PrintLine(JsonText(json));
    } else if (recorded) {
        std::printf("grant recorded: center value %d, id %d; remaining %d\n", value, id, remain);
    } else if (before.result == TUCRET_OK) {
        std::printf(
            "grant ignored: id %d is the id of the recorded grant (center value %d), so "
            "nothing changed\n",
            id, before.value);
    } else {
        std::printf("grant ignored: id %d is the id a new store holds, so nothing changed\n", id);
    }
    return kExitOk;
}

int RunDraw(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 1, 1, "tucctl draw COST [--repeat N]")) return kExitUsage;
    int cost = 0;
    if (!ParseInt(invocation.words[0], "COST", &cost)) return kExitUsage;
    long long repeat = 1;
    if (invocation.hasRepeat &&
        !ParseNumber(invocation.repeat, 1, 1000000000, "--repeat", &repeat)) {
        return kExitUsage;
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;
    CTucManagerEx& c = counter.get();
    long long drawn = 0;
    int remain = 0, total = 0, start = 0, last = 0;
    for (; drawn < repeat; ++drawn) {
        // One draw per hold, as a host draws per event, so that other processes interleave.
        Hold hold(c);
        if (int failed = hold.failed()) return failed;
        // Without a grant the draw would count against a center value of 0 and then block
        // every new grant until a reset: refuse it instead.
        int result = c.GetRemainValue(remain);
        if (result == TUCRET_OK) result = c.DecreaseValue(cost);
        if (result != TUCRET_OK) {
            const std::string done = drawn == 0 ? "" : " after " + std::to_string(drawn) + " draws";
            return FailOutcome(result, "draw refused" + done);
        }
        if (drawn + 1 == repeat) {
            c.GetRemainValue(remain);
            c.GetCostValue(total, start, last);
        }
    }
    if (invocation.json) {
        Json json;
        json["cost"] = cost;
        json["draws"] = repeat;
        json["remaining"] = remain;
        json["period_cost"] = total;
        PrintLine(JsonText(json));
    } else if (repeat == 1) {
        std::printf("drew %d: remaining %d, period cost %d\n", cost, remain, total);
    } else {
        std::printf("drew %d %lld times: remaining %d, period cost %d\n", cost, repeat, remain,
                    total);
    }
    return kExitOk;
}

int RunReset(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl reset")) return kExitUsage;
    Counter counter;
    if (int failed = counter.Open()) return failed;
    int result = 0, remainResult = 0, remain = 0;
    {
        Hold hold(counter.get());
        if (int failed = hold.failed()) return failed;
        result = counter.get().ResetRecord();
        remainResult = counter.get().GetRemainValue(remain);
    }
    if (result != TUCRET_OK) return FailOutcome(result, "reset refused");
    if (invocation.json) {
        Json json;
        json["remaining"] = remainResult == TUCRET_OK ? Json(remain) : Json(nullptr);
        PrintLine(JsonText(json));
    } else if (remainResult == TUCRET_OK) {
        std::printf("counting period ended; remaining %d stays until the next draw or grant\n",
                    remain);
    } else {
        std::printf("counting period ended; no grant is recorded\n");
    }
    return kExitOk;
}

int RunStrategy(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 1, "tucctl strategy [TEXT]")) return kExitUsage;
    const bool set = invocation.words.size() == 1;
    std::string text;
    if (set) {
        text = invocation.words[0];
        if (text.size() > TUC_STRATEGY_MAX_CHARS) {
            return Fail(kExitUsage, "the strategy text holds at most " +
                                        std::to_string(TUC_STRATEGY_MAX_CHARS) +
                                        " bytes; this one has " + std::to_string(text.size()));
        }
        if (!IsPrintableText(text)) {
            return Fail(kExitUsage, "the strategy text must not hold control characters");
        }
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;
    int result = 0;
    {
        Hold hold(counter.get());
        if (int failed = hold.failed()) return failed;
        if (set) {
            result = counter.get().SetTucStrategy(text.c_str(), static_cast<int>(text.size() + 1));
        } else {
            char stored[TUC_STRATEGY_MAX_CHARS + 1] = {0};
            result = counter.get().GetTucStrategy(stored, sizeof stored);
            text = stored;
        }
    }
    // Both members answer 0 only for an object that is not initialised.
    if (result != 1) return FailOutcome(TUCRET_NOT_INITIALISED, "strategy not stored");
    if (invocation.json) {
        PrintLine(JsonText(Json{{"strategy", TerminalToUtf8(text)}}));
    } else if (set) {
        std::printf("strategy set: %s\n", ShownStrategy(text).c_str());
    } else {
        PrintLine(ShownStrategy(text));
    }
    return kExitOk;
}

int RunBackup(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl backup")) return kExitUsage;
    // No init: a backup never makes a store. The hold keeps draws out of the copy.
    LockingCounter counter;
    if (!counter.HoldsMutex()) {
        // The constructor's reason, taken before any other call can record one of its own.
        Subject subject;
        subject.why = LastFailure();
        subject.place = Place::kStore;
        subject.file = StorePath(counter);
        counter.fini();
        return FailOutcome(TUCRET_CREATE_MUTEX, "cannot take the lock for the backup", subject);
    }
    int result = 0;
    {
        Hold hold(counter);
        if (int failed = hold.failed()) {
            counter.fini();
            return failed;
        }
        result = counter.BakFile();
    }
    const std::string backup = BackupPath(counter);
    Subject subject = StoreSubject(counter);
    counter.fini();
    if (result != TUCRET_OK) {
        const std::string what =
            "cannot copy the store " + Shown(subject.file) + " to " + Shown(backup);
        struct stat st;
        if (subject.file.empty()) return FailOutcome(result, what, subject);
        if (lstat(subject.file.c_str(), &st) != 0 && errno == ENOENT) {
            // Nothing to copy: the first command that opens the counter makes the store.
            subject.why = "no store yet at " + subject.file +
                          " ('tucctl status' or a host's start makes one)";
            return FailOutcome(result, what, subject);
        }
        return FailOutcome(result, what, {Place::kHostDir, backup, std::string(), std::string()});
    }
    if (invocation.json) {
        PrintLine(JsonText(Json{{"backup", TerminalToUtf8(backup)}}));
    } else {
        std::printf("store copied to %s\n", backup.c_str());
    }
    return kExitOk;
}

int RunRestore(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 1, "tucctl restore [FILE]")) return kExitUsage;
    Counter counter;
    if (int failed = counter.Open()) return failed;
    CTucManagerEx& c = counter.get();
    const std::string file = invocation.words.empty() ? BackupPath(c) : invocation.words[0];
    if (file.empty()) return FailOutcome(TUCRET_BACKUP_FAILED, "no backup file to restore");
    int result = 0;
    {
        // Through the mapping, under the lock: no host is disturbed and every host sees the
        // record at once. Held here so that --timeout bounds the wait.
        Hold hold(c);
        if (int failed = hold.failed()) return failed;
        result = c.RestoreFile(file.c_str());
    }
    if (result != TUCRET_OK) return FailOutcome(result, "cannot restore the record from " + file);
    if (invocation.json) {
        PrintLine(JsonText(Json{{"restored", TerminalToUtf8(file)}}));
    } else {
        std::printf("record restored from %s\n", file.c_str());
    }
    return kExitOk;
}

}  // namespace tucctl
