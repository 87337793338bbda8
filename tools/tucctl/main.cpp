// main.cpp - tucctl, the operators' command line for the shared counter and the settings
// file: the command table, the help texts and the dispatch.
#include <cstdio>

#include <tucmanager/tucmanager.h>

#include "cli.h"
#include "commands.h"
#include "counter.h"
#include "text.h"

// The text of a number macro of the library, for the help texts.
#define TUCCTL_TEXT_OF(x) #x
// Two steps are needed because # takes its argument unexpanded: the outer macro lets the argument
// expand first, and the inner one quotes the result. With a macro defined as 40 this gives "40",
// where TUCCTL_TEXT_OF alone would give the macro's name. The definition's tokens are quoted as
// they stand, so a value written with parentheses or as a sum would appear that way in the help.
#define TUCCTL_NUMBER_TEXT(x) TUCCTL_TEXT_OF(x)

namespace {

using tucctl::Invocation;

const char kOverview[] =
    "usage: tucctl [--host-dir DIR] [--json] [--timeout SECONDS] COMMAND [ARGS]\n"
    "\n"
    "Works the machine's shared usage counter and the host's settings file.\n"
    "\n"
    "commands:\n"
    "  status                  the record: state, values, time stamps, strategy\n"
    "  grant VALUE ID          record a grant (a center value and its id)\n"
    "  draw COST [--repeat N]  draw cost against the grant\n"
    "  reset                   end the counting period\n"
    "  strategy [TEXT]         set the strategy text, or show it\n"
    "  watch [--interval MS]   show the status again whenever it changes\n"
    "  parse STRING            what the status string parser makes of STRING\n"
    "  backup                  copy the store file into the host directory\n"
    "  restore [FILE]          put the backup's record (or FILE's) back into the live record\n"
    "  paths                   the store file, the backup file and the settings file\n"
    "  metrics [--textfile DIR]\n"
    "                          the record in the Prometheus text format, or written into\n"
    "                          DIR for the node exporter's textfile collector\n"
    "  account show            the settings file (never the password itself)\n"
    "  account get FIELD       one of id, pwd (whether one is stored), areacode, cvalue\n"
    "  account set KEY [VALUE] set id, pwd, areacode or cvalue\n"
    "  account unset KEY       remove id, pwd, areacode or cvalue from the settings file\n"
    "  help [COMMAND]          this text, or a command's\n"
    "\n"
    "options:\n"
    "  --json          one JSON object on standard output (watch: one per change), for\n"
    "                  every command, help and --version\n"
    "  --host-dir DIR  the settings file and the backup lie in DIR for this command\n"
    "                  (sets " TUC_SETTING_HOST_DIR
    "; else the setting or tucctl's directory)\n"
    "  --timeout SECONDS  give up (status 75) when another process holds the lock, or the\n"
    "                  settings lock, that long (0 to 86400, fractions too: 1.5); it bounds\n"
    "                  the wait for the store's set-up as well (sets " TUC_SETTING_SETUP_TIMEOUT_MS
    ");\n"
    "                  without it tucctl waits, saying so after a second\n"
    "  --help, -h      help; 'tucctl COMMAND --help' for a command\n"
    "  --version       the version of tucctl and of the library\n"
    "  --              every later word is an argument (texts beginning with '-')\n"
    "\n"
    "exit status:\n"
    "  0   done\n"
    "  1   TUCRET_OPEN_FILE       opening or creating the store file failed\n"
    "  2   TUCRET_CREATE_MAPPING  creating the shared mapping failed\n"
    "  3   TUCRET_MAP_VIEW        mapping the record failed\n"
    "  4   TUCRET_COUNTING        grant refused: a counting period is open\n"
    "  5   TUCRET_BAD_STATE       draw refused: the record's state is not a known one\n"
    "  6   TUCRET_NO_CENTER       no grant has been recorded yet\n"
    "  7   TUCRET_NOT_COUNTING    no counting period is open\n"
    "  8   TUCRET_BACKUP_FAILED   the backup copy failed\n"
    "  9   TUCRET_NOT_INITIALISED the store was not initialised\n"
    "  10  the settings file could not be read or written\n"
    "  11  no password could be read from standard input\n"
    "  12  standard output could not be written\n"
    "  13  TUCRET_CREATE_MUTEX    the machine-wide mutex could not be made\n"
    "  14  metrics --textfile: the metrics file could not be written\n"
    "  64  bad command line (nothing was read or changed)\n"
    "  75  --timeout ran out: another process held the lock\n"
    "\n"
    // clang-format off
    "settings (environment): " TUC_SETTING_SYSTEM_DIR " (the store; 'tucctl paths' shows where),\n"
    TUC_SETTING_OBJECT_DIR " (the named objects; beside the store unless set),\n"
    TUC_SETTING_HOST_DIR " (settings file and backup), " TUC_SETTING_SHARE_GROUP " (share with a\n"
    "group), " TUC_SETTING_SETUP_TIMEOUT_MS " (how many milliseconds to wait for the\n"
    "store's set-up; 10000 unless set), " TUC_SETTING_SETTINGS_KEY ".\n";
// clang-format on

struct Command {
    // Compared whole and case-sensitively by FindCommand, and given back as "command" in the JSON
    // help.
    const char* name;
    // Returns the exit status of the process. The handler checks its own words and may leave its
    // output in stdout's buffer, since main passes the result through Finish.
    int (*run)(const Invocation&);
    // Written out as it is, with no newline added, so the text has to end in one.
    const char* help;
};

// The help texts are laid out by hand: the formatter breaks lines at the number macros.
// clang-format off
const Command kCommands[] = {
    {"status", tucctl::RunStatus,
     "usage: tucctl status [--json]\n"
     "\n"
     "Shows the record as the counting members report it, all read under one lock:\n"
     "  state         new (never counted), counting (a period is open), reset (the last\n"
     "                period was ended by a reset), or unknown (N) for a damaged value N\n"
     "  center value, center id, granted   the recorded grant and its local date\n"
     "  remaining     the remaining value (kept as it was after a reset)\n"
     "  period cost   cost drawn in the open period\n"
     "  period start, last draw   local dates of the open period\n"
     "  strategy      the strategy text\n"
     "A '-' (null in JSON) marks what the library does not report: the grant and the\n"
     "remaining value before the first grant, the period's fields outside a counting period.\n"
     "JSON fields: state (new, counting, reset, unknown), state_value, center_value,\n"
     "center_id, center_set, center_set_local, remaining, period_cost, period_start,\n"
     "period_start_local, last_draw, last_draw_local, strategy (times: seconds since 1970,\n"
     "and the same as local dates).\n"},
    {"grant", tucctl::RunGrant,
     "usage: tucctl grant VALUE ID [--json]\n"
     "\n"
     "Records a grant: VALUE becomes the center value and the remaining value. Refused\n"
     "(status 4) while a counting period is open; end it with 'tucctl reset'. A grant whose\n"
     "ID is that of the recorded grant is ignored, in any state (status 0, recorded false);\n"
     "a new store holds id 0. VALUE and ID are 32-bit integers.\n"
     "JSON fields: recorded, value, id, remaining.\n"},
    {"draw", tucctl::RunDraw,
     "usage: tucctl draw COST [--repeat N] [--json]\n"
     "\n"
     "Draws COST (a 32-bit integer; a negative cost gives value back) against the grant, N\n"
     "times (default 1), each draw under a lock of its own as a host draws per event. The\n"
     "first draw after a grant or reset opens a counting period. Refused (status 6) while no\n"
     "grant is recorded. JSON fields: cost, draws, remaining, period_cost.\n"},
    {"reset", tucctl::RunReset,
     "usage: tucctl reset [--json]\n"
     "\n"
     "Ends the counting period: the period's cost becomes 0, the remaining value stays until\n"
     "the next draw or grant, and a grant with a new id is accepted again.\n"
     "JSON fields: remaining.\n"},
    {"strategy", tucctl::RunStrategy,
     "usage: tucctl strategy [TEXT] [--json]\n"
     "\n"
     "With TEXT (at most " TUCCTL_NUMBER_TEXT(TUC_STRATEGY_MAX_CHARS) " bytes, no control\n"
     "characters), stores it as the strategy text; without, prints the stored one.\n"
     "JSON fields: strategy.\n"},
    {"watch", tucctl::RunWatch,
     "usage: tucctl watch [--interval MS] [--json]\n"
     "\n"
     "Reads the record every MS milliseconds (10 to 60000, default 500) and shows the status\n"
     "again whenever it changed, until interrupted (Ctrl-C, SIGTERM; status 0). On a terminal\n"
     "the screen is redrawn; otherwise each status follows the last after a blank line, and\n"
     "with --json each is one line. Each status is the one 'tucctl status' shows.\n"},
    {"parse", tucctl::RunParse,
     "usage: tucctl parse STRING [--json]\n"
     "\n"
     "Hands STRING to the status string parser and shows what it took: with status 1 the\n"
     "record's items 2 to 5, otherwise a message (the string's item 2, or the parser's own\n"
     "format-error message, converted from GBK). '-' (null) marks items not taken.\n"
     "JSON fields: outcome (record, message, nothing), result, message, message_from\n"
     "(string, parser), item2, item3, item4, item5. Status 0 whatever the outcome.\n"},
    {"backup", tucctl::RunBackup,
     "usage: tucctl backup [--json]\n"
     "\n"
     "Copies the store file to the backup file in the host directory, under the lock\n"
     "('tucctl paths' names both). Makes no store: without one the copy fails (status 8).\n"
     "JSON fields: backup.\n"},
    {"restore", tucctl::RunRestore,
     "usage: tucctl restore [FILE] [--json]\n"
     "\n"
     "Puts a record back: writes the record in FILE (the backup file in the host directory\n"
     "by default) into the live record, through the shared mapping and under the lock, so\n"
     "that running hosts go on with it at once. FILE must be a store image (1172 bytes) or\n"
     "the 148-byte record alone; any other length is refused (status 8) and nothing written.\n"
     "Never copy a file over the store while hosts run: a store cut under them kills them.\n"
     "JSON fields: restored.\n"},
    {"paths", tucctl::RunPaths,
     "usage: tucctl paths [--json]\n"
     "\n"
     "Shows the files the library uses under this command's settings: the store file\n"
     "(" TUC_SETTING_SYSTEM_DIR "), the backup file and the settings file (the host directory).\n"
     "A '-' (null in JSON) marks a path that cannot be worked out. Makes nothing: no\n"
     "store, no mutex, no directory.\n"
     "JSON fields: store_file, backup_file, settings_file.\n"},
    {"metrics", tucctl::RunMetrics,
     "usage: tucctl metrics [--textfile DIR] [--json]\n"
     "\n"
     "Prints the record in the Prometheus text exposition format, read under one lock as\n"
     "status reads it. With --textfile DIR it prints nothing and writes DIR/tucmanager.prom\n"
     "for a node exporter's textfile collector instead: through a temporary beside it,\n"
     "flushed and renamed, mode 0644 (status 14 when DIR is missing or not writable):\n"
     "  tucctl metrics --textfile /var/lib/prometheus/node-exporter\n"
     "Gauges: tucmanager_count_state, tucmanager_granted, tucmanager_center_value,\n"
     "tucmanager_center_id, tucmanager_center_set_seconds, tucmanager_remaining_value,\n"
     "tucmanager_total_cost, tucmanager_period_start_seconds, tucmanager_last_draw_seconds;\n"
     "tucmanager_critical_value (the settings file's cvalue) when a host directory is given\n"
     "(--host-dir, " TUC_SETTING_HOST_DIR "); and tucmanager_build_info{version,library_version} 1.\n"
     "A value the library does not report (as '-' in status) has no sample.\n"
     "With --json the same families as one object: families, each with name, type, help and\n"
     "samples (labels, value); --json and --textfile do not go together.\n"},
    {"account", tucctl::RunAccount,
     "usage: tucctl account show [--json]\n"
     "       tucctl account get id|pwd|areacode|cvalue [--json]\n"
     "       tucctl account set id|areacode TEXT\n"
     "       tucctl account set cvalue NUMBER\n"
     "       tucctl account set pwd [PASSWORD]\n"
     "       tucctl account unset id|pwd|areacode|cvalue\n"
     "\n"
     "Works the settings file in the host directory ('tucctl paths' names it). show prints\n"
     "the account id, whether a password is stored (never the password), the area code and\n"
     "the critical value (JSON fields: settings_file, exists, id, password_stored, areacode,\n"
     "cvalue).\n"
     "get prints one field's value alone, for scripts (text escaped as show escapes it;\n"
     "for pwd only whether one is stored, never the password); JSON: {\"FIELD\": value},\n"
     "null for a text that is not stored.\n"
     "set stores a value exactly as given, or refuses it (status 64) and stores nothing: a\n"
     "text with a control character or a NUL byte, or an empty id or area code, which the\n"
     "file could not tell from none. unset removes a key (cvalue then reads as 100).\n"
     "set pwd without PASSWORD reads one line from standard input, without echo on a\n"
     "terminal, so that it stays out of the shell's history; at most "
     TUCCTL_NUMBER_TEXT(TUC_PASSWORD_MAX_CHARS) " characters.\n"
     "cvalue is a number from -99999999 to 999999999 (the file keeps 9 characters).\n"},
};
// clang-format on

const Command* FindCommand(const std::string& name) {
    // The first match wins, so names in the table must be unique. "help" has no row here: main
    // deals with it before it looks a command up.
    for (const Command& command : kCommands) {
        // With a std::string on the left this compares characters, not pointers. The result points
        // into the constant table and stays valid for the whole run.
        if (name == command.name) return &command;
    }
    // Null is not reported here. Each caller words its own message: Help says "no command", main
    // says "unknown command".
    return nullptr;
}

// The overview or a command's help; with --json one object, {"command": null or the name,
// "help": the text}.
int Help(const std::string& topic, bool json) {
    // Null can mean two things from here on, no topic or an unknown one, which is why the next
    // test looks at the topic as well. "draw" finds its row, "drew" gives null with a topic and is
    // refused, and an empty topic gives null and selects the overview.
    const Command* command = topic.empty() ? nullptr : FindCommand(topic);
    if (!topic.empty() && !command) {
        return tucctl::Fail(tucctl::kExitUsage, "no command '" + topic + "'");
    }
    const char* text = command ? command->help : kOverview;
    if (json) {
        tucctl::Json object;
        // Both arms are made Json on purpose. A plain choice between a const char* and nullptr has
        // the type const char*, so the overview would hand over a null character pointer instead
        // of a JSON null.
        object["command"] = command ? tucctl::Json(command->name) : tucctl::Json(nullptr);
        object["help"] = text;
        tucctl::PrintLine(tucctl::JsonText(object));
    } else {
        // fputs takes the text literally, so a percent sign added to a help text needs no
        // escaping, as it would in a printf format.
        std::fputs(text, stdout);
    }
    // A failed write is not noticed here; main hands this status to Finish, which checks the
    // stream.
    return tucctl::kExitOk;
}

// tucctl's own version and the one the library it runs with reports, which may differ.
int Version(bool json) {
    // The macro's value is fixed when tucctl is compiled, while tuc_version() asks the library at
    // run time. Taking both from the macro would hide a mismatch between the two.
    if (json) {
        // The inner pairs each begin with a string, so the list becomes an object with the keys
        // "tucctl" and "library", not an array of arrays.
        tucctl::PrintLine(tucctl::JsonText(
            tucctl::Json{{"tucctl", TUCMANAGER_VERSION_STRING}, {"library", tuc_version()}}));
    } else {
        std::printf("tucctl %s (library %s)\n", TUCMANAGER_VERSION_STRING, tuc_version());
    }
    return tucctl::kExitOk;
}

// Output that could not be written is a failure too (a full disk, a closed pipe), for help and
// the version as for every command.
int Finish(int status) {
    // Both tests are needed. Short output may still sit in the buffer, so a full disk shows up
    // only at the flush; with long output an earlier automatic flush may have failed, which ferror
    // remembers even when this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // An earlier failure keeps its own status, as it tells the caller more: a draw refused
        // with 6 still ends with 6, while a 0 becomes kExitOutput.
        return status != tucctl::kExitOk
                   ? status
                   : tucctl::Fail(tucctl::kExitOutput, "cannot write the output");
    }
    return status;
}

}  // namespace

// The order of the checks decides what wins: a bad command line, then --version, then the help
// forms, then a missing or unknown command. Only the last line runs a command, so none of the
// earlier exits can change the record.
int main(int argc, char** argv) {
    // Comes before the command line is parsed, and so before main writes or converts any text.
    tucctl::InitialiseText();
    Invocation invocation;
    // The result is itself the exit status and zero means success, so kExitOk has to stay 0 for
    // this test to work.
    if (int failed = tucctl::ParseCommandLine(argc, argv, &invocation)) return failed;
    // Wins over whatever else was parsed: with --version set, a command on the same line is not
    // run.
    if (invocation.version) return Finish(Version(invocation.json));
    // Set once for the process, before a command runs, because the handlers are not told to pass
    // it on: RunMetrics, for one, opens its Counter and calls ReadChecked without naming a
    // timeout.
    tucctl::SetLockTimeout(invocation.timeoutMs);

    // The word help is handled here, not through kCommands, because its argument is a command's
    // name and it needs the table itself.
    if (invocation.command == "help") {
        // One topic at most: "help" gives the overview, "help draw" that command's text, and "help
        // draw reset" is refused as a usage error.
        if (invocation.words.size() > 1) {
            return tucctl::Fail(tucctl::kExitUsage, "usage: tucctl help [COMMAND]");
        }
        // words[0] may be read only when there is a word. The empty string stands for no topic,
        // which Help answers with the overview.
        return Finish(
            Help(invocation.words.empty() ? std::string() : invocation.words[0], invocation.json));
    }
    // Tested before the empty command, so that "tucctl --help" prints the overview to standard
    // output with status 0 and is not treated as a missing command. With a command named, as in
    // "tucctl draw --help", its text is shown and nothing is drawn.
    if (invocation.help) return Finish(Help(invocation.command, invocation.json));
    // Nothing was asked for, which is an error: the overview goes to standard error, so a script
    // that captures standard output gets no help text in place of data. --json makes no difference
    // here.
    if (invocation.command.empty()) {
        std::fputs(kOverview, stderr);
        // Finish is not needed, since main has written nothing to standard output on this path.
        return tucctl::kExitUsage;
    }
    const Command* command = FindCommand(invocation.command);
    // An unknown name ends here, before any handler could open the store or wait for the lock.
    if (!command) {
        return tucctl::Fail(tucctl::kExitUsage,
                            "unknown command '" + invocation.command + "' (see 'tucctl --help')");
    }
    // Passing each command's status through Finish keeps a handler from reporting success when its
    // output was lost.
    return Finish(command->run(invocation));
}
