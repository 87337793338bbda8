// account_commands.cpp - tucctl account show|get|set|unset: the settings file beside the host.
//
// The password is never printed: show tells only whether one is stored, and set reads it
// from standard input (without echo on a terminal) when it is not on the command line.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <tucmanager/tucmanager.h>
#include <tucmanager/tucmanager_c.h>

#include "commands.h"
#include "common/wipe.h"
#include "counter.h"
#include "text.h"

namespace tucctl {

// The settings file's path: the library's answer, in a buffer that any path the system can
// name fits.
std::string SettingsPath(const CTucAccount& settings) {
    char path[PATH_MAX] = {0};
    return settings.GetSettingsPath(path, sizeof path) > 0 ? std::string(path) : std::string();
}

namespace {

constexpr long long kCriticalLow = -99999999;      // the file keeps 9 characters of the
constexpr long long kCriticalHigh = 999999999;     // number, sign included
constexpr std::size_t kPasswordInputLimit = 1024;  // a longer line is refused as too long

using TextGetter = int (CTucAccount::*)(char*, int);

// A text value whole: the getters cut to the buffer, so grow it until the text fits. A value
// is never longer than the file that holds it, so this ends; only a value past the getters'
// int of bytes is shown cut.
std::string GetText(CTucAccount& settings, TextGetter getter) {
    for (std::size_t size = 256;; size *= 4) {
        if (size > static_cast<std::size_t>(INT_MAX)) size = INT_MAX;
        std::vector<char> buffer(size, '\0');
        const int copied = (settings.*getter)(buffer.data(), static_cast<int>(size));
        if (copied < static_cast<int>(size) - 1 || size == INT_MAX) return buffer.data();
    }
}

// The settings file as the subject of a failure: the host directory it lies in.
Subject HostDirSubject(const std::string& settingsPath) {
    return {Place::kHostDir, settingsPath, std::string(), std::string()};
}

// Why no settings path could be had: the library takes it from the host directory.
int NoSettingsPath() {
    const char* setting = std::getenv(TUC_SETTING_HOST_DIR);
    const bool set = setting && *setting;
    return Fail(kExitSettings,
                "cannot work out the settings file's path (" TUC_SETTING_HOST_DIR " " +
                    (set ? "'" + std::string(setting) + "'"
                         : std::string("unset: tucctl's own directory")) +
                    ")",
                {Place::kHostDir, std::string(), set ? setting : std::string(), std::string()});
}

// ---- Reading the password from standard input -------------------------------------------

struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;

// A signal while echo is off must not leave the terminal silent.
void RestoreAndRaise(int signal) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// What ReadPasswordLine gives instead of a length.
constexpr long kNoInput = -1;  // nothing could be read
constexpr long kTooLong = -2;  // the line does not fit
constexpr long kNulByte = -3;  // the line holds a NUL byte, which would end the text early

// Reads one line into `out` (`capacity` bytes), without its line break. On a terminal, echo
// is off meanwhile and a prompt goes to standard error. Returns the length, or one of the
// values above.
long ReadPasswordLine(char* out, std::size_t capacity) {
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    struct sigaction previous[4];
    const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    if (terminal) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RestoreAndRaise;
        sigemptyset(&action.sa_mask);
        for (int k = 0; k < 4; ++k) sigaction(signals[k], &action, &previous[k]);
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter key still ends the line visibly
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("password: ", stderr);
        std::fflush(stderr);
    }
    // read(2) byte by byte: no stdio buffer keeps a copy, and nothing past the line is taken.
    std::size_t length = 0;
    bool any = false, tooLong = false, nul = false;
    for (;;) {
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (c == '\0') nul = true;
        if (length + 1 < capacity) {
            out[length++] = c;
        } else {
            tooLong = true;
        }
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        for (int k = 0; k < 4; ++k) sigaction(signals[k], &previous[k], nullptr);
    }
    if (length > 0 && out[length - 1] == '\r') --length;
    out[length] = '\0';
    if (nul) return kNulByte;
    if (tooLong) return kTooLong;
    return any ? static_cast<long>(length) : kNoInput;
}

// ---- The commands ------------------------------------------------------------------------

const char kSetUsage[] = "tucctl account set id|pwd|areacode|cvalue VALUE";

// The settings file as show and get report it.
struct Settings {
    std::string path;
    bool exists = false;
    std::string id;
    bool known = false;   // whether the key lets the library tell if a password is stored
    bool stored = false;  // whether one is
    std::string areaCode;
    int critical = 0;
};

// kExitOk, or the failure printed and returned.
int ReadSettings(CTucAccount& settings, Settings* s) {
    s->path = SettingsPath(settings);
    if (s->path.empty() || settings.GetCriticalValue(s->critical) == 0) return NoSettingsPath();
    // Anything but a file there (a directory, say) holds no settings: the defaults the
    // library reports for it are not the host's.
    struct stat st;
    s->exists = stat(s->path.c_str(), &st) == 0;
    if (s->exists && !S_ISREG(st.st_mode)) {
        Subject subject = HostDirSubject(s->path);
        subject.why = s->path + (S_ISDIR(st.st_mode) ? " is a directory" : " is not a file");
        return Fail(kExitSettings, "cannot read the settings file " + s->path, subject);
    }
    s->id = GetText(settings, &CTucAccount::GetAccount);
    s->areaCode = GetText(settings, &CTucAccount::GetAreaCode);
    char password[256] = {0};
    s->stored = settings.GetPassword(password, sizeof password) == 1;
    tuc::WipeSecret(password, sizeof password);
    // Without a usable key the library cannot tell whether a password is stored.
    s->known = settings.IsSettingsKeyUsable() == 1;
    return kExitOk;
}

// A text of the settings file in JSON: null when none is stored, as the file cannot hold an
// empty one apart from none.
Json StoredText(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(TerminalToUtf8(text));
}

Json PasswordStored(const Settings& s) {
    return s.known ? Json(s.stored) : Json(nullptr);
}

const char* PasswordWords(const Settings& s) {
    if (!s.known) return "unknown: " TUC_SETTING_SETTINGS_KEY " is not 19 printable characters";
    return s.stored ? "stored" : "not stored";
}

int Show(CTucAccount& settings, const Invocation& invocation) {
    Settings s;
    if (int failed = ReadSettings(settings, &s)) return failed;
    if (invocation.json) {
        Json json;
        json["settings_file"] = TerminalToUtf8(s.path);
        json["exists"] = s.exists;
        json["id"] = StoredText(s.id);
        json["password_stored"] = PasswordStored(s);
        json["areacode"] = StoredText(s.areaCode);
        json["cvalue"] = s.critical;
        PrintLine(JsonText(json));
        return kExitOk;
    }
    auto line = [](const char* label, const std::string& value) {
        std::printf("%-16s%s\n", label, value.c_str());
    };
    line("settings file", s.path + (s.exists ? "" : " (not there yet)"));
    line("account id", s.id.empty() ? "(none)" : ForTerminal(s.id));
    line("password", PasswordWords(s));
    line("area code", s.areaCode.empty() ? "(none)" : ForTerminal(s.areaCode));
    line("critical value", std::to_string(s.critical));
    return kExitOk;
}

const char kGetUsage[] = "tucctl account get id|pwd|areacode|cvalue";

// One field alone, for scripts: the text (escaped for the terminal, empty when unset), the
// number, or for the password only whether one is stored.
int Get(CTucAccount& settings, const Invocation& invocation) {
    if (!CheckWordCount(invocation, 2, 2, kGetUsage)) return kExitUsage;
    const std::string& field = invocation.words[1];
    if (field != "id" && field != "pwd" && field != "areacode" && field != "cvalue") {
        return Fail(kExitUsage, "unknown setting '" + field + "'; usage: " + kGetUsage);
    }
    Settings s;
    if (int failed = ReadSettings(settings, &s)) return failed;
    Json value;
    std::string text;
    if (field == "pwd") {
        value = PasswordStored(s);
        text = PasswordWords(s);
    } else if (field == "cvalue") {
        value = s.critical;
        text = std::to_string(s.critical);
    } else {
        const std::string& stored = field == "id" ? s.id : s.areaCode;
        value = StoredText(stored);
        text = ForTerminal(stored);
    }
    PrintLine(invocation.json ? JsonText(Json{{field, value}}) : text);
    return kExitOk;
}

int SetPassword(CTucAccount& settings, const std::string& path, const Invocation& invocation) {
    char password[kPasswordInputLimit + 1] = {0};
    long length = 0;
    if (invocation.words.size() == 3) {
        const std::string& given = invocation.words[2];
        length = given.size() < sizeof password ? static_cast<long>(given.size()) : kTooLong;
        if (length >= 0) std::memcpy(password, given.c_str(), given.size());
    } else {
        length = ReadPasswordLine(password, sizeof password);
        if (length == kNoInput) return Fail(kExitPasswordInput, "no password on standard input");
    }
    int status = kExitOk;
    if (length == kNulByte) {
        // Stored, the text would end at the NUL: a password other than the one given.
        status = Fail(kExitUsage,
                      "the password must not hold a NUL byte (it would be cut there); nothing "
                      "stored");
    } else if (length == 0) {
        status = Fail(kExitPasswordInput, "the password is empty; nothing stored");
    } else if (length < 0 || length > TUC_PASSWORD_MAX_CHARS) {
        status = Fail(kExitUsage, "the password holds at most " +
                                      std::to_string(TUC_PASSWORD_MAX_CHARS) +
                                      " characters; nothing stored");
    } else if (!IsPrintableText(password)) {
        status = Fail(kExitUsage, "the password must not hold control characters");
    } else if (settings.SetPassword(password) == 0) {
        const std::string bound = LockBoundRanOut();
        status =
            !bound.empty()
                ? Fail(kExitLockTimeout, "gave up waiting for the settings lock after " + bound,
                       HostDirSubject(path))
                : Fail(kExitSettings,
                       "cannot store the password in " + path +
                           " (is the directory writable, and " TUC_SETTING_SETTINGS_KEY
                           ", when set, "
                           "19 printable ASCII characters?)",
                       HostDirSubject(path));
    }
    tuc::WipeSecret(password, sizeof password);
    return status;
}

// The end of a write of `key` to the settings file at `path`: the failure when `done` is 0,
// else {"<verb>": key, "settings_file": path} with --json, or `words` on a line.
int Written(int done, const Invocation& invocation, const char* verb, const std::string& key,
            const std::string& path, const std::string& words) {
    if (done == 0) {
        // The settings lock, held by another process past the bound, is --timeout's to report.
        const std::string bound = LockBoundRanOut();
        if (!bound.empty())
            return Fail(kExitLockTimeout, "gave up waiting for the settings lock after " + bound,
                        HostDirSubject(path));
        return Fail(kExitSettings, "cannot write the settings file " + path, HostDirSubject(path));
    }
    if (invocation.json) {
        Json json;
        json[verb] = key;
        json["settings_file"] = TerminalToUtf8(path);
        PrintLine(JsonText(json));
    } else {
        PrintLine(words);
    }
    return kExitOk;
}

int Set(CTucAccount& settings, const Invocation& invocation) {
    if (invocation.words.size() < 2) return Fail(kExitUsage, std::string("usage: ") + kSetUsage);
    const std::string& key = invocation.words[1];
    const bool isPassword = key == "pwd";
    if (key != "id" && key != "areacode" && key != "cvalue" && !isPassword) {
        return Fail(kExitUsage, "unknown setting '" + key + "'; usage: " + kSetUsage);
    }
    if (!CheckWordCount(invocation, isPassword ? 2 : 3, 3, kSetUsage)) return kExitUsage;
    const std::string path = SettingsPath(settings);
    if (path.empty()) return NoSettingsPath();

    int written = 0;
    if (isPassword) {
        if (int failed = SetPassword(settings, path, invocation)) return failed;
        written = 1;
    } else if (key == "cvalue") {
        long long value = 0;
        if (!ParseNumber(invocation.words[2], kCriticalLow, kCriticalHigh, "the critical value",
                         &value)) {
            return kExitUsage;
        }
        written = settings.SetCriticalValue(static_cast<int>(value));
    } else {
        const std::string& value = invocation.words[2];
        if (!IsPrintableText(value)) {
            return Fail(kExitUsage, "the " + key + " must not hold control characters");
        }
        // The settings file keeps "id=" as it keeps no id: stored, it would read back as none.
        if (value.empty()) {
            return Fail(kExitUsage, "an empty " + key +
                                        " would read back as none; nothing stored (remove it "
                                        "with 'tucctl account unset " +
                                        key + "')");
        }
        written =
            key == "id" ? settings.SetAccount(value.c_str()) : settings.SetAreaCode(value.c_str());
    }
    return Written(written, invocation, "set", key, path,
                   key + (isPassword ? " stored (enciphered) in " : " set in ") + path);
}

const char kUnsetUsage[] = "tucctl account unset id|pwd|areacode|cvalue";

// Removes a key from the settings file: the id, the area code and the password then read as
// none, the critical value as its default. Done also when it was not stored.
int Unset(const Invocation& invocation) {
    if (!CheckWordCount(invocation, 2, 2, kUnsetUsage)) return kExitUsage;
    const std::string& key = invocation.words[1];
    if (key != "id" && key != "areacode" && key != "cvalue" && key != "pwd") {
        return Fail(kExitUsage, "unknown setting '" + key + "'; usage: " + kUnsetUsage);
    }
    // The C interface has the removals that the class has not (the password, the value).
    tuc_account* settings = nullptr;
    if (tuc_account_open(&settings) == 0) return NoSettingsPath();
    char path[TUC_PATH_MAX_BYTES] = {0};
    tuc_account_settings_path(settings, path, sizeof path);
    int removed = 0;
    if (key == "id") removed = tuc_account_set_id(settings, nullptr);
    if (key == "areacode") removed = tuc_account_set_area_code(settings, nullptr);
    if (key == "pwd") removed = tuc_account_remove_password(settings);
    if (key == "cvalue") removed = tuc_account_remove_critical_value(settings);
    tuc_account_close(settings);
    return Written(removed, invocation, "unset", key, path, key + " removed from " + path);
}

}  // namespace

int ReadCriticalValue(int* value) {
    CTucAccount settings;
    Settings s;
    if (int failed = ReadSettings(settings, &s)) return failed;
    *value = s.critical;
    return kExitOk;
}

int RunAccount(const Invocation& invocation) {
    if (invocation.words.empty()) {
        return Fail(kExitUsage, "missing argument; usage: tucctl account show|get|set|unset ...");
    }
    CTucAccount settings;
    const std::string& what = invocation.words[0];
    if (what == "show") {
        if (!CheckWordCount(invocation, 1, 1, "tucctl account show [--json]")) return kExitUsage;
        return Show(settings, invocation);
    }
    if (what == "set") return Set(settings, invocation);
    if (what == "get") return Get(settings, invocation);
    if (what == "unset") return Unset(invocation);
    return Fail(kExitUsage,
                "unknown account command '" + what + "'; usage: tucctl account show|get|set|unset");
}

}  // namespace tucctl
