// status_view.h - the record as tucctl shows it: read under one hold of the mutex, and
// rendered as text for people or as JSON for scripts. status and watch show it alike.
#ifndef TUCCTL_STATUS_VIEW_H
#define TUCCTL_STATUS_VIEW_H

#include <string>
#include <tuple>

#include <tucmanager/tucmanager.h>

namespace tucctl {

// The recorded grant as GetCenterValue reports it; the values stay 0 before the first grant.
struct Grant {
    int result = TUCRET_NOT_INITIALISED;
    int value = 0;
    int id = 0;
    int set = 0;  // when it was recorded
};

// Call under the mutex.
Grant ReadGrant(CTucManagerEx& counter);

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

// Reads and checks a snapshot, taking the mutex; kExitOk, or the failure printed and returned.
int ReadChecked(CTucManagerEx& counter, Snapshot* s);

// One JSON object; the lines of the text form, each ending in a line break.
std::string StatusJson(const Snapshot& s);
std::string StatusText(const Snapshot& s);

// The strategy text as the plain forms show it: escaped for the terminal, "(none)" when empty.
std::string ShownStrategy(const std::string& strategy);

}  // namespace tucctl

#endif  // TUCCTL_STATUS_VIEW_H
