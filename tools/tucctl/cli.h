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
    kExitTextfile = 14,       // metrics --textfile: the metrics file could not be written
    kExitUsage = 64,          // bad command line: nothing was read or changed
    kExitLockTimeout = 75     // --timeout ran out while another process held the lock
};

// The name of a TUCRET_TYPE value ("TUCRET_COUNTING") and what it means in words.
const char* OutcomeName(int outcome);
const char* OutcomeWords(int outcome);

// What a failing call worked on: the hint for it is chosen from which of these it was and
// from what tucctl finds at its directory now (missing, or not writable by this user).
enum class Place {
    kNone,
    kStore,    // the store file and its directory (TUCMANAGER_SYSTEM_DIR)
    kHostDir,  // the host directory: the settings file and the backup (--host-dir)
};

struct Subject {
    Place place = Place::kNone;
    std::string file;  // the file that failed; may be empty
    std::string dir;   // its directory; taken from `file` when empty
    std::string why;   // tucctl's own reason, in place of the library's
};

// Prints "tucctl: <message>" as one line on standard error and returns `status`. For a
// failure of the library (every status but kExitUsage, kExitPasswordInput and kExitOutput)
// the line ends with "; why: " and the subject's own reason or the library's account of it
// (tuc_last_error), then "; hint: " when the subject's directory is missing or not writable.
int Fail(int status, const std::string& message, const Subject& subject = Subject());
// The same for a library outcome: "<what>: <words> (<NAME>)", returning the outcome itself.
int FailOutcome(int outcome, const std::string& what, const Subject& subject = Subject());

// The command line once the global and the command's options are taken out.
struct Invocation {
    bool json = false;
    bool help = false;
    bool version = false;
    std::string command;             // empty when none was given
    std::vector<std::string> words;  // the command's own words after its name
    // Command options, with the text of their values, when given.
    bool hasRepeat = false;
    std::string repeat;  // draw --repeat N
    bool hasInterval = false;
    std::string interval;  // watch --interval MS
    bool hasTextfile = false;
    std::string textfile;      // metrics --textfile DIR
    long long timeoutMs = -1;  // --timeout: how long to wait for the lock; -1 without limit
};

// The commands that the command line knows, in the order the overview lists them.
extern const char* const kCommandNames[];
extern const std::size_t kCommandCount;

// Splits argv into an Invocation (with CLI11). Global options (--json, --host-dir, --timeout,
// --help, --version) may stand anywhere; --host-dir and --timeout are applied at once
// (TUCMANAGER_HOST_DIR, the lock's bound). A word beginning with '-' and a digit is a number,
// not an option; after "--" every word is the command's. Returns kExitOk, or kExitUsage after
// printing why.
int ParseCommandLine(int argc, char** argv, Invocation* invocation);

// A whole decimal number in [low, high]: an optional sign, digits, nothing else. False, with a
// message naming `what`, for anything else.
bool ParseNumber(const std::string& text, long long low, long long high, const char* what,
                 long long* value);

// The longest --timeout, in seconds: a day.
constexpr long long kMaxTimeoutSeconds = 86400;

// A number of seconds from 0 to `highSeconds`, whole or with a decimal fraction ("1.5", ".25"),
// in milliseconds: a fraction finer than a millisecond is rounded up. False, with a message
// naming `what`, for anything else (a sign, an exponent, a space).
bool ParseSeconds(const std::string& text, long long highSeconds, const char* what,
                  long long* milliseconds);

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
