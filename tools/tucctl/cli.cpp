// cli.cpp - exit statuses, outcome names, the command line and argument checks of tucctl.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <tucmanager/TucDefs.h>
#include <tucmanager/tuc_error.h>
#include <tucmanager/tucmanager_c.h>

namespace tucctl {

namespace {

// The message for an option given without its value.
struct ValueNeed {
    const char* option;
    const char* words;
};

const ValueNeed kValueNeeds[] = {
    {"--host-dir", "--host-dir needs a directory"},
    {"--timeout", "--timeout needs a number of seconds"},
    {"--repeat", "--repeat needs a number"},
    {"--interval", "--interval needs a number of milliseconds"},
    {"--textfile", "--textfile needs a directory"},
};

// A word that CLI11 would take for an option: '-' and more, but not '-' and a digit, which is a
// number ("draw -5").
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// "--name" of "--name=VALUE".
std::string OptionName(const std::string& word) {
    return word.substr(0, word.find('='));
}

// The message for a word that no command takes: an option of another command, an unknown
// option, or a word where a command was expected.
int RefuseExtra(const CLI::App& app, const std::string& word, const std::string& command) {
    if (LooksLikeOption(word)) {
        const std::string name = OptionName(word);
        for (const CLI::App* sub : app.get_subcommands({})) {
            if (sub->get_name() != command && sub->get_option_no_throw(name) != nullptr) {
                return Fail(kExitUsage, name + " belongs to 'tucctl " + sub->get_name() + "' only");
            }
        }
        return Fail(kExitUsage, "unknown option '" + word + "' (see 'tucctl --help')");
    }
    return Fail(kExitUsage, "unknown command '" + word + "' (see 'tucctl --help')");
}

}  // namespace

// The library's own names and words for its results.
const char* OutcomeName(int outcome) {
    const char* name = tuc_result_name(outcome);
    return name ? name : "an unknown TUCRET_TYPE value";
}

const char* OutcomeWords(int outcome) {
    return tuc_result_text(outcome);
}

namespace {

// What tucctl finds at a directory now: the hint is chosen from this, never from the words
// of the system's reason.
enum class Found { kUsable, kMissing, kNotDirectory, kRefused };

Found Inspect(const std::string& dir, const std::string& file) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return Found::kMissing;
        return errno == ENOTDIR ? Found::kNotDirectory : Found::kRefused;
    }
    if (!S_ISDIR(st.st_mode)) return Found::kNotDirectory;
    if (access(dir.c_str(), W_OK | X_OK) != 0) return Found::kRefused;
    if (!file.empty() && access(file.c_str(), F_OK) == 0 &&
        access(file.c_str(), R_OK | W_OK) != 0) {
        return Found::kRefused;
    }
    return Found::kUsable;
}

std::string DirectoryOf(const Subject& subject) {
    if (!subject.dir.empty()) return subject.dir;
    const std::size_t slash = subject.file.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : subject.file.substr(0, slash);
}

const char kGroupHint[] =
    "the store is shared by a group: ask to be made a member of it (tucmanager where the "
    "package is installed, or the one " TUC_SETTING_SHARE_GROUP " names), then log in again";

// The share group as the library takes it: the setting, else the build's default; its
// group id in `gid` when it names a group (a name or a number), false otherwise.
bool ShareGroup(std::string* name, gid_t* gid) {
    const char* setting = std::getenv(TUC_SETTING_SHARE_GROUP);
    *name = setting ? setting : TUCCTL_DEFAULT_SHARE_GROUP;
    if (name->empty()) return false;
    const struct group* entry = getgrnam(name->c_str());
    char* end = nullptr;
    const unsigned long number = std::strtoul(name->c_str(), &end, 10);
    if (!entry && end && *end == '\0' && (*name)[0] != '-')
        entry = getgrgid(static_cast<gid_t>(number));
    if (!entry) return false;
    *gid = entry->gr_gid;
    *name = entry->gr_name;
    return true;
}

// Whether this process has the group `gid` (as its own group or one of its others).
bool HasGroup(gid_t gid) {
    if (getegid() == gid) return true;
    gid_t groups[1024];
    const int count = getgroups(1024, groups);
    for (int k = 0; k < count; ++k)
        if (groups[k] == gid) return true;
    return false;
}

// Whether this user is listed as a member of the group `name` (which the login gives its
// processes), whatever the groups of this process are.
bool ListedInGroup(const std::string& name) {
    const struct passwd* user = getpwuid(geteuid());
    const struct group* entry = getgrnam(name.c_str());
    if (!user || !entry) return false;
    if (user->pw_gid == entry->gr_gid) return true;
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) == 0) return true;
    return false;
}

// The first of the store's directory `dir` and the regular files in it that is not shared
// with the group `gid` as the library shares what it makes (the group's, which may read and
// write it, and search the directory); empty when all are.
std::string FirstUnshared(const std::string& dir, gid_t gid) {
    struct stat st;
    constexpr mode_t kDirectoryAccess = S_IRGRP | S_IWGRP | S_IXGRP;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    if (st.st_gid != gid || (st.st_mode & kDirectoryAccess) != kDirectoryAccess) return dir;
    DIR* entries = opendir(dir.c_str());
    if (!entries) return std::string();
    std::string found;
    while (const struct dirent* entry = readdir(entries)) {
        const std::string path = dir + "/" + entry->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_gid != gid || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))) {
            found = path;
            break;
        }
    }
    closedir(entries);
    return found;
}

// What to do about a store's directory `dir` whose files are not all shared with the share
// group (made before the store was shared with it, by hand or by a program run before the
// package was installed), or about a member of the group whose login does not give it yet;
// empty when neither is the case.
std::string ShareGroupHint(const std::string& dir) {
    std::string group;
    gid_t gid = 0;
    if (!ShareGroup(&group, &gid)) return std::string();
    const bool member = HasGroup(gid);
    const std::string unshared = FirstUnshared(dir, gid);
    if (!unshared.empty() && (geteuid() == 0 || member)) {
        const std::string step = "chgrp -hR " + group + " " + dir + " && chmod -R g+rwX,o-rwx " +
                                 dir + " && chmod g+s " + dir;
        return unshared + " is not the group " + group +
               "'s: the store was made before it was shared with the group; " +
               (geteuid() == 0 ? "hand" : "have root hand") +
               " it to the group, with no host running: " + step +
               " (where the tucmanager package is installed, 'dpkg-reconfigure libtucmanager1' "
               "does so)";
    }
    if (!member && ListedInGroup(group))
        return "this user was made a member of the group " + group +
               " after this login began: log in again (or start a new session, 'newgrp " + group +
               "')";
    return std::string();
}

// What an operator can do about the subject's directory, or empty when it looks usable.
std::string HintFor(const Subject& subject) {
    const std::string dir = DirectoryOf(subject);
    if (subject.place == Place::kNone || dir.empty()) return std::string();
    // A store that the share group cannot use whole is refused to root and to the members
    // alike, whatever each of them may open.
    if (subject.place == Place::kStore) {
        const std::string shared = ShareGroupHint(dir);
        if (!shared.empty()) return shared;
    }
    // A path through a file needs no hint: the reason says so, and no package mends it.
    const Found found = Inspect(dir, subject.file);
    if (found == Found::kUsable || found == Found::kNotDirectory) return std::string();
    const bool missing = found == Found::kMissing;
    switch (subject.place) {
        case Place::kStore:
            if (!missing) {
                // A member is told nothing it is already.
                std::string group;
                gid_t gid = 0;
                return ShareGroup(&group, &gid) && HasGroup(gid) ? std::string() : kGroupHint;
            }
            return "the store's directory " + dir +
                   " is missing: install the tucmanager package, or set " TUC_SETTING_SYSTEM_DIR
                   " "
                   "to the store's directory";
        case Place::kHostDir:
            if (!missing) {
                return "this user may not write in the host directory " + dir +
                       ": run as a user who may, or give another with --host-dir DIR";
            }
            return "the host directory " + dir +
                   " is missing: make it, or give the host's directory with --host-dir DIR "
                   "(" TUC_SETTING_HOST_DIR ")";
        case Place::kNone:
            break;
    }
    return std::string();
}

}  // namespace

int Fail(int status, const std::string& message, const Subject& subject) {
    std::fflush(stdout);
    const bool fromLibrary =
        status != kExitUsage && status != kExitPasswordInput && status != kExitOutput;
    std::string why;
    if (fromLibrary && !subject.why.empty()) {
        why = subject.why;
    } else if (fromLibrary) {
        // The library answers the whole length: a result that did not fit asks for a larger
        // buffer (an older library answers what it wrote, which always fits).
        int length = 0;
        for (std::size_t size = 1024;; size = static_cast<std::size_t>(length) + 1) {
            why.assign(size, '\0');
            length = tuc_last_error(&why[0], static_cast<int>(size));
            if (length < static_cast<int>(size)) break;
        }
        why.resize(length > 0 ? std::strlen(why.c_str()) : 0);
    }
    if (!why.empty()) {
        const std::string hint = HintFor(subject);
        std::fprintf(stderr, "tucctl: %s; why: %s%s%s\n", message.c_str(), why.c_str(),
                     hint.empty() ? "" : "; hint: ", hint.c_str());
    } else {
        std::fprintf(stderr, "tucctl: %s\n", message.c_str());
    }
    return status;
}

int FailOutcome(int outcome, const std::string& what, const Subject& subject) {
    // An outcome tucctl does not know must still end the program with a failure status.
    int status = TUCRET_NOT_INITIALISED;
    if (outcome >= 1 && outcome <= 9) status = outcome;
    if (outcome == TUCRET_CREATE_MUTEX) status = kExitCreateMutex;
    return Fail(status, what + ": " + OutcomeWords(outcome) + " (" + OutcomeName(outcome) + ")",
                subject);
}

const char* const kCommandNames[] = {"status",  "grant",   "draw",   "reset",   "strategy",
                                     "watch",   "parse",   "backup", "restore", "paths",
                                     "metrics", "account", "help"};
const std::size_t kCommandCount = sizeof kCommandNames / sizeof kCommandNames[0];

int ParseCommandLine(int argc, char** argv, Invocation* invocation) {
    CLI::App app("tucctl", "tucctl");
    // The help texts are tucctl's own (main.cpp); words that no command takes are refused below
    // with tucctl's messages. Global options stand anywhere, also after the command.
    app.set_help_flag();
    app.allow_extras();
    app.fallthrough();
    // One command at most, so that a command's words are never taken for another command.
    app.require_subcommand(0, 1);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--json", invocation->json);
    app.add_flag("-h,--help", invocation->help);
    app.add_flag("--version", invocation->version);
    std::string hostDir, timeout;
    const CLI::Option* hostDirOption = app.add_option("--host-dir", hostDir);
    const CLI::Option* timeoutOption = app.add_option("--timeout", timeout);
    const CLI::Option* repeatOption = nullptr;
    const CLI::Option* intervalOption = nullptr;
    const CLI::Option* textfileOption = nullptr;
    // The commands take no positional option: CLI11 would read a word in brackets given to one
    // as a list ("[a,b]" two words, "[x]" the word x, "[]" none) and change a text that is
    // stored. Their words are what CLI11 leaves (below), each as it stands; each command checks
    // them, knowing how many it takes and of what kind.
    for (std::size_t k = 0; k < kCommandCount; ++k) {
        CLI::App* command = app.add_subcommand(kCommandNames[k]);
        const std::string name = kCommandNames[k];
        if (name == "draw") repeatOption = command->add_option("--repeat", invocation->repeat);
        if (name == "watch")
            intervalOption = command->add_option("--interval", invocation->interval);
        if (name == "metrics")
            textfileOption = command->add_option("--textfile", invocation->textfile);
    }
    // CLI11 is given the words before "--"; every word after it is the command's, whatever it
    // looks like.
    int optionWords = 1;
    while (optionWords < argc && std::strcmp(argv[optionWords], "--") != 0) ++optionWords;
    std::vector<std::string> afterMark(argv + std::min(optionWords + 1, argc), argv + argc);
    try {
        app.parse(optionWords, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string what = e.what();
        for (const ValueNeed& need : kValueNeeds) {
            if (what.rfind(std::string(need.option) + ":", 0) == 0) {
                return Fail(kExitUsage, need.words);
            }
        }
        return Fail(kExitUsage, what + " (see 'tucctl --help')");
    } catch (const CLI::ParseError& e) {
        return Fail(kExitUsage, std::string(e.what()) + " (see 'tucctl --help')");
    }
    const std::vector<CLI::App*> given = app.get_subcommands();
    if (!given.empty()) invocation->command = given.front()->get_name();
    std::vector<std::string> extras = app.remaining(true);
    // Before any command, the first other word stands where the command belongs.
    if (invocation->command.empty()) {
        std::vector<std::string>& first = extras.empty() ? afterMark : extras;
        if (!first.empty() && (&first == &afterMark || first.front()[0] != '-')) {
            invocation->command = first.front();
            first.erase(first.begin());
        }
    }
    for (const std::string& word : extras) {
        if (LooksLikeOption(word)) return RefuseExtra(app, word, invocation->command);
    }
    invocation->words.insert(invocation->words.end(), extras.begin(), extras.end());
    invocation->words.insert(invocation->words.end(), afterMark.begin(), afterMark.end());
    invocation->hasRepeat = repeatOption && repeatOption->count() > 0;
    invocation->hasInterval = intervalOption && intervalOption->count() > 0;
    invocation->hasTextfile = textfileOption && textfileOption->count() > 0;
    if (invocation->help || invocation->version) return kExitOk;
    if (timeoutOption->count() > 0 &&
        !ParseSeconds(timeout, kMaxTimeoutSeconds, "--timeout", &invocation->timeoutMs)) {
        return kExitUsage;
    }
    if (hostDirOption->count() > 0) {
        struct stat st;
        if (hostDir.empty() || stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Fail(kExitUsage, "--host-dir '" + hostDir + "' is not a directory");
        }
        // The library reads the setting whenever it needs the host directory.
        setenv(TUC_SETTING_HOST_DIR, hostDir.c_str(), 1);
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

bool ParseSeconds(const std::string& text, long long highSeconds, const char* what,
                  long long* milliseconds) {
    // Digits, then at most one point and more digits: "5", "1.5", ".25", "2.".
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction =
        point == std::string::npos ? std::string() : text.substr(point + 1);
    auto digitsOnly = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction)) {
        Fail(kExitUsage, std::string(what) + " must be a number of seconds, not '" + text + "'");
        return false;
    }
    // Leading zeros tell nothing of the size; more digits than the bound has is out of range.
    const std::size_t firstDigit = whole.find_first_not_of('0');
    const std::string significant =
        firstDigit == std::string::npos ? std::string() : whole.substr(firstDigit);
    long long ms = -1;
    if (significant.size() <= std::to_string(highSeconds).size()) {
        ms = (significant.empty() ? 0 : std::stoll(significant)) * 1000;
        const std::string thousandths = (fraction + "000").substr(0, 3);
        ms += std::stoll(thousandths);
        // A fraction finer than a millisecond is rounded up, never down to "only try".
        if (fraction.find_first_not_of('0', 3) != std::string::npos) ++ms;
    }
    if (ms < 0 || ms > highSeconds * 1000) {
        Fail(kExitUsage, std::string(what) + " " + text + " is out of range (0 to " +
                             std::to_string(highSeconds) + ")");
        return false;
    }
    *milliseconds = ms;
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
