// cli.h - tucctl's exit statuses, its parsed command line and the checks on argument values.
#ifndef TUCCTL_CLI_H
#define TUCCTL_CLI_H

#include <string>
#include <vector>

namespace tucctl {

// Exit statuses. 1 to 9 are the library's own TUCRET_TYPE values, so that a script sees the
// outcome the library reported; the library's later values, whose numbers tucctl's own
// statuses already had, have statuses of their own from 13; the rest are tucctl's.
enum ExitStatus {
    kExitOk = 0,
    kExitSettings = 10,       // the settings file could not be read or written
    kExitPasswordInput = 11,  // no password could be read from standard input
    kExitOutput = 12,         // standard output could not be written
    kExitCreateMutex = 13,    // TUCRET_CREATE_MUTEX: the machine-wide mutex could not be made
    kExitUsage = 64           // bad command line: nothing was read or changed
};

// The name of a TUCRET_TYPE value ("TUCRET_COUNTING") and what it means in words.
const char* OutcomeName(int outcome);
const char* OutcomeWords(int outcome);

// Prints "tucctl: <message>" as one line on standard error and returns `status`. For a
// failure of the library (every status but kExitUsage, kExitPasswordInput and kExitOutput)
// the line ends with the library's own account of it, from tuc_last_error.
int Fail(int status, const std::string& message);
// The same for a library outcome: "<what>: <words> (<NAME>)", returning the outcome itself.
int FailOutcome(int outcome, const std::string& what);

// The command line once the global and the command's options are taken out.
struct Invocation {
    bool json = false;
    bool help = false;
    std::string command;             // empty when none was given
    std::vector<std::string> words;  // the command's own words after its name
    // Command options, with the text of their values; empty when not given.
    std::string repeat;    // draw --repeat N
    std::string interval;  // watch --interval MS
};

// Splits argv into an Invocation. Global options (--json, --host-dir, --help) may stand
// anywhere; --host-dir is applied at once (it sets TUCMANAGER_HOST_DIR). A word beginning with
// '-' and a digit is a number, not an option; after "--" every word is the command's. Returns
// kExitOk, or kExitUsage after printing why.
int ParseCommandLine(int argc, char** argv, Invocation* invocation);

// A whole decimal number in [low, high]: an optional sign, digits, nothing else. False, with a
// message naming `what`, for anything else.
bool ParseNumber(const std::string& text, long long low, long long high, const char* what,
                 long long* value);

// Checks the number of a command's words; prints a usage message and returns false when
// it is not within [low, high].
bool CheckWordCount(const Invocation& invocation, std::size_t low, std::size_t high,
                    const char* usage);

// True when `text` holds no control character (a line break would end a settings entry).
bool IsPrintableText(const std::string& text);

// Writes `text` and a line break on standard output.
void PrintLine(const std::string& text);

}  // namespace tucctl

#endif  // TUCCTL_CLI_H
