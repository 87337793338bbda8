// cli.cpp - exit statuses, outcome names, the command line and argument checks of tucctl.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <tucmanager/TucDefs.h>
#include <tucmanager/tuc_error.h>

namespace tucctl {

namespace {

struct OutcomeText {
    int value;
    const char* name;
    const char* words;
};

const OutcomeText kOutcomes[] = {
    {TUCRET_OK, "TUCRET_OK", "done"},
    {TUCRET_OPEN_FILE, "TUCRET_OPEN_FILE", "opening or creating the store file failed"},
    {TUCRET_CREATE_MAPPING, "TUCRET_CREATE_MAPPING", "creating the shared mapping failed"},
    {TUCRET_MAP_VIEW, "TUCRET_MAP_VIEW", "mapping the record into this process failed"},
    {TUCRET_COUNTING, "TUCRET_COUNTING",
     "a counting period is open, so a grant with a new id is refused; end the period with "
     "'tucctl reset' first"},
    {TUCRET_BAD_STATE, "TUCRET_BAD_STATE",
     "the record's counting state is none of the known states; 'tucctl reset' clears it"},
    {TUCRET_NO_CENTER, "TUCRET_NO_CENTER",
     "no grant has been recorded yet; record one with 'tucctl grant VALUE ID'"},
    {TUCRET_NOT_COUNTING, "TUCRET_NOT_COUNTING", "no counting period is open"},
    {TUCRET_BACKUP_FAILED, "TUCRET_BACKUP_FAILED", "the backup copy failed"},
    {TUCRET_NOT_INITIALISED, "TUCRET_NOT_INITIALISED", "the store was not initialised"},
    {TUCRET_CREATE_MUTEX, "TUCRET_CREATE_MUTEX",
     "the machine-wide mutex could not be made, so nothing may count"},
};

const OutcomeText* FindOutcome(int outcome) {
    for (const OutcomeText& entry : kOutcomes) {
        if (entry.value == outcome) return &entry;
    }
    return nullptr;
}

bool IsNumberWord(const char* word) {
    return word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const char* name, int argc, char** argv, int* index, std::string* value) {
    const char* word = argv[*index];
    const std::size_t length = std::strlen(name);
    if (word[length] == '=') {
        *value = word + length + 1;
        return true;
    }
    if (*index + 1 >= argc) return false;
    *value = argv[++*index];
    return true;
}

bool OptionIs(const char* word, const char* name) {
    const std::size_t length = std::strlen(name);
    return std::strncmp(word, name, length) == 0 && (word[length] == '\0' || word[length] == '=');
}

}  // namespace

const char* OutcomeName(int outcome) {
    const OutcomeText* entry = FindOutcome(outcome);
    return entry ? entry->name : "an unknown TUCRET_TYPE value";
}

const char* OutcomeWords(int outcome) {
    const OutcomeText* entry = FindOutcome(outcome);
    return entry ? entry->words : "the library reported an outcome tucctl does not know";
}

int Fail(int status, const std::string& message) {
    std::fflush(stdout);
    char why[512] = {0};
    const bool fromLibrary =
        status != kExitUsage && status != kExitPasswordInput && status != kExitOutput;
    if (fromLibrary && tuc_last_error(why, sizeof why) > 0) {
        std::fprintf(stderr, "tucctl: %s; why: %s\n", message.c_str(), why);
    } else {
        std::fprintf(stderr, "tucctl: %s\n", message.c_str());
    }
    return status;
}

int FailOutcome(int outcome, const std::string& what) {
    // An outcome tucctl does not know must still end the program with a failure status.
    int status = TUCRET_NOT_INITIALISED;
    if (outcome >= 1 && outcome <= 9) status = outcome;
    if (outcome == TUCRET_CREATE_MUTEX) status = kExitCreateMutex;
    return Fail(status, what + ": " + OutcomeWords(outcome) + " (" + OutcomeName(outcome) + ")");
}

int ParseCommandLine(int argc, char** argv, Invocation* invocation) {
    bool optionsEnd = false;
    std::string hostDir;
    bool hostDirGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const bool isOption =
            !optionsEnd && word[0] == '-' && word[1] != '\0' && !IsNumberWord(word);
        if (!isOption) {
            if (invocation->command.empty() && !optionsEnd) {
                invocation->command = word;
            } else {
                invocation->words.push_back(word);
            }
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsEnd = true;
            if (invocation->command.empty() && i + 1 < argc) invocation->command = argv[++i];
        } else if (std::strcmp(word, "--json") == 0) {
            invocation->json = true;
        } else if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            invocation->help = true;
        } else if (OptionIs(word, "--host-dir")) {
            if (!TakeValue("--host-dir", argc, argv, &i, &hostDir)) {
                return Fail(kExitUsage, "--host-dir needs a directory");
            }
            hostDirGiven = true;
        } else if (OptionIs(word, "--repeat")) {
            if (!TakeValue("--repeat", argc, argv, &i, &invocation->repeat)) {
                return Fail(kExitUsage, "--repeat needs a number");
            }
        } else if (OptionIs(word, "--interval")) {
            if (!TakeValue("--interval", argc, argv, &i, &invocation->interval)) {
                return Fail(kExitUsage, "--interval needs a number of milliseconds");
            }
        } else {
            return Fail(kExitUsage,
                        std::string("unknown option '") + word + "' (see 'tucctl --help')");
        }
    }
    if (invocation->help) return kExitOk;
    if (!invocation->repeat.empty() && invocation->command != "draw") {
        return Fail(kExitUsage, "--repeat belongs to 'tucctl draw' only");
    }
    if (!invocation->interval.empty() && invocation->command != "watch") {
        return Fail(kExitUsage, "--interval belongs to 'tucctl watch' only");
    }
    if (hostDirGiven) {
        struct stat st;
        if (hostDir.empty() || stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Fail(kExitUsage, "--host-dir '" + hostDir + "' is not a directory");
        }
        // The library reads the setting whenever it needs the host directory.
        setenv("TUCMANAGER_HOST_DIR", hostDir.c_str(), 1);
    }
    return kExitOk;
}

bool ParseNumber(const std::string& text, long long low, long long high, const char* what,
                 long long* value) {
    const char* p = text.c_str();
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    bool wellFormed = *digits != '\0';
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') wellFormed = false;
    }
    if (!wellFormed) {
        Fail(kExitUsage, std::string(what) + " must be a whole number, not '" + text + "'");
        return false;
    }
    errno = 0;
    const long long parsed = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE || parsed < low || parsed > high) {
        Fail(kExitUsage, std::string(what) + " " + text + " is out of range (" +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
        return false;
    }
    *value = parsed;
    return true;
}

bool CheckWordCount(const Invocation& invocation, std::size_t low, std::size_t high,
                    const char* usage) {
    const std::size_t count = invocation.words.size();
    if (count >= low && count <= high) return true;
    if (count > high) {
        Fail(kExitUsage, "unexpected '" + invocation.words[high] + "'; usage: " + usage);
    } else {
        Fail(kExitUsage, std::string("missing argument; usage: ") + usage);
    }
    return false;
}

bool IsPrintableText(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace tucctl
