// parse_command.cpp - tucctl parse: what the status string parser makes of a string.
//
// Through tuc_parse_status, which needs no counter: constructing one makes the machine-wide
// mutex (and the directory it lies in), and a command that only reads makes nothing.
#include <cstdio>
#include <cstring>
#include <vector>

#include <tucmanager/tucmanager.h>
#include <tucmanager/tucmanager_c.h>

#include "commands.h"
#include "text.h"

namespace tucctl {

namespace {

struct ParseRun {
    int result = 0;
    std::string message;
    tuc_status_info info;
};

// One call of the sized parser on a record filled with `fill` (its last text byte zero, as a
// host passes it) and a zero-filled message buffer that holds any item of `input` whole.
ParseRun RunParser(const std::string& input, unsigned char fill) {
    ParseRun run;
    std::memset(&run.info, fill, sizeof run.info);
    run.info.item5[sizeof run.info.item5 - 1] = '\0';
    std::vector<char> message(input.size() + 64, '\0');
    run.result = tuc_parse_status(input.c_str(), message.data(), static_cast<int>(message.size()),
                                  &run.info);
    run.message = message.data();
    return run;
}

// Whether `message` is the string's own item 2, as the parser itself takes item 2: the same
// string after its first separator, under a status that is surely not 1, gives that item as
// its message, or nothing when no separator closes it.
bool IsSecondItem(const std::string& input, const std::string& message) {
    const std::size_t first = input.find('|');
    if (first == std::string::npos) return false;
    const ParseRun probe = RunParser("0" + input.substr(first), 0x00);
    return probe.result == 1 && probe.message == message;
}

}  // namespace

int RunParse(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 1, 1, "tucctl parse STRING")) return kExitUsage;
    const std::string& input = invocation.words[0];

    // The parser leaves alone the members it does not take, so two calls on records filled
    // differently tell exactly which members it wrote. It keeps no state between calls.
    const ParseRun a = RunParser(input, 0x00);
    const ParseRun b = RunParser(input, 0xFF);
    const bool isMessage = a.result == 1;
    // A message that is not the string's own item 2 is the parser's (GBK) format-error text.
    const bool fromString = isMessage && IsSecondItem(input, a.message);

    const bool has2 = a.info.item2 == b.info.item2;
    const bool has3 = a.info.item3 == b.info.item3;
    const bool has4 = a.info.item4 == b.info.item4;
    const bool has5 = std::memcmp(a.info.item5, b.info.item5, sizeof a.info.item5) == 0;
    const std::string item5(a.info.item5, strnlen(a.info.item5, sizeof a.info.item5));

    const char* outcome = isMessage ? "message" : (has2 || has5) ? "record" : "nothing";

    if (invocation.json) {
        auto number = [](bool taken, int value) { return taken ? Json(value) : Json(nullptr); };
        Json json;
        json["outcome"] = outcome;
        json["result"] = a.result;
        json["message"] = JsonStringOrNull(
            isMessage, fromString ? TerminalToUtf8(a.message) : GbkToUtf8(a.message));
        json["message_from"] = JsonStringOrNull(isMessage, fromString ? "string" : "parser");
        json["item2"] = number(has2, a.info.item2);
        json["item3"] = number(has3, a.info.item3);
        json["item4"] = number(has4, a.info.item4);
        json["item5"] = JsonStringOrNull(has5, TerminalToUtf8(item5));
        PrintLine(JsonText(json));
        return kExitOk;
    }

    auto line = [](const char* label, const std::string& value) {
        std::printf("%-14s%s\n", label, value.c_str());
    };
    if (!isMessage) {
        line("outcome", std::strcmp(outcome, "record") == 0
                            ? "record: status 1, all items taken"
                            : "nothing: the parser took nothing from this string");
    } else if (fromString) {
        line("outcome", "message: the string's item 2");
    } else {
        line("outcome", "message: the parser's own, the string is not well formed");
    }
    if (isMessage) line("message", fromString ? a.message : GbkToTerminal(a.message));
    line("item 2", has2 ? std::to_string(a.info.item2) : "-");
    line("item 3", has3 ? std::to_string(a.info.item3) : "-");
    line("item 4", has4 ? std::to_string(a.info.item4) : "-");
    line("item 5", has5 ? item5 : "-");
    return kExitOk;
}

}  // namespace tucctl
