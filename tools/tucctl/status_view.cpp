// status_view.cpp - reading the record for status and watch, and its text and JSON forms.
#include "status_view.h"

#include <cstdio>

#include "cli.h"
#include "counter.h"
#include "text.h"

namespace tucctl {

namespace {

// Call under the mutex.
Snapshot Read(CTucManagerEx& counter) {
    // Each getter's result is kept beside its values and none stops the reading, because some
    // failures are normal: a store without a grant still has a state and a strategy to show.
    // SnapshotFailure judges the results later.
    Snapshot s;
    s.stateResult = counter.GetCountState(s.state);
    s.grant = ReadGrant(counter);
    s.remainResult = counter.GetRemainValue(s.remain);
    // Cost, start and last draw come from one call and share one result, so they are reported or
    // left out together.
    s.costResult = counter.GetCostValue(s.cost, s.start, s.last);
    // The extra byte is for the terminator. Zeroing the buffer makes the copy below an empty
    // string if the getter writes nothing.
    char strategy[TUC_STRATEGY_MAX_CHARS + 1] = {0};
    s.strategyResult = counter.GetTucStrategy(strategy, sizeof strategy);
    s.strategy = strategy;
    return s;
}

// The outcome that kept a snapshot from being read, or TUCRET_OK. NO_CENTER (no grant yet)
// and NOT_COUNTING (no open period) only say what the status leaves out.
int SnapshotFailure(const Snapshot& s) {
    // Only the result code counts here. A damaged state value that was read successfully is no
    // failure, so status can still show it as unknown.
    if (s.stateResult != TUCRET_OK) return s.stateResult;
    // Checked in this order, so when several getters failed, the first one's outcome is reported.
    for (int result : {s.grant.result, s.remainResult}) {
        if (result != TUCRET_OK && result != TUCRET_NO_CENTER) return result;
    }
    if (s.costResult != TUCRET_OK && s.costResult != TUCRET_NO_CENTER &&
        s.costResult != TUCRET_NOT_COUNTING) {
        return s.costResult;
    }
    // This getter signals success with 1, not TUCRET_OK, so its result must not be returned as an
    // outcome; anything else is turned into TUCRET_NOT_INITIALISED.
    return s.strategyResult == 1 ? TUCRET_OK : TUCRET_NOT_INITIALISED;
}

// The state's name, or null for a damaged one.
const char* StateName(int state) {
    switch (state) {
        case TUC_STATE_NEW:
            return "new";
        case TUC_STATE_COUNTING:
            return "counting";
        case TUC_STATE_RESET:
            return "reset";
        default:
            return nullptr;
    }
}

// Goes with StateName: a state added to one switch has to be added to the other, or it gets a name
// and is still described as damaged.
const char* StateWords(int state) {
    switch (state) {
        case TUC_STATE_NEW:
            return "no counting period has been opened yet";
        case TUC_STATE_COUNTING:
            return "a counting period is open";
        case TUC_STATE_RESET:
            return "the last counting period was ended by a reset";
        default:
            return "damaged; draws are refused until 'tucctl reset'";
    }
}

}  // namespace

// Takes no lock itself; Read calls it within the hold that ReadChecked makes. The other fields
// mean something only if result is TUCRET_OK.
Grant ReadGrant(CTucManagerEx& counter) {
    Grant g;
    g.result = counter.GetCenterValue(g.value, g.id, g.set);
    return g;
}

// Returns kExitOk with *s filled, or an exit status already fit for main. After a failure *s must
// not be used: it may be untouched or only partly valid.
int ReadChecked(CTucManagerEx& counter, Snapshot* s) {
    {
        // The inner block ends the hold as soon as the copy is made, so that judging the snapshot
        // and printing a failure do not keep other processes waiting.
        Hold hold(counter);
        if (int failed = hold.failed()) return failed;
        *s = Read(counter);
    }
    if (int failed = SnapshotFailure(*s)) return FailOutcome(failed, "cannot read the record");
    return kExitOk;
}

// Every key is present whatever the state, with null for what is not reported. A state of 7 gives
// "unknown" with state_value 7, so the raw number is not lost.
std::string StatusJson(const Snapshot& s) {
    const char* name = StateName(s.state);
    auto number = [](bool reported, int value) { return reported ? Json(value) : Json(nullptr); };
    auto date = [](bool reported, int value) {
        // The date is worked out only for a reported time, unlike in StatusText.
        return reported ? Json(LocalDate(value)) : Json(nullptr);
    };
    Json json;
    json["state"] = name ? name : "unknown";
    json["state_value"] = s.state;
    json["center_value"] = number(s.granted(), s.grant.value);
    json["center_id"] = number(s.granted(), s.grant.id);
    json["center_set"] = number(s.granted(), s.grant.set);
    json["center_set_local"] = date(s.granted(), s.grant.set);
    // Depends on its own result and not on an open period, so the value stays visible after a
    // reset, when the period's fields are null.
    json["remaining"] = number(s.remainResult == TUCRET_OK, s.remain);
    json["period_cost"] = number(s.counting(), s.cost);
    json["period_start"] = number(s.counting(), s.start);
    json["period_start_local"] = date(s.counting(), s.start);
    json["last_draw"] = number(s.counting(), s.last);
    json["last_draw_local"] = date(s.counting(), s.last);
    json["strategy"] = TerminalToUtf8(s.strategy);
    return JsonText(json);
}

// Makes an empty strategy visible in text output; the JSON form keeps it as an empty string.
std::string ShownStrategy(const std::string& strategy) {
    return strategy.empty() ? "(none)" : ForTerminal(strategy);
}

std::string StatusText(const Snapshot& s) {
    const char* name = StateName(s.state);
    const std::string state = name ? name : "unknown (" + std::to_string(s.state) + ")";
    std::string text;
    auto line = [&text](const char* label, const std::string& value) {
        // Labels are padded to 14 columns, so a longer one would push its value out of line; past
        // 31 characters it would be cut.
        char head[32];
        std::snprintf(head, sizeof head, "%-14s", label);
        text += head + value + "\n";
    };
    // The value is computed before this choice is made, so LocalDate below also runs on times that
    // end up shown as "-".
    auto shown = [](bool reported, const std::string& value) {
        return reported ? value : std::string("-");
    };
    // A state of 7 begins "unknown (7): damaged", a known one for example "counting: a counting
    // period is open".
    line("state", state + ": " + StateWords(s.state));
    line("center value", shown(s.granted(), std::to_string(s.grant.value)));
    line("center id", shown(s.granted(), std::to_string(s.grant.id)));
    line("granted", shown(s.granted(), LocalDate(s.grant.set)));
    line("remaining", shown(s.remainResult == TUCRET_OK, std::to_string(s.remain)));
    line("period cost", shown(s.counting(), std::to_string(s.cost)));
    line("period start", shown(s.counting(), LocalDate(s.start)));
    line("last draw", shown(s.counting(), LocalDate(s.last)));
    line("strategy", ShownStrategy(s.strategy));
    return text;
}

}  // namespace tucctl
