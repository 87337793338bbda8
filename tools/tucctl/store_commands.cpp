// store_commands.cpp - the commands on the shared counter: status, grant, draw, reset,
// strategy, backup and watch. Each works the record the way a host does: init, then every
// change and every read whose parts must agree between Lock and Unlock, then fini.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <tuple>

#include <unistd.h>

#include <tucmanager/tucmanager.h>

#include "commands.h"
#include "text.h"

namespace tucctl {

namespace {

constexpr char kDefaultSystemDirectory[] = "/var/lib/tucmanager";
constexpr std::size_t kStrategyLimit = 99;  // characters the record keeps

std::string SettingOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : fallback;
}

// A counter object for the length of one command; fini when the command ends, even after a
// failed init (the constructor opened the mutex).
class Counter {
public:
    Counter() = default;
    ~Counter() { counter_.fini(); }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // init, or a one-line message and the outcome as the exit status.
    int Open() {
        const TUCRET_TYPE opened = counter_.init();
        if (opened == TUCRET_OK) return kExitOk;
        const char* objects = std::getenv("TUCMANAGER_OBJECT_DIR");
        const std::string where =
            opened == TUCRET_OPEN_FILE
                ? "the store file in " +
                      SettingOr("TUCMANAGER_SYSTEM_DIR", kDefaultSystemDirectory) +
                      " (TUCMANAGER_SYSTEM_DIR)"
                : std::string("the named objects in ") +
                      (objects && *objects ? objects : "the default directory") +
                      " (TUCMANAGER_OBJECT_DIR)";
        return FailOutcome(opened, "cannot open " + where);
    }
    CTucManagerEx& get() { return counter_; }

private:
    CTucManagerEx counter_;
};

// Holds the machine-wide mutex for one scope.
class Hold {
public:
    explicit Hold(CTucManagerEx& counter) : counter_(counter) { counter_.Lock(); }
    ~Hold() { counter_.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CTucManagerEx& counter_;
};

// The recorded grant as GetCenterValue reports it; the values stay 0 before the first grant.
struct Grant {
    int result = TUCRET_NOT_INITIALISED;
    int value = 0;
    int id = 0;
    int set = 0;  // when it was recorded
};

// Call under the mutex.
Grant ReadGrant(CTucManagerEx& counter) {
    Grant g;
    g.result = counter.GetCenterValue(g.value, g.id, g.set);
    return g;
}

// The record as the counting members report it, read under one hold of the mutex. Each
// result says whether its values were reported; values not reported stay 0.
struct Snapshot {
    int stateResult = TUCRET_NOT_INITIALISED;
    int state = 0;
    Grant grant;
    int remainResult = TUCRET_NOT_INITIALISED;
    int remain = 0;
    int costResult = TUCRET_NOT_INITIALISED;
    int cost = 0;
    int start = 0;
    int last = 0;
    int strategyResult = 0;
    std::string strategy;

    bool granted() const { return grant.result == TUCRET_OK; }
    bool counting() const { return costResult == TUCRET_OK; }

    auto Tie() const {
        return std::tie(stateResult, state, grant.result, grant.value, grant.id, grant.set,
                        remainResult, remain, costResult, cost, start, last, strategyResult,
                        strategy);
    }
    bool operator!=(const Snapshot& o) const { return Tie() != o.Tie(); }
};

// Call under the mutex.
Snapshot Read(CTucManagerEx& counter) {
    Snapshot s;
    s.stateResult = counter.GetCountState(s.state);
    s.grant = ReadGrant(counter);
    s.remainResult = counter.GetRemainValue(s.remain);
    s.costResult = counter.GetCostValue(s.cost, s.start, s.last);
    char strategy[kStrategyLimit + 1] = {0};
    s.strategyResult = counter.GetTucStrategy(strategy, sizeof strategy);
    s.strategy = strategy;
    return s;
}

// The outcome that kept a snapshot from being read, or TUCRET_OK. NO_CENTER (no grant yet)
// and NOT_COUNTING (no open period) only say what the status leaves out.
int SnapshotFailure(const Snapshot& s) {
    if (s.stateResult != TUCRET_OK) return s.stateResult;
    for (int result : {s.grant.result, s.remainResult}) {
        if (result != TUCRET_OK && result != TUCRET_NO_CENTER) return result;
    }
    if (s.costResult != TUCRET_OK && s.costResult != TUCRET_NO_CENTER &&
        s.costResult != TUCRET_NOT_COUNTING) {
        return s.costResult;
    }
    return s.strategyResult == 1 ? TUCRET_OK : TUCRET_NOT_INITIALISED;
}

// The states GetCountState reports; any other value is a damaged record.
constexpr int kStateNew = 0;
constexpr int kStateCounting = 1;
constexpr int kStateReset = 2;

// The state's name, or null for a damaged one.
const char* StateName(int state) {
    switch (state) {
        case kStateNew:
            return "new";
        case kStateCounting:
            return "counting";
        case kStateReset:
            return "reset";
        default:
            return nullptr;
    }
}

const char* StateWords(int state) {
    switch (state) {
        case kStateNew:
            return "no counting period has been opened yet";
        case kStateCounting:
            return "a counting period is open";
        case kStateReset:
            return "the last counting period was ended by a reset";
        default:
            return "damaged; draws are refused until 'tucctl reset'";
    }
}

std::string StatusJson(const Snapshot& s) {
    const char* name = StateName(s.state);
    JsonObject json;
    json.String("state", name ? name : "unknown").Int("state_value", s.state);
    if (s.granted()) {
        json.Int("center_value", s.grant.value)
            .Int("center_id", s.grant.id)
            .Int("center_set", s.grant.set)
            .String("center_set_local", LocalDate(s.grant.set));
    } else {
        json.Null("center_value").Null("center_id").Null("center_set").Null("center_set_local");
    }
    if (s.remainResult == TUCRET_OK) {
        json.Int("remaining", s.remain);
    } else {
        json.Null("remaining");
    }
    if (s.counting()) {
        json.Int("period_cost", s.cost)
            .Int("period_start", s.start)
            .String("period_start_local", LocalDate(s.start))
            .Int("last_draw", s.last)
            .String("last_draw_local", LocalDate(s.last));
    } else {
        json.Null("period_cost")
            .Null("period_start")
            .Null("period_start_local")
            .Null("last_draw")
            .Null("last_draw_local");
    }
    json.String("strategy", TerminalToUtf8(s.strategy));
    return json.Text();
}

std::string StatusText(const Snapshot& s) {
    const char* name = StateName(s.state);
    const std::string state = name ? name : "unknown (" + std::to_string(s.state) + ")";
    std::string text;
    auto line = [&text](const char* label, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof head, "%-14s", label);
        text += head + value + "\n";
    };
    auto shown = [](bool reported, const std::string& value) {
        return reported ? value : std::string("-");
    };
    line("state", state + ": " + StateWords(s.state));
    line("center value", shown(s.granted(), std::to_string(s.grant.value)));
    line("center id", shown(s.granted(), std::to_string(s.grant.id)));
    line("granted", shown(s.granted(), LocalDate(s.grant.set)));
    line("remaining", shown(s.remainResult == TUCRET_OK, std::to_string(s.remain)));
    line("period cost", shown(s.counting(), std::to_string(s.cost)));
    line("period start", shown(s.counting(), LocalDate(s.start)));
    line("last draw", shown(s.counting(), LocalDate(s.last)));
    line("strategy", s.strategy.empty() ? "(none)" : s.strategy);
    return text;
}

// Reads and checks a snapshot; kExitOk, or the failure printed and returned.
int ReadChecked(CTucManagerEx& counter, Snapshot* s) {
    {
        Hold hold(counter);
        *s = Read(counter);
    }
    if (int failed = SnapshotFailure(*s)) return FailOutcome(failed, "cannot read the record");
    return kExitOk;
}

bool ParseInt(const std::string& text, const char* what, int* value) {
    long long parsed = 0;
    if (!ParseNumber(text, INT_MIN, INT_MAX, what, &parsed)) return false;
    *value = static_cast<int>(parsed);
    return true;
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

}  // namespace

std::string HostDirectory() {
    const char* setting = std::getenv("TUCMANAGER_HOST_DIR");
    std::string directory;
    if (setting && *setting) {
        directory = setting;
    } else {
        char executable[4096] = {0};
        const ssize_t n = readlink("/proc/self/exe", executable, sizeof executable - 1);
        if (n <= 0) return std::string();
        directory.assign(executable, static_cast<std::size_t>(n));
        const std::size_t slash = directory.rfind('/');
        directory = slash == 0 ? "/" : directory.substr(0, slash);
    }
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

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
        JsonObject json;
        json.Bool("recorded", recorded).Int("value", value).Int("id", id);
        if (remainResult == TUCRET_OK) {
            json.Int("remaining", remain);
        } else {
            json.Null("remaining");
        }
        PrintLine(json.Text());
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
    if (!invocation.repeat.empty() &&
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
        PrintLine(JsonObject()
                      .Int("cost", cost)
                      .Int("draws", repeat)
                      .Int("remaining", remain)
                      .Int("period_cost", total)
                      .Text());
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
        result = counter.get().ResetRecord();
        remainResult = counter.get().GetRemainValue(remain);
    }
    if (result != TUCRET_OK) return FailOutcome(result, "reset refused");
    if (invocation.json) {
        JsonObject json;
        if (remainResult == TUCRET_OK) {
            json.Int("remaining", remain);
        } else {
            json.Null("remaining");
        }
        PrintLine(json.Text());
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
        if (text.size() > kStrategyLimit) {
            return Fail(kExitUsage, "the strategy text holds at most 99 bytes; this one has " +
                                        std::to_string(text.size()));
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
        if (set) {
            result = counter.get().SetTucStrategy(text.c_str(), static_cast<int>(text.size() + 1));
        } else {
            char stored[kStrategyLimit + 1] = {0};
            result = counter.get().GetTucStrategy(stored, sizeof stored);
            text = stored;
        }
    }
    // Both members answer 0 only for an object that is not initialised.
    if (result != 1) return FailOutcome(TUCRET_NOT_INITIALISED, "strategy not stored");
    if (invocation.json) {
        PrintLine(JsonObject().String("strategy", TerminalToUtf8(text)).Text());
    } else if (set) {
        std::printf("strategy set: %s\n", text.c_str());
    } else {
        PrintLine(text);
    }
    return kExitOk;
}

int RunBackup(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl backup")) return kExitUsage;
    // No init: a backup never makes a store. The hold keeps draws out of the copy.
    CTucManagerEx counter;
    int result = 0;
    {
        Hold hold(counter);
        result = counter.BakFile();
    }
    counter.fini();
    const std::string backup = HostDirectory() + "/wevtucinfohistory.dat";
    if (result != TUCRET_OK) {
        return FailOutcome(result, "cannot copy the store in " +
                                       SettingOr("TUCMANAGER_SYSTEM_DIR", kDefaultSystemDirectory) +
                                       " to " + backup);
    }
    if (invocation.json) {
        PrintLine(JsonObject().String("backup", TerminalToUtf8(backup)).Text());
    } else {
        std::printf("store copied to %s\n", backup.c_str());
    }
    return kExitOk;
}

int RunWatch(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl watch [--interval MS] [--json]")) {
        return kExitUsage;
    }
    long long interval = 500;
    if (!invocation.interval.empty() &&
        !ParseNumber(invocation.interval, 10, 60000, "--interval", &interval)) {
        return kExitUsage;
    }
    Counter counter;
    if (int failed = counter.Open()) return failed;

    // SIGINT and SIGTERM end the watch between two reads, never while the mutex is held.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const bool terminal = !invocation.json && isatty(STDOUT_FILENO);
    Snapshot shown;
    bool first = true;
    while (!g_stop) {
        Snapshot s;
        if (int failed = ReadChecked(counter.get(), &s)) return failed;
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
