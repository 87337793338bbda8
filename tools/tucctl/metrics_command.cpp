// metrics_command.cpp - tucctl metrics: the record in the Prometheus text exposition format,
// for a node exporter's textfile collector.
#include <cstdio>
#include <string>

#include "commands.h"
#include "counter.h"
#include "status_view.h"

namespace tucctl {

namespace {

// One metric family: its HELP and TYPE lines, and its sample only when the library reports
// the value (a missing sample, not a made-up 0, says that there is none).
void Family(std::string* out, const char* name, const char* type, const char* help, bool reported,
            long long value) {
    *out += std::string("# HELP ") + name + " " + help + "\n";
    *out += std::string("# TYPE ") + name + " " + type + "\n";
    if (reported) *out += std::string(name) + " " + std::to_string(value) + "\n";
}

}  // namespace

int RunMetrics(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 0, 0, "tucctl metrics")) return kExitUsage;
    Counter counter;
    if (int failed = counter.Open()) return failed;
    Snapshot s;
    if (int failed = ReadChecked(counter.get(), &s)) return failed;
    const bool granted = s.granted(), counting = s.counting();
    std::string out;
    Family(&out, "tucmanager_count_state", "gauge",
           "The record's counting state: 0 new, 1 counting, 2 reset; any other value is damaged.",
           true, s.state);
    Family(&out, "tucmanager_granted", "gauge", "1 when a grant is recorded, else 0.", true,
           granted ? 1 : 0);
    Family(&out, "tucmanager_center_value", "gauge", "The center value of the recorded grant.",
           granted, s.grant.value);
    Family(&out, "tucmanager_center_id", "gauge", "The id of the recorded grant.", granted,
           s.grant.id);
    Family(&out, "tucmanager_center_set_seconds", "gauge",
           "When the grant was recorded, in seconds since 1970.", granted, s.grant.set);
    Family(&out, "tucmanager_remaining_value", "gauge",
           "The remaining value: the center value less the cost drawn.",
           s.remainResult == TUCRET_OK, s.remain);
    Family(&out, "tucmanager_total_cost", "gauge", "The cost drawn in the open counting period.",
           counting, s.cost);
    Family(&out, "tucmanager_period_start_seconds", "gauge",
           "When the open counting period started, in seconds since 1970.", counting, s.start);
    Family(&out, "tucmanager_last_draw_seconds", "gauge",
           "When cost was last drawn in the open period, in seconds since 1970.", counting, s.last);
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

}  // namespace tucctl
