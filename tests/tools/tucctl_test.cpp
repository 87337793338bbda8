// tucctl_test.cpp - tucctl run as a real process: its output, its JSON, its exit statuses,
// that refused command lines change nothing, and several processes drawing at once.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"
#include "tools/tucctl_process.h"
#include "tucmanager_c.h"

namespace {

using tuc_test::Environment;
using tuc_test::FileExists;
using JsonValue = nlohmann::ordered_json;
using tuc_test::ReadFileBytes;
using tuc_test::RunTucctl;
using tuc_test::TucctlProcess;
using tuc_test::TucctlResult;
using Words = std::vector<std::string>;

// `text` read as one JSON value; a discarded value (neither object nor anything else) when it
// is not well-formed JSON.
JsonValue ReadJson(const std::string& text) {
    // The false turns exceptions off, so malformed output fails the caller's is_object check
    // instead of throwing out of the test.
    return JsonValue::parse(text, nullptr, false);
}

// The keys of an object, in the order they were written.
std::vector<std::string> Keys(const JsonValue& object) {
    std::vector<std::string> keys;
    // ordered_json iterates in the order the text had. The plain json type would sort the keys and
    // hide a changed order.
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// A host that draws 1 at a time under the lock, having signalled args[0] once it maps the
// record, until the gate args[1] opens; exits 0 then, or dies of what kills it on the way.
TUC_CHILD(tucctl_drawing_host) {
    CTucManagerEx host;
    if (host.init() != TUCRET_OK) return 2;
    tuc_test::Signal::Notify(args.at(0));
    struct pollfd stop = {std::atoi(args.at(1).c_str()), POLLIN, 0};
    // The gate is looked at on draw 0 and then on each thousandth draw, without waiting, so that
    // nearly all the time goes into drawing. At least one draw is made even when the gate is open
    // from the start.
    for (long draws = 0;; ++draws) {
        host.Lock();
        host.DecreaseValue(1);
        host.Unlock();
        if (draws % 1000 == 0 && poll(&stop, 1, 0) == 1) break;
    }
    host.fini();
    return 0;
}

// Runs each test against directories of its own, made by IsolatedDirs. The helpers stack: Json
// adds its option and calls Ok, Ok checks for a clean success and calls Run, and Run adds env_ to
// the caller's settings. env_ stays empty until UseFreshStore fills it, and until then a command
// works with the store that StorePath names.
class TucctlTest : public tuc_test::IsolatedDirs {
protected:
    TucctlResult Run(const Words& args, const std::string& input = "",
                     const Environment& env = {}) {
        Environment all = env_;
        // The caller's settings go last. The child applies the list in order and overwrites, so
        // they win over env_ for the same name.
        all.insert(all.end(), env.begin(), env.end());
        return RunTucctl(args, input, all);
    }

    // Runs a command that must succeed; its standard output.
    std::string Ok(const Words& args) {
        const TucctlResult r = Run(args);
        // A success must also be silent on standard error. Both checks let the test go on, so a
        // caller still gets the output for its own messages.
        EXPECT_EQ(0, r.status) << Describe(args) << ": " << r.err;
        EXPECT_EQ("", r.err) << Describe(args);
        return r.out;
    }

    // Runs a command with --json that must succeed; its output read as one JSON object.
    JsonValue Json(Words args) {
        args.insert(args.begin(), "--json");  // before any "--"
        const std::string out = Ok(args);
        const JsonValue value = ReadJson(out);
        EXPECT_TRUE(value.is_object()) << out;
        EXPECT_EQ('\n', out.empty() ? '\0' : out.back()) << "one line of JSON";
        return value;
    }

    // Each step goes through Ok, so a failing step is reported with its own command line and not
    // as a later mismatch.
    void RunAll(const std::vector<Words>& steps) {
        for (const Words& step : steps) Ok(step);
    }

    // Points the following runs at a store and named objects of their own, for one case of
    // a table.
    void UseFreshStore() {
        // The counter gives case1, case2 and so on, so nothing is left over from the case before.
        // Just the host directory is made here; the ones for the store and the objects do not
        // exist yet, which the case of a backup without a store relies on.
        const std::string dir = root_ + "/case" + std::to_string(++cases_);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir + "/host").c_str(), 0700));
        env_ = {{"TUCMANAGER_SYSTEM_DIR", dir + "/system"},
                {"TUCMANAGER_OBJECT_DIR", dir + "/objects"},
                {"TUCMANAGER_HOST_DIR", dir + "/host"}};
        // StorePath still names the test's first store after this, so a test that calls
        // UseFreshStore must read and damage the file through storePath_.
        storePath_ = dir + "/system/wevtucinfo.dat";
        caseHostDir_ = dir + "/host";
    }

    // Each word is quoted so that an empty one, or one with a blank in it, can be seen in a
    // failure message.
    static std::string Describe(const Words& args) {
        std::string text = "tucctl";
        for (const auto& a : args) text += " '" + a + "'";
        return text;
    }

    // Holds the form that errors share: the program's name in front, one line, the expected words
    // somewhere in it, and nothing on standard output.
    static void ExpectOneLineError(const TucctlResult& r, const std::string& words,
                                   const std::string& context) {
        EXPECT_EQ(0u, r.err.rfind("tucctl: ", 0)) << context << ": " << r.err;
        // The first line break must be the last byte. For an empty text both sides are npos and
        // this passes; the check of the prefix above is what catches that.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << context << ": one line: " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(words)) << context << ": " << r.err;
        EXPECT_EQ("", r.out) << context;
    }

    Environment env_;
    std::string storePath_ = StorePath();
    std::string caseHostDir_ = hostDir_;
    int cases_ = 0;
};

// The key is looked for first because operator[] on a const object must not be given a missing
// one. A missing or wrongly typed field fails here and gives -1, so the caller's comparison goes
// on without an exception. A double holds each 32-bit value exactly.
double Number(const JsonValue& object, const char* key) {
    const bool ok = object.contains(key) && object[key].is_number();
    EXPECT_TRUE(ok) << key;
    return ok ? object[key].get<double>() : -1;
}

// The empty text returned for a missing field cannot pass for a field that is really empty, since
// the check above it has already failed the test.
std::string Text(const JsonValue& object, const char* key) {
    const bool ok = object.contains(key) && object[key].is_string();
    EXPECT_TRUE(ok) << key;
    return ok ? object[key].get<std::string>() : std::string();
}

bool Bool(const JsonValue& object, const char* key) {
    const bool ok = object.contains(key) && object[key].is_boolean();
    EXPECT_TRUE(ok) << key;
    return ok && object[key].get<bool>();
}

// True just when the key is there and holds null. A field that was left out gives false, so the
// tests insist that an unreported value is written as null.
bool IsNull(const JsonValue& object, const char* key) {
    return object.contains(key) && object[key].is_null();
}

// The order matters: whole lists are compared, so a key that is added, dropped or moved fails each
// test that reads a status.
const Words kStatusKeys = {"state",        "state_value",        "center_value", "center_id",
                           "center_set",   "center_set_local",   "remaining",    "period_cost",
                           "period_start", "period_start_local", "last_draw",    "last_draw_local",
                           "strategy"};

// Writes `state` over the record's counting state, as a damaged store file would hold it.
// Only while no process has the store mapped: tucctl maps it for one command at a time.
void WriteState(const std::string& storePath, std::int32_t state) {
    // Opened without creating or truncating, so a wrong path fails and the rest of the record
    // stays as it was.
    const int fd = open(storePath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << storePath;
    // The position comes from the structure itself and so follows its layout.
    const off_t at = static_cast<off_t>(offsetof(TUC_INFO, nState));
    EXPECT_EQ(static_cast<ssize_t>(sizeof state), pwrite(fd, &state, sizeof state, at));
    close(fd);
}

// "grant 500 7; draw 30" as the commands' words.
std::vector<Words> Steps(const std::string& commands) {
    std::vector<Words> steps;
    Words step;
    std::string word;
    // The added semicolon ends the last command, which then needs no handling after the loop.
    for (char ch : commands + ";") {
        if (ch != ' ' && ch != ';') {
            word += ch;
            continue;
        }
        if (!word.empty()) step.push_back(word);
        word.clear();
        // An empty step is dropped, so "" gives no commands at all. Words with blanks in them, or
        // empty ones, cannot be written this way; tests that need them give word lists.
        if (ch == ';' && !step.empty()) steps.push_back(std::move(step));
        if (ch == ';') step.clear();
    }
    return steps;
}

// Moves on by one byte after a match, so overlapping matches count: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// ---- status ----------------------------------------------------------------------------

TEST_F(TucctlTest, StatusFollowsTheRecordThroughItsStates) {
    // Both markers lie far outside the 32-bit range of the values in the table. A damaged state of
    // -1 can therefore not be taken for "no damage".
    constexpr long long kNull = LLONG_MIN;    // a field the library does not report
    constexpr long long kIntact = LLONG_MIN;  // no state written over the record's
    struct Fields {
        long long center, id, remaining, cost;
    };
    struct Case {
        const char* name;
        const char* steps;  // tucctl commands, ';' between them
        long long damage;   // a state written into the store after the steps, or kIntact
        const char* state;  // as the plain form names it
        int stateValue;
        Fields expected;
    };
    // A draw lowers what remains and raises the cost: 500 - 30 - 20 leaves 450 at a cost of 50.
    // Reset ends the period and keeps the 470 that remained, but the next draw starts again from
    // the center value, so 10 more leave 490 and not 460. After a new grant of 800 the same draw
    // leaves 790.
    const Case cases[] = {
        {"new store", "status", kIntact, "new", 0, {kNull, kNull, kNull, kNull}},
        {"granted", "grant 500 7", kIntact, "new", 0, {500, 7, 500, kNull}},
        {"counting", "grant 500 7; draw 30; draw 20", kIntact, "counting", 1, {500, 7, 450, 50}},
        {"reset", "grant 500 7; draw 30; reset", kIntact, "reset", 2, {500, 7, 470, kNull}},
        {"reset before any grant", "reset", kIntact, "reset", 2, {kNull, kNull, kNull, kNull}},
        {"next period after reset",
         "grant 500 7; draw 30; reset; draw 10",
         kIntact,
         "counting",
         1,
         {500, 7, 490, 10}},
        {"new grant after reset",
         "grant 500 7; draw 30; reset; grant 800 8; draw 10",
         kIntact,
         "counting",
         1,
         {800, 8, 790, 10}},
        {"damaged while counting",
         "grant 500 7; draw 30",
         7,
         "unknown (7)",
         7,
         {500, 7, 470, kNull}},
        {"damaged, negative", "status", -1, "unknown (-1)", -1, {kNull, kNull, kNull, kNull}},
        // A host may draw before any grant: the period is open, but the library reports its
        // cost only with a grant.
        {"counting without a grant", "status", 1, "counting", 1, {kNull, kNull, kNull, kNull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFreshStore();
        RunAll(Steps(c.steps));
        // Comes after the last step, since a later command could write over the damaged state.
        if (c.damage != kIntact) WriteState(storePath_, static_cast<std::int32_t>(c.damage));
        const Fields& e = c.expected;

        const JsonValue status = Json({"status"});
        EXPECT_EQ(kStatusKeys, Keys(status));
        const std::string state = c.state;
        // JSON gives the bare word and keeps the number in state_value, so "unknown (7)" is cut at
        // the blank to "unknown". A name without a blank is compared whole.
        EXPECT_EQ(state.substr(0, state.find(' ')), Text(status, "state"));
        EXPECT_EQ(c.stateValue, Number(status, "state_value"));
        // One check for both outcomes: the marker asks for an explicit null, and anything else for
        // that very number.
        auto check = [&status](const char* key, long long expected) {
            if (expected == kNull) {
                EXPECT_TRUE(IsNull(status, key)) << key;
            } else {
                EXPECT_EQ(expected, Number(status, key)) << key;
            }
        };
        check("center_value", e.center);
        check("center_id", e.id);
        check("remaining", e.remaining);
        check("period_cost", e.cost);
        // Time stamps come with the grant and with the counted period.
        const std::pair<const char*, bool> stamps[] = {{"center_set", e.center != kNull},
                                                       {"period_start", e.cost != kNull},
                                                       {"last_draw", e.cost != kNull}};
        for (const auto& stamp : stamps) {
            const std::string local = std::string(stamp.first) + "_local";
            if (stamp.second) {
                EXPECT_GT(Number(status, stamp.first), 0) << stamp.first;
                // Ten characters of date, eight of time, five of zone and two blanks make 25.
                EXPECT_EQ(25u, Text(status, local.c_str()).size()) << "YYYY-MM-DD HH:MM:SS +ZZZZ";
            } else {
                EXPECT_TRUE(IsNull(status, stamp.first)) << stamp.first;
                EXPECT_TRUE(IsNull(status, local.c_str())) << local;
            }
        }

        // The plain form says the same in words, '-' for what is not reported.
        const std::string text = Ok({"status"});
        // Gives the form of the plain output, so that the expected lines come from the same table
        // as the JSON checks.
        auto shown = [](long long value) {
            return value == kNull ? std::string("-") : std::to_string(value);
        };
        EXPECT_EQ(0u, text.rfind("state         " + state + ": ", 0)) << text;
        for (const std::string& line :
             {"center value  " + shown(e.center), "center id     " + shown(e.id),
              "remaining     " + shown(e.remaining), "period cost   " + shown(e.cost)}) {
            // The line breaks on both sides make this a whole line; without them an expected 45
            // would be found in 450.
            EXPECT_NE(std::string::npos, text.find("\n" + line + "\n")) << line << " in:\n" << text;
        }
        // Compares two truths, so a dash where there is a grant fails just as a date without one
        // does.
        EXPECT_EQ(e.center == kNull, text.find("\ngranted       -\n") != std::string::npos) << text;
    }
}

TEST_F(TucctlTest, StatusTimesAreLocalDates) {
    RunAll({{"grant", "100", "1"}, {"draw", "1"}});
    // The grant's time, the period's start and the last draw.
    const TucctlResult r = Run({"status"}, "", {{"TZ", "UTC0"}});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(3u, Count(r.out, " +0000\n")) << r.out;
    // In a POSIX TZ value the sign counts westward, so XYZ-5 lies five hours east of UTC and
    // prints as +0500. This shows that the dates follow the setting and are not fixed to UTC.
    const TucctlResult shifted = Run({"status"}, "", {{"TZ", "XYZ-5"}});
    EXPECT_EQ(3u, Count(shifted.out, " +0500\n")) << shifted.out;
}

// ---- grant, draw, reset, strategy ------------------------------------------------------

TEST_F(TucctlTest, GrantSaysWhetherItWasRecorded) {
    struct Case {
        const char* name;
        const char* steps;  // tucctl commands, ';' between them
        const char* value;
        const char* id;
        bool recorded;
        const char* words;
    };
    // The id decides whether a grant is new. After "grant 100 1; draw 5; reset" 95 remains, and
    // granting 95 with id 1 is still a repeat although the value fits. The same steps with id 2
    // are recorded.
    const Case cases[] = {
        {"first grant", "", "100", "1", true, "grant recorded: center value 100, id 1"},
        // A new store holds id 0, so a grant with id 0 is a repeat.
        {"id 0 on a new store", "", "100", "0", false, "id 0 is the id a new store holds"},
        {"id 0 once another is recorded", "grant 100 1", "200", "0", true, "grant recorded"},
        // Value and remaining value as a recorded grant would leave them: only the id tells.
        {"repeated id and value", "grant 100 1", "100", "1", false,
         "id 1 is the id of the recorded grant (center value 100)"},
        {"repeated id while counting", "grant 100 1; draw 5", "300", "1", false, "grant ignored"},
        {"repeated id after reset, value equal to the remaining", "grant 100 1; draw 5; reset",
         "95", "1", false, "grant ignored"},
        {"new id between periods", "grant 100 1; draw 5; reset", "300", "2", true,
         "grant recorded"},
    };
    for (const Case& c : cases) {
        // The two forms need a store each: the first grant changes the record, and a second one
        // with the same id would be a repeat.
        for (bool json : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (json ? " (json)" : " (text)"));
            UseFreshStore();
            RunAll(Steps(c.steps));
            Ok({"status"});  // the store exists before the grant
            const Words grant = {"grant", c.value, c.id};
            // Read just before the grant, so that an ignored one can be held to leaving each byte
            // alone.
            const auto bytes = ReadFileBytes(storePath_);
            if (json) {
                const JsonValue result = Json(grant);
                EXPECT_EQ((Words{"recorded", "value", "id", "remaining"}), Keys(result));
                EXPECT_EQ(c.recorded, Bool(result, "recorded"));
            } else {
                const std::string out = Ok(grant);
                EXPECT_NE(std::string::npos, out.find(c.words)) << out;
                // Looks at the start of the line, since the words of the case may stand anywhere
                // in it.
                EXPECT_EQ(0u, out.rfind(c.recorded ? "grant recorded" : "grant ignored", 0)) << out;
            }
            const JsonValue after = Json({"status"});
            if (c.recorded) {
                // Asks a second process, so what counts is what reached the store and not what the
                // grant said of itself.
                EXPECT_EQ(std::atof(c.value), Number(after, "center_value"));
                EXPECT_EQ(std::atof(c.id), Number(after, "center_id"));
            } else {
                EXPECT_EQ(bytes, ReadFileBytes(storePath_)) << "an ignored grant changes nothing";
            }
        }
    }
}

TEST_F(TucctlTest, LibraryOutcomesAreExitStatusesNamedOnStandardError) {
    struct Case {
        const char* name;
        std::vector<Words> steps;
        Words command;
        int status;
        const char* outcome;
    };
    // Each outcome has an exit status of its own, and its name stands in the message. The first
    // case runs status beforehand so that there is a store to compare; the backup case has no
    // steps because its point is that no store exists.
    const Case cases[] = {
        {"draw without a grant", {{"status"}}, {"draw", "5"}, 6, "(TUCRET_NO_CENTER)"},
        {"new grant while counting",
         {{"grant", "100", "1"}, {"draw", "1"}},
         {"grant", "200", "2"},
         4,
         "(TUCRET_COUNTING)"},
        {"backup with no store yet", {}, {"backup"}, 8, "(TUCRET_BACKUP_FAILED)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFreshStore();
        RunAll(c.steps);
        // Taken after the steps, so the comparison covers the refused command alone.
        const auto before = ReadFileBytes(storePath_);
        const TucctlResult r = Run(c.command);
        EXPECT_EQ(c.status, r.status);
        ExpectOneLineError(r, c.outcome, c.name);
        EXPECT_EQ(before, ReadFileBytes(storePath_)) << "a refused command changes nothing";
    }
}

TEST_F(TucctlTest, StoreThatCannotBeOpenedGivesTheInitOutcome) {
    // A plain file in the place of a parent directory fails for root as well, where missing
    // permissions would not stop the command.
    const std::string file = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(file, {'x'}));
    struct Case {
        const char* setting;
        std::string value;
        int status;
        const char* outcome;
        std::string why;   // the library's own account, after tucctl's message
        std::string hint;  // what tucctl adds for a common reason, or empty
    };
    // The two failures of the store's directory differ just in the reason, and the hint depends on
    // it: a missing parent has a common cause worth naming, a parent that is a file has not.
    const Case cases[] = {
        {"TUCMANAGER_SYSTEM_DIR", file + "/system", 1, "(TUCRET_OPEN_FILE)",
         "; why: making the directory " + file + "/system: Not a directory", ""},
        {"TUCMANAGER_SYSTEM_DIR", root_ + "/missing/system", 1, "(TUCRET_OPEN_FILE)",
         "; why: making the directory " + root_ + "/missing/system: No such file or directory",
         "; hint: the store's directory " + root_ +
             "/missing/system is missing: install the tucmanager package, or set "
             "TUCMANAGER_SYSTEM_DIR"},
        // Without its object directory the mutex cannot be made, so nothing may count.
        {"TUCMANAGER_OBJECT_DIR", file + "/objects", 13, "(TUCRET_CREATE_MUTEX)",
         "; why: making the directory " + file + "/objects: Not a directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Each case overrides one setting. The other directories stay usable, so the failure can
        // be traced to the named one.
        const TucctlResult r = Run({"status"}, "", {{c.setting, c.value}});
        EXPECT_EQ(c.status, r.status);
        ExpectOneLineError(r, c.outcome, c.setting);
        EXPECT_NE(std::string::npos, r.err.find(c.setting)) << "names the setting to check";
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
        // Checks both directions: a case without a hint fails if one is printed.
        EXPECT_EQ(!c.hint.empty(), r.err.find("; hint: ") != std::string::npos) << r.err;
        if (!c.hint.empty()) {
            EXPECT_NE(std::string::npos, r.err.find(c.hint)) << r.err;
        }
    }
}

// When the named objects cannot be had, the directory that failed is the library's to name:
// tucctl's hint follows the directory the library could not make, not where the objects would
// have gone.
TEST_F(TucctlTest, FailedNamedObjectsHintAtTheDirectoryTheLibraryNames) {
    // The two missing parents have different names, so the message shows which directory was
    // tried. The system directory is the one expected, although the outcome is the mutex's.
    const std::string system = root_ + "/missing-a/system";
    const std::string objects = root_ + "/missing-b/objects";
    const TucctlResult r = Run(
        {"status"}, "", {{"TUCMANAGER_SYSTEM_DIR", system}, {"TUCMANAGER_OBJECT_DIR", objects}});
    EXPECT_EQ(13, r.status);
    ExpectOneLineError(r, "(TUCRET_CREATE_MUTEX); why: making the directory " + system, "both");
    EXPECT_NE(std::string::npos,
              r.err.find("; hint: the store's directory " + system + " is missing"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(objects)) << "the library failed elsewhere: " << r.err;
}

TEST_F(TucctlTest, AFailedViewNamesTheMappingOfTheRecord) {
    Ok({"status"});  // the store file and its directory exist
    // ASan wants to be the first library; the preloaded one only wraps mmap.
    const TucctlResult r =
        Run({"status"}, "",
            {{"LD_PRELOAD", TUC_FAIL_STORE_VIEW}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    // The preloaded mmap refuses just shared mappings of the store's length. The other mappings go
    // through, so the run reaches the view of the record and fails there.
    EXPECT_EQ(3, r.status);
    ExpectOneLineError(r, "cannot map the record of the store file " + StorePath() + ":", "view");
    EXPECT_NE(std::string::npos, r.err.find("(TUCRET_MAP_VIEW)")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("named objects")) << "not the step that failed";
}

TEST_F(TucctlTest, BadStateRefusesDrawsUntilReset) {
    RunAll({{"grant", "100", "1"}});
    // 3 lies just past the states 0, 1 and 2 that status can name, so draw has to refuse it.
    WriteState(StorePath(), 3);
    // Read after the damage, so that the later comparison shows the refused draw neither counted
    // nor repaired anything.
    const auto bytes = ReadFileBytes(StorePath());

    const TucctlResult refused = Run({"draw", "5"});
    EXPECT_EQ(5, refused.status);
    ExpectOneLineError(refused, "(TUCRET_BAD_STATE)", "draw");
    EXPECT_EQ(bytes, ReadFileBytes(StorePath()));

    // Reset works from the bad state too. The next draw then opens a new period from the center
    // value: 100 - 5 = 95.
    Ok({"reset"});
    EXPECT_EQ("reset", Text(Json({"status"}), "state"));
    Ok({"draw", "5"});
    const JsonValue status = Json({"status"});
    EXPECT_EQ("counting", Text(status, "state"));
    EXPECT_EQ(95, Number(status, "remaining"));
}

TEST_F(TucctlTest, DrawRepeatsAndReportsTheTotals) {
    RunAll({{"grant", "1000", "1"}});
    // Three draws of 7 cost 21 and leave 979. The cost field stays the price of one draw;
    // period_cost holds the sum.
    const JsonValue json = Json({"draw", "7", "--repeat", "3"});
    EXPECT_EQ((Words{"cost", "draws", "remaining", "period_cost"}), Keys(json));
    EXPECT_EQ(7, Number(json, "cost"));
    EXPECT_EQ(3, Number(json, "draws"));
    EXPECT_EQ(979, Number(json, "remaining"));
    EXPECT_EQ(21, Number(json, "period_cost"));
    // A negative cost is drawn like any other: it gives value back.
    EXPECT_EQ("drew -1: remaining 980, period cost 20\n", Ok({"draw", "-1"}));
}

TEST_F(TucctlTest, StrategyIsSetAndShown) {
    // 99 bytes is the longest text accepted; the table of refused command lines has the case of
    // 100.
    const std::string longest(99, 's');
    for (const std::string& text :
         {std::string("peak hours"), std::string(), longest, std::string("-starts with a dash")}) {
        SCOPED_TRACE(text);
        // The "--" ends the options, without which the text that starts with a dash would be read
        // as one.
        Ok({"strategy", "--", text});
        // As status shows it: an empty text is "(none)", not an empty line.
        EXPECT_EQ((text.empty() ? "(none)" : text) + "\n", Ok({"strategy"}));
        // The plain form writes "(none)" for an empty text, while JSON keeps it empty, so a script
        // can tell it from a text of those very words.
        EXPECT_EQ(text, Text(Json({"strategy"}), "strategy"));
        EXPECT_EQ(text, Text(Json({"status"}), "strategy"));
    }
}

// The password as the library reads it back, for checking what tucctl stored.
std::string StoredPassword() {
    CTucAccount account;
    // 64 bytes leave ample room for the 20 characters that tucctl accepts.
    char password[64] = {0};
    // Anything but 1 from the library gives "(none)", so a failed read shows up as a readable
    // mismatch.
    return account.GetPassword(password, sizeof password) == 1 ? password : "(none)";
}

// What the library itself holds, read in this process: the strategy text, the account id and
// the area code ("(none)" for a text that is not stored).
std::string LibraryStrategy() {
    CTucManagerEx host;
    char text[TUC_STRATEGY_MAX_CHARS + 1] = {0};
    if (host.init() != TUCRET_OK) return "(no store)";
    host.Lock();
    host.GetTucStrategy(text, sizeof text);
    host.Unlock();
    host.fini();
    return text;
}

std::string LibrarySetting(int (CTucAccount::*getter)(char*, int)) {
    CTucAccount settings;
    char text[256] = {0};
    return (settings.*getter)(text, sizeof text) > 0 ? text : "(none)";
}

// Every text reaches the record and the settings file byte for byte, with or without "--"
// before it: none is read as a list, an option or the end of the options.
TEST_F(TucctlTest, TextsAreStoredExactlyAsGiven) {
    struct Case {
        std::string text;
        bool needsMark;  // it looks like an option, so only after "--" is it a text
    };
    const Case cases[] = {
        {"[x]", false},    {"[peak hours]", false},
        {"[a,b]", false},  {"[]", false},
        {"[a,,b]", false}, {"[", false},
        {"x]", false},     {"{a,b}", false},
        {"a,b", false},    {"a=b", false},
        {"status", false}, {"-5", false},
        {"-[x]", true},    {"--json", true},
        {"--", true},      {"--help", true},
        {"-", false},
    };
    for (const Case& c : cases) {
        for (const bool mark : {false, true}) {
            if (c.needsMark && !mark) continue;
            SCOPED_TRACE(c.text + (mark ? " after --" : ""));
            const auto given = [&](Words args) {
                if (mark) args.push_back("--");
                args.push_back(c.text);
                return args;
            };
            Ok(given({"strategy"}));
            EXPECT_EQ(c.text, LibraryStrategy());
            EXPECT_EQ(c.text, Text(Json({"strategy"}), "strategy"));
            Ok(given({"account", "set", "id"}));
            Ok(given({"account", "set", "areacode"}));
            EXPECT_EQ(c.text, LibrarySetting(&CTucAccount::GetAccount));
            EXPECT_EQ(c.text, LibrarySetting(&CTucAccount::GetAreaCode));
            EXPECT_EQ(c.text, Text(Json({"account", "get", "id"}), "id"));
            Ok(given({"account", "set", "pwd"}));
            EXPECT_EQ(c.text, StoredPassword());
        }
    }
    // Each word after "--" is one word, also where one alone would do.
    const TucctlResult two = Run({"strategy", "--", "[a]", "[b]"});
    EXPECT_EQ(64, two.status);
    ExpectOneLineError(two, "unexpected '[b]'", "two words");
}

// Texts that other hosts stored reach the terminal escaped, never raw; JSON escapes them its
// own way.
TEST_F(TucctlTest, StoredTextIsShownEscaped) {
    struct Case {
        std::string stored;
        std::string shown;
    };
    // Bytes that are controls or do not form a whole UTF-8 character come out as \x and two
    // digits. The two bytes C2 9B do form a character, but it is a control, so both are escaped.
    // The last case guards the other side: accented and Chinese text must come through as it is.
    const Case cases[] = {
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"bell\a and tab\t", "bell\\x07 and tab\\x09"},
        {"del\x7F", "del\\x7f"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\xc2\\x9b31m"},  // a C1 control, the terminal's CSI
        {"bad \xFF byte", "bad \\xff byte"},
        {"cut \xE6\x95", "cut \\xe6\\x95"},
        {"caf\xC3\xA9 \xE6\x95\xB0", "caf\xC3\xA9 \xE6\x95\xB0"},  // valid text stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        {
            // The block ends before tucctl runs, so the host has let go of the store and what
            // tucctl shows was read afresh.
            CTucManagerEx host;  // another host stored them: tucctl itself refuses control text
            ASSERT_EQ(TUCRET_OK, host.init());
            host.Lock();
            EXPECT_EQ(1, host.SetTucStrategy(c.stored.c_str(), 100));
            host.Unlock();
            host.fini();
            CTucAccount settings;
            ASSERT_EQ(1, settings.SetAccount(c.stored.c_str()));
            ASSERT_EQ(1, settings.SetAreaCode(c.stored.c_str()));
        }
        // The locale is set here so that the result does not depend on the one the tests were
        // started in.
        const Environment utf8 = {{"LC_ALL", "C.UTF-8"}};
        const TucctlResult status = Run({"status"}, "", utf8);
        // Matched with both line breaks, so nothing may stand before or after the escaped text.
        EXPECT_NE(std::string::npos, status.out.find("\nstrategy      " + c.shown + "\n"))
            << status.out;
        EXPECT_EQ(c.shown + "\n", Run({"strategy"}, "", utf8).out);
        const TucctlResult account = Run({"account", "show"}, "", utf8);
        EXPECT_NE(std::string::npos, account.out.find("\naccount id      " + c.shown + "\n"))
            << account.out;
        EXPECT_NE(std::string::npos, account.out.find("\narea code       " + c.shown + "\n"))
            << account.out;
        for (const TucctlResult* r : {&status, &account}) {
            EXPECT_EQ(std::string::npos, r->out.find('\x1b'))
                << "no raw escape reaches the terminal";
        }
    }
    // JSON keeps its own escapes.
    const TucctlResult json = Run({"status", "--json"});
    EXPECT_NE(std::string::npos, json.out.find("\"strategy\":\"caf\xC3\xA9 \xE6\x95\xB0\""))
        << json.out;
    CTucManagerEx host;
    ASSERT_EQ(TUCRET_OK, host.init());
    host.Lock();
    host.SetTucStrategy("\x1b[2J\x7F\xC2\x9B\xC2\xA0\xFF", 100);
    host.Unlock();
    host.fini();
    // C0, DEL and C1 escaped; U+00A0 is text; U+FFFD for the byte that does not decode.
    EXPECT_EQ("{\"strategy\":\"\\u001b[2J\\u007f\\u009b\xC2\xA0\xEF\xBF\xBD\"}\n",
              Ok({"strategy", "--json"}));
}

// ---- refused command lines -------------------------------------------------------------

TEST_F(TucctlTest, RefusedCommandLinesChangeNothing) {
    RunAll({{"grant", "1000", "1"},
            {"draw", "10"},
            {"strategy", "kept"},
            {"account", "set", "id", "alice"},
            {"account", "set", "pwd", "secret"}});
    const auto store = ReadFileBytes(StorePath());
    const auto settings = ReadFileBytes(SettingsPath());
    ASSERT_FALSE(settings.empty());

    struct Case {
        Words args;
        const char* words;  // in the message
    };
    const Case cases[] = {
        {{"grant", "abc", "2"}, "VALUE must be a whole number, not 'abc'"},
        {{"grant", "1"}, "missing argument"},
        {{"grant", "1", "2", "3"}, "unexpected '3'"},
        {{"grant", "2147483648", "2"}, "VALUE 2147483648 is out of range"},
        {{"grant", "5", "-2147483649"}, "ID -2147483649 is out of range"},
        {{"draw", "1.5"}, "COST must be a whole number"},
        {{"draw", " 5"}, "COST must be a whole number"},
        {{"draw", "5x"}, "COST must be a whole number"},
        {{"draw", ""}, "COST must be a whole number"},
        {{"draw", "5", "--repeat", "0"}, "--repeat 0 is out of range"},
        {{"draw", "5", "--repeat"}, "--repeat needs a number"},
        {{"draw", "5", "--repeat=many"}, "--repeat must be a whole number"},
        {{"draw", "5", "--repeat="}, "--repeat needs a number"},
        {{"--timeout", "soon", "draw", "5"}, "--timeout must be a number of seconds, not 'soon'"},
        {{"--timeout", "1e3", "draw", "5"}, "--timeout must be a number of seconds"},
        {{"--timeout", "-1", "draw", "5"}, "--timeout must be a number of seconds"},
        {{"--timeout", "1,5", "draw", "5"}, "--timeout must be a number of seconds"},
        {{"--timeout", ".", "draw", "5"}, "--timeout must be a number of seconds"},
        {{"--timeout", "86400.001", "draw", "5"}, "--timeout 86400.001 is out of range"},
        {{"draw", "5", "--timeout", "86401"}, "--timeout 86401 is out of range"},
        {{"draw", "5", "--timeout"}, "--timeout needs a number of seconds"},
        {{"reset", "now"}, "unexpected 'now'"},
        {{"status", "--repeat", "3"}, "--repeat belongs to 'tucctl draw'"},
        {{"watch", "--interval", "5"}, "--interval 5 is out of range"},
        {{"strategy", std::string(100, 'x')}, "at most 99 bytes"},
        {{"strategy", "two\nlines"}, "control characters"},
        {{"strategy", "a", "b"}, "unexpected 'b'"},
        {{"parse"}, "missing argument"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frob", "status"}, "unknown option '--frob'"},
        {{"--host-dir"}, "--host-dir needs a directory"},
        {{"--host-dir", "/nonexistent/dir", "account", "set", "id", "bob"}, "is not a directory"},
        {{"help", "frobnicate"}, "no command 'frobnicate'"},
        {{"account"}, "missing argument"},
        {{"account", "wipe"}, "unknown account command 'wipe'"},
        {{"account", "set", "colour", "red"}, "unknown setting 'colour'"},
        {{"account", "set", "id"}, "missing argument"},
        {{"account", "set", "id", "a", "b"}, "unexpected 'b'"},
        {{"account", "set", "id", "tab\there"}, "control characters"},
        {{"account", "set", "id", ""}, "an empty id would read back as none; nothing stored"},
        {{"account", "set", "areacode", ""}, "an empty areacode would read back as none"},
        {{"account", "unset"}, "missing argument; usage: tucctl account unset"},
        {{"account", "unset", "colour"}, "unknown setting 'colour'"},
        {{"account", "unset", "id", "alice"}, "unexpected 'alice'"},
        {{"account", "set", "cvalue", "1000000000"}, "out of range (-99999999 to 999999999)"},
        {{"account", "set", "cvalue", "-100000000"}, "out of range"},
        {{"account", "set", "cvalue", "12a"}, "must be a whole number"},
        {{"account", "set", "pwd", std::string(21, 'p')}, "at most 20 characters"},
        {{"account", "show", "extra"}, "unexpected 'extra'"},
        {{"account", "get"}, "missing argument; usage: tucctl account get"},
        {{"account", "get", "colour"}, "unknown setting 'colour'"},
        {{"account", "get", "id", "more"}, "unexpected 'more'"},
    };
    for (const Case& c : cases) {
        const std::string context = Describe(c.args);
        const TucctlResult r = Run(c.args);
        EXPECT_EQ(64, r.status) << context;
        ExpectOneLineError(r, c.words, context);
        EXPECT_EQ(store, ReadFileBytes(StorePath())) << context;
        EXPECT_EQ(settings, ReadFileBytes(SettingsPath())) << context;
    }

    // No command at all: the overview, on standard error.
    const TucctlResult none = Run({});
    EXPECT_EQ(64, none.status);
    EXPECT_EQ("", none.out);
    EXPECT_EQ(0u, none.err.rfind("usage: tucctl", 0));
}

TEST_F(TucctlTest, EveryCommandHasHelp) {
    for (const char* command : {"status", "grant", "draw", "reset", "strategy", "watch", "parse",
                                "backup", "paths", "metrics", "account"}) {
        SCOPED_TRACE(command);
        for (const Words& args : {Words{command, "--help"}, Words{"help", command},
                                  Words{"-h", command, "extra", "words"}}) {
            const TucctlResult r = Run(args);
            EXPECT_EQ(0, r.status) << Describe(args);
            EXPECT_EQ(0u, r.out.rfind(std::string("usage: tucctl ") + command, 0)) << r.out;
        }
    }
    const std::string overview = Ok({"--help"});
    for (const char* status : {"  4   TUCRET_COUNTING", "  9   TUCRET_NOT_INITIALISED", "  10  ",
                               "  11  ", "  12  ", "  64  "}) {
        EXPECT_NE(std::string::npos, overview.find(status)) << status;
    }
    // Every setting of the library that changes what tucctl does.
    for (const char* setting :
         {TUC_SETTING_SYSTEM_DIR, TUC_SETTING_OBJECT_DIR, TUC_SETTING_HOST_DIR,
          TUC_SETTING_SHARE_GROUP, TUC_SETTING_SETUP_TIMEOUT_MS, TUC_SETTING_SETTINGS_KEY}) {
        EXPECT_NE(std::string::npos, overview.find(setting)) << setting;
    }
    EXPECT_FALSE(FileExists(StorePath())) << "help opens no store";
}

TEST_F(TucctlTest, OutputThatCannotBeWrittenIsAFailure) {
    // Each of these runs without a store, so the output is the one thing that can fail.
    for (const char* args : {"--help", "help status", "status --help", "--version", "paths"}) {
        SCOPED_TRACE(args);
        // Every write to /dev/full fails as on a full disk. With exec the shell becomes tucctl,
        // and the status that system returns is tucctl's own.
        const std::string command =
            std::string("exec '") + TUCCTL_PATH + "' " + args + " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        // WEXITSTATUS has a meaning just after a normal exit, so this has to hold first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(12, WEXITSTATUS(status));
    }
}

// ---- waiting for the lock --------------------------------------------------------------

TEST_F(TucctlTest, WaitingForTheLockIsSaidAndTimeoutBoundsIt) {
    Ok({"grant", "100", "1"});
    const auto before = ReadFileBytes(StorePath());
    CTucManagerEx holder;  // another process for tucctl: it holds the lock meanwhile
    ASSERT_EQ(TUCRET_OK, holder.init());
    holder.Lock();

    // A bound shorter than a second gives up without a word about waiting.
    const TucctlResult now = Run({"--timeout", "0", "draw", "5"});
    EXPECT_EQ(75, now.status);
    ExpectOneLineError(now, "gave up waiting for the lock", "--timeout 0");
    const auto start = std::chrono::steady_clock::now();
    const TucctlResult later = Run({"draw", "5", "--timeout", "2"});
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_EQ(75, later.status);
    EXPECT_GE(waited, 1900) << "--timeout 2 gave up before its time";
    EXPECT_EQ(0u, later.err.rfind("tucctl: waiting for the lock", 0)) << later.err;
    EXPECT_NE(std::string::npos, later.err.find("\ntucctl: gave up waiting")) << later.err;
    EXPECT_EQ("", later.out);
    EXPECT_EQ(before, ReadFileBytes(StorePath())) << "nothing drawn";

    // Fractions of a second, as a script's "--timeout 0.5" means them; the message gives the
    // bound as it was given.
    const auto fractionStart = std::chrono::steady_clock::now();
    const TucctlResult fraction = Run({"--timeout", "0.5", "draw", "5"});
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - fractionStart)
                  .count(),
              450)
        << "--timeout 0.5 gave up before its time";
    EXPECT_EQ(75, fraction.status);
    ExpectOneLineError(fraction,
                       "gave up waiting for the lock after --timeout 0.5:", "--timeout 0.5");
    EXPECT_EQ(before, ReadFileBytes(StorePath())) << "nothing drawn";

    // Without a bound it waits, says so, and goes on once the lock is let go.
    TucctlProcess waiting({"draw", "5"});
    ASSERT_TRUE(waiting.WaitForError("tucctl: waiting for the lock: another process holds it"));
    holder.Unlock();
    const TucctlResult r = waiting.Wait();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("drew 5: remaining 95, period cost 5\n", r.out);
    holder.fini();
    for (const char* seconds : {"1.5", ".25", "2.", "86400.000", "0.0001"}) {
        EXPECT_EQ("drew 1: remaining 94, period cost 6\n", Ok({"--timeout", seconds, "draw", "1"}));
        Ok({"draw", "--", "-1"});
    }
}

// --timeout bounds the whole wait, the library's for its set-up lock included: a host stopped
// inside its init holds that lock (this test holds it here).
TEST_F(TucctlTest, TimeoutBoundsTheWaitForTheSetUpToo) {
    // Makes the object directory and the lock file, which the open below does not create.
    Ok({"status"});
    const std::string lock = objectDir_ + "/WevTUCINFO_REG_SERVICE.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock;
    // An flock belongs to the open file, so it keeps out each process that opens the file for
    // itself. Close-on-exec keeps the children from inheriting this one.
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    for (const char* seconds : {"2", "0"}) {
        SCOPED_TRACE(std::string("--timeout ") + seconds);
        const auto start = std::chrono::steady_clock::now();
        TucctlProcess waiting({"--timeout", seconds, "status"});
        // The test's own deadline is the bound plus 8 seconds, so 10 s and 8 s. A tucctl that
        // ignored its bound would be reported as hung and not waited for over the usual time.
        const TucctlResult r = waiting.Wait(std::atoi(seconds) * 1000 + 8000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_FALSE(r.hung) << r.err;
        EXPECT_EQ(75, r.status) << r.err;
        EXPECT_GE(waited, std::atoi(seconds) * 1000) << "it waited its bound";
        ExpectOneLineError(
            r, "gave up waiting for the store's set-up after --timeout " + std::string(seconds),
            "the set-up lock held");
        // The message names the process that holds the lock, and that is the test itself.
        EXPECT_NE(std::string::npos, r.err.find("pid " + std::to_string(getpid()))) << r.err;
    }
    // Closing the descriptor drops the lock, and the same command then succeeds, so it was the
    // lock alone that stopped it.
    close(fd);
    Ok({"--timeout", "2", "status"});
}

// --timeout bounds the wait of account set for the settings lock too, which a writer that
// stopped (or a user who holds it on purpose) keeps: past it the command gives up (75), naming
// the lock file and its holder, and the file stays as it was; without --timeout, the library's
// own bound ends the wait (10).
TEST_F(TucctlTest, TimeoutBoundsTheWaitForTheSettingsLock) {
    Ok({"account", "set", "id", "before"});
    const std::string lock = hostDir_ + "/.tuclient.ini.lock";
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock;
    ASSERT_EQ(0, flock(fd, LOCK_SH));  // a shared hold keeps every writer out as well
    struct Case {
        Words args;
        Environment env;
        int status;
        std::string words;
    };
    const Case cases[] = {
        {{"--timeout", "1", "account", "set", "id", "after"},
         {},
         75,
         "gave up waiting for the settings lock after --timeout 1"},
        {{"account", "set", "areacode", "021", "--timeout", "0"},
         {},
         75,
         "gave up waiting for the settings lock after --timeout 0"},
        {{"account", "set", "id", "after"},
         {{"TUCMANAGER_SETUP_TIMEOUT_MS", "300"}},
         10,
         "cannot write the settings file " + SettingsPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        TucctlProcess waiting(c.args, c.env);
        const TucctlResult r = waiting.Wait(10000);
        EXPECT_FALSE(r.hung) << r.err;
        EXPECT_EQ(c.status, r.status) << r.err;
        ExpectOneLineError(r, c.words, Describe(c.args));
        for (const std::string& part : {lock, "pid " + std::to_string(getpid())})
            EXPECT_NE(std::string::npos, r.err.find(part)) << r.err;
    }
    close(fd);
    EXPECT_EQ("before\n", Ok({"account", "get", "id"}));
    Ok({"--timeout", "1", "account", "set", "id", "after"});
}

// root writing the settings of a host directory that a user owns, with no settings file there
// yet, leaves the files the user's: the user's own next write works.
TEST_F(TucctlTest, RootsSettingsInAUsersHostDirectoryLeaveTheUserTheirs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run tucctl as another user";
    const int user = 65534;
    ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    ASSERT_EQ(0, chown(hostDir_.c_str(), user, user));
    ASSERT_EQ(0, chmod(hostDir_.c_str(), 0755));
    Ok({"account", "set", "id", "by-root"});
    const TucctlResult r = RunTucctl({"account", "set", "id", "by-user"}, "", {}, user);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("by-user\n", Ok({"account", "get", "id"}));
}

// A backup that another user put in a directory every user may write (their own store's, with
// a grant of their choosing) is not restored into root's record: refused (8), saying why, and
// the record stays as it was.
TEST_F(TucctlTest, RestoreRefusesABackupThatAnotherUserPlanted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run tucctl as another user";
    const int user = 65534;
    const std::string theirs = root_ + "/theirs";
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
    ASSERT_EQ(0, chown(theirs.c_str(), user, user));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    const Environment planter = {{"TUCMANAGER_SYSTEM_DIR", theirs + "/system"},
                                 {"TUCMANAGER_OBJECT_DIR", theirs + "/objects"},
                                 {"TUCMANAGER_HOST_DIR", shared}};
    ASSERT_EQ(0, RunTucctl({"grant", "999999999", "4242"}, "", planter, user).status);
    ASSERT_EQ(0, RunTucctl({"backup"}, "", planter, user).status);
    Ok({"grant", "100", "1"});
    const TucctlResult r = Run({"--host-dir", shared, "restore"});
    EXPECT_EQ(TUCRET_BACKUP_FAILED, r.status);
    ExpectOneLineError(r, shared + "/wevtucinfohistory.dat: it belongs to another user",
                       "restore of a planted backup");
    const JsonValue status = Json({"status"});
    EXPECT_EQ(1, Number(status, "center_id"));
    EXPECT_EQ(100, Number(status, "remaining"));
}

// A stop signal ends any command that waits for a held lock within a moment: watch as it ends
// between two reads (status 0), the others as the signal ends a program.
TEST_F(TucctlTest, AStopSignalEndsAWaitForTheLock) {
    Ok({"grant", "100", "1"});
    CTucManagerEx holder;  // a holder that never lets go, as a stopped host is
    ASSERT_EQ(TUCRET_OK, holder.init());
    holder.Lock();
    // Watch is expected to stop by signal and so ends with 0. The others report 128 plus the
    // signal, which is how StatusOf writes a death by signal.
    const struct {
        Words command;
        int signal;
        int status;
    } cases[] = {
        {{"watch", "--interval", "10"}, SIGTERM, 0},
        {{"watch", "--json"}, SIGINT, 0},
        {{"status"}, SIGTERM, 128 + SIGTERM},
        {{"draw", "5", "--timeout", "60"}, SIGINT, 128 + SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.command) + ", signal " + std::to_string(c.signal));
        TucctlProcess waiting(c.command);
        // The signal goes out once the process has said that it waits. Sent earlier, it could end
        // the program during its start and prove nothing about the wait.
        ASSERT_TRUE(waiting.WaitForError("tucctl: waiting for the lock")) << waiting.err();
        waiting.Signal(c.signal);
        // Within a second, as promised; the deadline leaves room for a loaded machine.
        const TucctlResult r = waiting.Wait(5000);
        EXPECT_FALSE(r.hung) << r.err;
        EXPECT_EQ(c.status, r.status) << r.err;
        // Not even watch may print a status, because it did not get to read one.
        EXPECT_EQ("", r.out);
    }
    holder.Unlock();
    holder.fini();
}

// ---- several processes at once ---------------------------------------------------------

TEST_F(TucctlTest, ConcurrentDrawsAreCountedExactly) {
    // The expected total is 8 * 2000 * 3 = 48000, which leaves 952000 of the million, so no draw
    // meets an empty store.
    constexpr int kProcesses = 8;
    constexpr int kDraws = 2000;
    constexpr int kCost = 3;
    Ok({"grant", "1000000", "1"});
    std::vector<std::unique_ptr<TucctlProcess>> drawers;
    // All are started before the first is waited for, since the draws have to overlap for the test
    // to mean anything. They are held by pointer because a TucctlProcess cannot be copied.
    for (int k = 0; k < kProcesses; ++k) {
        drawers.emplace_back(
            new TucctlProcess({"draw", std::to_string(kCost), "--repeat", std::to_string(kDraws)}));
        ASSERT_TRUE(drawers.back()->started());
    }
    for (auto& drawer : drawers) {
        const TucctlResult r = drawer->Wait();
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("drew 3 2000 times")) << r.out;
    }
    const JsonValue status = Json({"status"});
    EXPECT_EQ("counting", Text(status, "state"));
    // Two draws that read the same old value would lose one of the costs, and the sum would fall
    // short. Exact equality is therefore the test of the lock.
    EXPECT_EQ(kProcesses * kDraws * kCost, Number(status, "period_cost"));
    EXPECT_EQ(1000000 - kProcesses * kDraws * kCost, Number(status, "remaining"));
    EXPECT_EQ(1000000, Number(status, "center_value"));
    EXPECT_EQ(1, Number(status, "center_id"));
}

// Restoring the backup while hosts draw: written through the mapping under the lock, where a
// copy over the store file would cut it under them (SIGBUS). Every host lives on and sees the
// restored record; any other length is refused and changes nothing.
TEST_F(TucctlTest, RestorePutsTheBackupBackWhileHostsDraw) {
    Ok({"grant", "1000000", "7"});
    Ok({"strategy", "from the backup"});
    // The path is taken from the command's own answer, so the plain form of restore can be checked
    // against it below.
    const std::string backup = Text(Json({"backup"}), "backup");
    // The strategy text is the mark: it differs from the one in the backup, so reading the old
    // text again shows that the record was replaced. The draws of the hosts do not touch it.
    Ok({"strategy", "live"});
    // One gate ends all four hosts, while each gets its own signal to report that it is ready.
    tuc_test::Gate stop;
    std::vector<pid_t> hosts;
    for (int k = 0; k < 4; ++k) {
        tuc_test::Signal ready;
        hosts.push_back(
            tuc_test::SpawnChild("tucctl_drawing_host", {ready.WriteEnd(), stop.ReadEnd()}));
        // Without this wait the restore could run before a host has mapped the record, and the
        // case in question would not occur.
        ASSERT_TRUE(ready.Wait(10000)) << "host " << k << " never mapped the record";
    }
    EXPECT_EQ("record restored from " + backup + "\n", Ok({"restore"}));
    EXPECT_EQ("from the backup\n", Ok({"strategy"}));
    // What a FILE names, and the JSON form.
    const std::string record = root_ + "/record.dat";
    const std::vector<std::uint8_t> image = ReadFileBytes(backup);
    ASSERT_EQ(tuc::kStoreSize, image.size());
    Ok({"strategy", "live again"});
    // Writes just the leading part of the store image, which holds the record. Restore takes this
    // shorter form as well as a whole store.
    ASSERT_TRUE(tuc_test::WriteFileBytes(
        record, std::vector<std::uint8_t>(image.begin(), image.begin() + tuc::kRecordSize)));
    EXPECT_EQ(record, Text(Json({"restore", record}), "restored"));
    EXPECT_EQ("from the backup\n", Ok({"strategy"}));
    // One byte short of a record, one byte over a store, nothing at all, and a length between the
    // two: 147, 1173, 0 and 500.
    for (std::size_t length :
         {std::size_t{0}, tuc::kRecordSize - 1, std::size_t{500}, tuc::kStoreSize + 1}) {
        SCOPED_TRACE(length);
        // Set anew for each length. A zero-filled file that was copied even in part would wipe
        // this text.
        Ok({"strategy", "kept"});
        const std::vector<std::uint8_t> cut(length, 0);
        ASSERT_TRUE(tuc_test::WriteFileBytes(record, cut));
        const TucctlResult r = Run({"restore", record});
        EXPECT_EQ(TUCRET_BACKUP_FAILED, r.status);
        ExpectOneLineError(r, "neither a store (1172 bytes) nor the 148-byte record", "restore");
        EXPECT_EQ("kept\n", Ok({"strategy"}));
    }
    const TucctlResult missing = Run({"restore", root_ + "/no-such-file"});
    EXPECT_EQ(TUCRET_BACKUP_FAILED, missing.status);
    ExpectOneLineError(missing, "no such file", "restore of no file");
    // The hosts leave their loop just through this gate, so it has to open before they are waited
    // for.
    stop.Open();
    for (pid_t host : hosts)
        EXPECT_EQ(0, tuc_test::WaitChild(host)) << "128 + the signal that ended it (SIGBUS: 135)";
    // Just the grant's fields are compared. What remains depends on how many draws the hosts
    // managed, which differs from run to run.
    const JsonValue status = Json({"status"});
    EXPECT_EQ(7, Number(status, "center_id"));
    EXPECT_EQ(1000000, Number(status, "center_value"));
}

TEST_F(TucctlTest, WatchShowsOtherProcessesDrawsUntilStopped) {
    Ok({"grant", "100", "1"});
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // A grant is refused while a period counts and ignored when its id is the recorded one.
        // Hence the reset, and ids made from the signal: 12 and 25 here, 102 and 115 further down.
        Ok({"reset"});
        Ok({"grant", "100", std::to_string(signal + 10)});  // remaining 100 again
        TucctlProcess watch({"watch", "--interval", "10", "--json"});
        // Each change is made after the one before was seen. Two changes between two reads of
        // watch would show as a single status.
        ASSERT_TRUE(watch.WaitForOutput("\"remaining\":100,"));
        Ok({"draw", "5"});
        ASSERT_TRUE(watch.WaitForOutput("\"remaining\":95,"));
        Ok({"strategy", "changed"});
        ASSERT_TRUE(watch.WaitForOutput("\"strategy\":\"changed\""));
        // A new grant that leaves the remaining value as it was is a change too.
        const std::string id = std::to_string(signal + 100);
        // 95 is what remained already, so the remaining value alone would not give this change
        // away.
        RunAll({{"reset"}, {"grant", "95", id}});
        ASSERT_TRUE(watch.WaitForOutput("\"center_id\":" + id + ","));
        watch.Signal(signal);
        const TucctlResult r = watch.Wait();
        EXPECT_EQ(0, r.status) << r.err;
        // One JSON object per line, each a whole status.
        std::size_t start = 0, lines = 0;
        while (start < r.out.size()) {
            // Walks the output line by line. A last line without its end would mean that the
            // signal cut a status in the middle.
            const std::size_t end = r.out.find('\n', start);
            ASSERT_NE(std::string::npos, end) << "every line ends";
            const JsonValue line = ReadJson(r.out.substr(start, end - start));
            EXPECT_TRUE(line.is_object()) << r.out.substr(start, end - start);
            EXPECT_EQ(kStatusKeys, Keys(line));
            start = end + 1;
            ++lines;
        }
        // Four changes were waited for above. The reset between them may be seen as a status of
        // its own or not, so the number is just a lower bound.
        EXPECT_GE(lines, 4u);
        // Without this the second round would find "changed" in its first status and pass that
        // step before anything had changed.
        Ok({"strategy", ""});
    }
}

TEST_F(TucctlTest, WatchWithoutJsonSeparatesStatusesByBlankLines) {
    Ok({"grant", "100", "1"});
    TucctlProcess watch({"watch", "--interval", "10"});
    ASSERT_TRUE(watch.WaitForOutput("remaining     100\n"));
    Ok({"draw", "5"});
    // The line break in front rules out the first line of the output, so this matches a later
    // status and not the opening one.
    ASSERT_TRUE(watch.WaitForOutput("\nstate         counting"));
    watch.Signal(SIGINT);
    const TucctlResult r = watch.Wait();
    EXPECT_EQ(0, r.status);
    // The strategy is the last line of a status, so "(none)", an empty line and "state" mark the
    // seam between two of them.
    EXPECT_NE(std::string::npos, r.out.find("(none)\n\nstate ")) << r.out;
}

// ---- parse -----------------------------------------------------------------------------

TEST_F(TucctlTest, ParseShowsWhatTheParserTook) {
    const char* kFormatError =
        "\xE6\x95\xB0\xE6\x8D\xAE\xE6\xA0\xBC\xE5\xBC\x8F\xE9\x94\x99"
        "\xE8\xAF\xAF";                // the parser's GBK message, as UTF-8
    constexpr long long kNone = -999;  // not taken
    struct Case {
        std::string input;
        const char* outcome;
        int result;
        const char* message;  // null: none
        const char* from;
        long long item2, item3, item4;
        const char* item5;  // null: not taken
    };
    // A number counts as taken once the bar after it was seen: "1|500" takes nothing, "1|500|7"
    // takes the 500, and "1|500|7|3" the 7 too. The last item runs to the end, bars included.
    // Numbers are read leniently, so "12ab" is 12 and "x" is 0. Another first field makes the
    // second one a message, provided a bar closes it: "0||" has an empty message, "0|xyz" none.
    const Case cases[] = {
        {"1|500|7|3|xyz", "record", 0, nullptr, nullptr, 500, 7, 3, "xyz"},
        {"1|2|3|4|x|y|z", "record", 0, nullptr, nullptr, 2, 3, 4, "x|y|z"},
        {"1||||", "record", 0, nullptr, nullptr, 0, 0, 0, ""},
        {"1|12ab|x|-4|t", "record", 0, nullptr, nullptr, 12, 0, -4, "t"},
        {"1|500|7|3", "message", 1, kFormatError, "parser", 500, 7, kNone, nullptr},
        {"1|500|7", "message", 1, kFormatError, "parser", 500, kNone, kNone, nullptr},
        {"1|500", "message", 1, kFormatError, "parser", kNone, kNone, kNone, nullptr},
        {"2|xyz|7|3|x", "message", 1, "xyz", "string", kNone, kNone, kNone, nullptr},
        {"0||", "message", 1, "", "string", kNone, kNone, kNone, nullptr},
        {"|say \"hi\" \\ \t|", "message", 1, "say \"hi\" \\ \t", "string", kNone, kNone, kNone,
         nullptr},
        {"0|xyz", "nothing", 0, nullptr, nullptr, kNone, kNone, kNone, nullptr},
        {"1", "nothing", 0, nullptr, nullptr, kNone, kNone, kNone, nullptr},
        {"", "nothing", 0, nullptr, nullptr, kNone, kNone, kNone, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The "--" keeps the input from being read as an option, whatever it starts with.
        const JsonValue json = Json({"parse", "--", c.input});
        EXPECT_EQ((Words{"outcome", "result", "message", "message_from", "item2", "item3", "item4",
                         "item5"}),
                  Keys(json));
        EXPECT_EQ(c.outcome, Text(json, "outcome"));
        EXPECT_EQ(c.result, Number(json, "result"));
        // An empty message and no message are different: "0||" must give an empty text here, not
        // null.
        if (c.message) {
            EXPECT_EQ(c.message, Text(json, "message"));
            EXPECT_EQ(c.from, Text(json, "message_from"));
        } else {
            EXPECT_TRUE(IsNull(json, "message"));
            EXPECT_TRUE(IsNull(json, "message_from"));
        }
        const std::pair<const char*, long long> numbers[] = {
            {"item2", c.item2}, {"item3", c.item3}, {"item4", c.item4}};
        for (const auto& n : numbers) {
            // A field that was not taken must be null and not 0, since 0 is what an empty field
            // that was taken gives.
            if (n.second == kNone) {
                EXPECT_TRUE(IsNull(json, n.first)) << n.first;
            } else {
                EXPECT_EQ(n.second, Number(json, n.first)) << n.first;
            }
        }
        if (c.item5) {
            EXPECT_EQ(c.item5, Text(json, "item5"));
        } else {
            EXPECT_TRUE(IsNull(json, "item5"));
        }
    }
    EXPECT_FALSE(FileExists(StorePath())) << "parsing opens no store";
}

TEST_F(TucctlTest, ParseShowsTheParsersMessageInTheTerminalsEncoding) {
    const std::string utf8 =
        "\xE6\x95\xB0\xE6\x8D\xAE\xE6\xA0\xBC\xE5\xBC\x8F\xE9\x94\x99"
        "\xE8\xAF\xAF";
    // The same bytes are expected under both locales, so the message may not be lost or replaced
    // in the plain C locale.
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        const TucctlResult r = Run({"parse", "1|500"}, "", {{"LC_ALL", locale}});
        EXPECT_EQ(0, r.status);
        EXPECT_NE(std::string::npos, r.out.find("message       " + utf8 + "\n")) << r.out;
    }
}

TEST_F(TucctlTest, JsonTextsAreEscapedAndAlwaysUtf8) {
    // A quote, a backslash and a byte that is not UTF-8 in the strategy text.
    Ok({"strategy", "a\"b\\c\xFF"});
    const std::string out = Ok({"strategy", "--json"});
    // The whole output is compared, so the escapes themselves are tested. Reading the JSON back
    // would hide how they were written. The byte FF comes out as EF BF BD, which is U+FFFD.
    EXPECT_EQ("{\"strategy\":\"a\\\"b\\\\c\xEF\xBF\xBD\"}\n", out);
}

// ---- account ---------------------------------------------------------------------------

TEST_F(TucctlTest, AccountSettingsAreSetAndShown) {
    JsonValue shown = Json({"account", "show"});
    EXPECT_EQ((Words{"settings_file", "exists", "id", "password_stored", "areacode", "cvalue"}),
              Keys(shown));
    EXPECT_EQ(SettingsPath(), Text(shown, "settings_file"));
    EXPECT_FALSE(Bool(shown, "exists"));
    EXPECT_EQ(100, Number(shown, "cvalue")) << "the default";
    EXPECT_TRUE(IsNull(shown, "id") && IsNull(shown, "areacode")) << "not stored: " << shown;

    struct Case {
        const char* key;
        std::string value;
        const char* field;
    };
    const Case cases[] = {
        {"id", "alice", "id"},
        {"id", "  spaced  ", "id"},
        {"areacode", "0571", "areacode"},
        {"cvalue", "999999999", "cvalue"},
        {"cvalue", "-99999999", "cvalue"},
        {"cvalue", "0", "cvalue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const JsonValue set = Json({"account", "set", c.key, "--", c.value});
        EXPECT_EQ(c.key, Text(set, "set"));
        shown = Json({"account", "show"});
        if (std::string(c.field) == "cvalue") {
            EXPECT_EQ(std::atof(c.value.c_str()), Number(shown, c.field));
        } else {
            EXPECT_EQ(c.value, Text(shown, c.field));
        }
    }
    EXPECT_TRUE(Bool(shown, "exists"));
    EXPECT_FALSE(Bool(shown, "password_stored"));
}

TEST_F(TucctlTest, AccountGetPrintsOneFieldAlone) {
    struct Case {
        const char* field;
        std::string before;  // with no settings file yet
        std::string after;   // once each is set
    };
    const Case cases[] = {
        {"id", "", "alice"},
        {"areacode", "", "0571"},
        {"cvalue", "100", "-42"},
        {"pwd", "not stored", "stored"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.before + "\n", Ok({"account", "get", c.field})) << c.field;
    for (const char* text : {"id", "areacode"}) {
        EXPECT_TRUE(IsNull(Json({"account", "get", text}), text)) << text << " is not stored";
    }
    RunAll({{"account", "set", "id", "alice"},
            {"account", "set", "areacode", "0571"},
            {"account", "set", "cvalue", "--", "-42"},
            {"account", "set", "pwd", "s3cret"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.after + "\n", Ok({"account", "get", c.field}));
        const JsonValue json = Json({"account", "get", c.field});
        EXPECT_EQ(Words{c.field}, Keys(json));
    }
    EXPECT_EQ("alice", Text(Json({"account", "get", "id"}), "id"));
    EXPECT_EQ(-42, Number(Json({"account", "get", "cvalue"}), "cvalue"));
    EXPECT_TRUE(Bool(Json({"account", "get", "pwd"}), "pwd"));
    const TucctlResult unknown =
        Run({"account", "get", "pwd"}, "", {{"TUCMANAGER_SETTINGS_KEY", "short"}});
    EXPECT_EQ(0u, unknown.out.rfind("unknown", 0)) << unknown.out;
    for (const Words& args :
         {Words{"account", "get", "pwd"}, Words{"--json", "account", "get", "pwd"}}) {
        EXPECT_EQ(std::string::npos, Ok(args).find("s3cret")) << "the password is never printed";
    }
}

// unset removes a key, stored or not: the texts and the password read as none again, the
// critical value as its default.
TEST_F(TucctlTest, AccountUnsetRemovesAKey) {
    struct Case {
        const char* key;
        const char* value;
        std::string after;  // what get prints once it is removed
    };
    const Case cases[] = {
        {"id", "alice", ""},
        {"areacode", "0571", ""},
        {"pwd", "s3cret", "not stored"},
        {"cvalue", "42", "100"},
    };
    for (const Case& c : cases) Ok({"account", "set", c.key, c.value});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(std::string(c.key) + " removed from " + SettingsPath() + "\n",
                  Ok({"account", "unset", c.key}));
        EXPECT_EQ(c.after + "\n", Ok({"account", "get", c.key}));
        const JsonValue again = Json({"account", "unset", c.key});
        EXPECT_EQ((Words{"unset", "settings_file"}), Keys(again));
        EXPECT_EQ(c.key, Text(again, "unset"));
    }
    const auto file = ReadFileBytes(SettingsPath());
    const std::string text(file.begin(), file.end());
    for (const char* gone : {"alice", "0571", "42", "pwd="}) {
        EXPECT_EQ(std::string::npos, text.find(gone)) << text;
    }
    const JsonValue shown = Json({"account", "show"});
    EXPECT_TRUE(IsNull(shown, "id") && IsNull(shown, "areacode")) << shown;
    EXPECT_FALSE(Bool(shown, "password_stored"));
}

TEST_F(TucctlTest, LongSettingsAreShownWhole) {
    // Longer than the buffer tucctl starts with, at the edge of a buffer that it grows, and the
    // longest value that the settings file stores (TUC_SETTINGS_VALUE_MAX_BYTES).
    for (std::size_t length : {std::size_t(300), std::size_t(4095), std::size_t(4096),
                               std::size_t(TUC_SETTINGS_VALUE_MAX_BYTES)}) {
        SCOPED_TRACE(length);
        const std::string id(length, 'i');
        // Stores the value through the library in this process, so just the reading by tucctl is
        // put to the test.
        CTucAccount settings;
        ASSERT_EQ(1, settings.SetAccount(id.c_str()));
        EXPECT_EQ(id + "\n", Ok({"account", "get", "id"}));
        EXPECT_EQ(id, Text(Json({"account", "show"}), "id"));
    }
}

TEST_F(TucctlTest, PasswordFromStandardInputIsStoredAndNeverPrinted) {
    // The first line is the password, without its ending: LF, CRLF or no ending at all give the
    // same text, and further lines are left unused.
    for (const char* input : {"s3cret\n", "s3cret\r\n", "s3cret", "s3cret\nmore lines\n"}) {
        SCOPED_TRACE(input);
        const TucctlResult set = Run({"account", "set", "pwd"}, input);
        EXPECT_EQ(0, set.status) << set.err;
        EXPECT_EQ("s3cret", StoredPassword());
        const TucctlResult shown = Run({"account", "show"});
        const TucctlResult json = Run({"account", "show", "--json"});
        for (const TucctlResult* r : {&set, &shown, &json}) {
            // Both streams are searched together, for the command that stores the password as well
            // as for the two that show the account.
            EXPECT_EQ(std::string::npos, (r->out + r->err).find("s3cret"));
        }
        EXPECT_NE(std::string::npos, shown.out.find("password        stored\n"));
        EXPECT_NE(std::string::npos, json.out.find("\"password_stored\":true"));
        const auto file = ReadFileBytes(SettingsPath());
        // The settings file must not hold the password in readable form either.
        EXPECT_EQ(std::string::npos, std::string(file.begin(), file.end()).find("s3cret"));
        // Puts another password in its place, so that the next round cannot pass on the one stored
        // before.
        Ok({"account", "set", "pwd", "other"});
    }
}

TEST_F(TucctlTest, PasswordInputThatIsRefusedStoresNothing) {
    Ok({"account", "set", "pwd", "kept"});
    const auto before = ReadFileBytes(SettingsPath());
    struct Case {
        std::string input;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {"", 11, "no password on standard input"},
        {"\n", 11, "the password is empty"},
        {std::string(21, 'p') + "\n", 64, "at most 20 characters"},
        {std::string(5000, 'p') + "\n", 64, "at most 20 characters"},
        {"bell\a\n", 64, "control characters"},
        {std::string("ab\0cd\n", 6), 64, "must not hold a NUL byte"},
        {std::string("\0\n", 2), 64, "must not hold a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const TucctlResult r = Run({"account", "set", "pwd"}, c.input);
        EXPECT_EQ(c.status, r.status);
        ExpectOneLineError(r, c.words, c.words);
        EXPECT_EQ(before, ReadFileBytes(SettingsPath()));
    }
    EXPECT_EQ("kept", StoredPassword());
}

TEST_F(TucctlTest, PasswordFromATerminalIsNotEchoed) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    // Possible just after the grantpt and unlockpt above.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // The terminal is the standard input alone. The prompt still goes to the pipe for standard
    // error, which is why it can be waited for below.
    TucctlProcess set({"account", "set", "pwd"}, {}, slave);
    // The child has its own copy; this one has done its work once the process was started.
    close(slave);
    // Echo is off before the prompt appears, so what is typed after it is not shown.
    ASSERT_TRUE(set.WaitForError("password: "));
    const char typed[] = "t3rminal\n";
    // The size less one leaves out the closing zero byte, which is not something a person types.
    ASSERT_EQ(static_cast<ssize_t>(sizeof typed - 1), write(master, typed, sizeof typed - 1));
    const TucctlResult r = set.Wait();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("t3rminal", StoredPassword());

    // Whatever the terminal showed: at most the line break, never the characters.
    std::string shown;
    // Without this the last read would wait for more output instead of failing and ending the
    // loop.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[256];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, n);
    close(master);
    EXPECT_EQ(std::string::npos, shown.find("t3rminal")) << shown;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("t3rminal"));
}

TEST_F(TucctlTest, SettingsFileFailuresHaveTheirOwnStatus) {
    const std::string file = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(file, {'x'}));
    struct Case {
        const char* name;
        Words args;
        Environment env;
    };
    // One case fails on the place of the file and one on the key for the password. Both are
    // failures of the settings and share the status 10, apart from the library's outcomes for the
    // store.
    const Case cases[] = {
        {"host directory is a file",
         {"account", "set", "id", "bob"},
         {{"TUCMANAGER_HOST_DIR", file}}},
        {"unusable settings key",
         {"account", "set", "pwd", "abc"},
         {{"TUCMANAGER_SETTINGS_KEY", "short"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TucctlResult r = Run(c.args, "", c.env);
        EXPECT_EQ(10, r.status);
        ExpectOneLineError(r, "tuclient.ini", c.name);
    }
    // Neither failure may leave a settings file behind in the usual host directory.
    EXPECT_FALSE(FileExists(SettingsPath()));
    const TucctlResult shown =
        Run({"account", "show", "--json"}, "", {{"TUCMANAGER_SETTINGS_KEY", "short"}});
    // Null means that it is not known whether a password is stored; false would claim that there
    // is none.
    EXPECT_NE(std::string::npos, shown.out.find("\"password_stored\":null")) << shown.out;
}

// The hint follows from which directory failed and what is there now, whatever words the
// system gives its reason in.
TEST_F(TucctlTest, HintsNameThePlaceThatFailed) {
    const std::string missing = root_ + "/no-such-host";
    // A host directory that the other user may not write in, and a store that user may use.
    const std::string locked = root_ + "/locked-host";
    const std::string theirs = root_ + "/theirs";
    // Everyone may enter and read this directory, but just its owner may write, so the other user
    // fails at the write and not on the way in.
    ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
    const bool root = geteuid() == 0;
    const int other = 65534;
    if (root) {
        // Lets the other user pass through to the directories below without being able to list
        // this one.
        ASSERT_EQ(0, chmod(root_.c_str(), 0711));
        // That user needs a place to write for the store, or the run would fail there before it
        // got to the host directory.
        ASSERT_EQ(0, chown(theirs.c_str(), other, other));
    }
    Ok({"grant", "100", "1"});  // a store to back up
    struct Case {
        const char* name;
        Words args;
        std::string hostDir;
        int uid;
        int status;
        std::string hint;
    };
    const std::string missingHint = "; hint: the host directory " + missing +
                                    " is missing: make it, or give the host's directory with "
                                    "--host-dir DIR";
    const std::string lockedHint = "; hint: this user may not write in the host directory " +
                                   locked +
                                   ": run as a user who may, or give another with "
                                   "--host-dir DIR";
    // Each fault is tried with a command that writes the settings and one that writes the backup.
    // The statuses differ, 10 and 8, while the hint has to be the same.
    const Case cases[] = {
        {"account set, host directory missing",
         {"account", "set", "id", "bob"},
         missing,
         -1,
         10,
         missingHint},
        {"backup, host directory missing", {"backup"}, missing, -1, 8, missingHint},
        {"account set, host directory not writable",
         {"account", "set", "id", "bob"},
         locked,
         other,
         10,
         lockedHint},
        {"backup, host directory not writable", {"backup"}, locked, other, 8, lockedHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.uid != -1 && !root) {
            // Printed by hand because GTEST_SKIP would leave the whole test, and the remaining
            // cases do not all need root.
            std::printf("[ SKIPPED  ] %s: needs root to run tucctl as another user\n", c.name);
            continue;
        }
        Environment env = {{"TUCMANAGER_HOST_DIR", c.hostDir}};
        if (c.uid != -1) {
            env.push_back({"TUCMANAGER_SYSTEM_DIR", theirs + "/system"});
            env.push_back({"TUCMANAGER_OBJECT_DIR", theirs + "/objects"});
            // Run as the other user, so that the store and the objects belong to that user and
            // there is something to back up.
            ASSERT_EQ(0, RunTucctl({"grant", "100", "1"}, "", env, c.uid).status);
        }
        // Calls RunTucctl itself, since Run has no way to name a user.
        const TucctlResult r = RunTucctl(c.args, "", env, c.uid);
        EXPECT_EQ(c.status, r.status);
        ExpectOneLineError(r, c.hint, c.name);
        // These are the words of other hints, about the store's directory and its groups. They
        // would send the reader to the wrong place.
        for (const char* wrong : {"install the tucmanager package", "member", "group"}) {
            EXPECT_EQ(std::string::npos, r.err.find(wrong)) << r.err;
        }
    }
}

// A member of the group that shares a store (root's directory, mode 2770) who has not set the
// share group is told to set it: the directory is not in the way, the missing setting is.
TEST_F(TucctlTest, AGroupMemberWithoutTheShareGroupIsToldToSetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a group and a user of it";
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::ThrowawayUser member(group.name());
    if (!member.made()) GTEST_SKIP() << member.why();
    ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    const std::string shared = root_ + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chown(shared.c_str(), 0, group.gid()));
    ASSERT_EQ(0, chmod(shared.c_str(), 02770));
    const Environment env = {{"TUCMANAGER_SYSTEM_DIR", shared},
                             {"TUCMANAGER_OBJECT_DIR", ""},
                             {"TUCMANAGER_SHARE_GROUP", ""}};
    const TucctlResult r = RunTucctl({"status"}, "", env, static_cast<int>(member.uid()),
                                     static_cast<int>(member.gid()));
    EXPECT_EQ(13, r.status) << r.err;
    ExpectOneLineError(r, "set TUCMANAGER_SHARE_GROUP to that group", "a member, no share group");
    EXPECT_EQ(std::string::npos, r.err.find("have it removed")) << r.err;

    // With the setting, the same member uses the store.
    Environment withGroup = env;
    withGroup.back().second = group.name();
    const TucctlResult shares = RunTucctl({"status"}, "", withGroup, static_cast<int>(member.uid()),
                                          static_cast<int>(member.gid()));
    EXPECT_EQ(0, shares.status) << shares.err;
}

// Runs tucctl as the user args[0] (uid) with that user's groups (so a member of a group is
// one), its standard error into the file args[1], with the rest of the arguments; exits with
// tucctl's status.
TUC_CHILD(tucctl_as_member) {
    // The file is made while this is still root, in a directory the user may not write.
    const int err = open(args.at(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) return 125;
    const struct passwd* user = getpwuid(static_cast<uid_t>(std::stoul(args.at(0))));
    if (!user || !tuc_test::BecomeUser(user->pw_uid, user->pw_gid, 022)) return 125;
    std::vector<char*> argv{const_cast<char*>(TUCCTL_PATH)};
    for (std::size_t k = 2; k < args.size(); ++k)
        argv.push_back(const_cast<char*>(args[k].c_str()));
    argv.push_back(nullptr);
    execv(TUCCTL_PATH, argv.data());
    return 126;
}

// A store made before it was shared with its group (by hand, or by tucctl before the package
// was installed) stays root's, 0600: root is refused for a file that is not the share group's,
// and a member of the group for one it may not open. Each hint names the step that hands the
// store to the group, and that step works; only a user outside the group is asked to become
// a member.
TEST_F(TucctlTest, AStoreMadeBeforeItWasSharedIsHandedToTheGroupByTheStepTheHintNames) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    const tuc_test::ThrowawayUser member(group.name()), outsider;
    if (!member.made()) GTEST_SKIP() << member.why();
    if (!outsider.made()) GTEST_SKIP() << outsider.why();
    ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    const std::string store = root_ + "/store";
    // Made by root with no share group: the store's directory 0700 and its files 0600, root's.
    const Environment unshared = {{"TUCMANAGER_SYSTEM_DIR", store},
                                  {"TUCMANAGER_OBJECT_DIR", ""},
                                  {"TUCMANAGER_SHARE_GROUP", ""}};
    ASSERT_EQ(0, Run({"grant", "100", "7"}, "", unshared).status);
    const Environment shared = {{"TUCMANAGER_SYSTEM_DIR", store},
                                {"TUCMANAGER_OBJECT_DIR", ""},
                                {"TUCMANAGER_SHARE_GROUP", group.name()}};
    const std::string step = "chgrp -hR " + group.name() + " " + store +
                             " && chmod -R g+rwX,o-rwx " + store + " && chmod g+s " + store;
    // As root, with the directory still root's, then with it the group's (as the package's
    // set-up leaves it) and the files still root's.
    const TucctlResult asRoot = Run({"status"}, "", shared);
    EXPECT_EQ(13, asRoot.status);
    ExpectOneLineError(asRoot, "it does not belong to TUCMANAGER_SHARE_GROUP", "root");
    EXPECT_NE(std::string::npos,
              asRoot.err.find("; hint: " + store + " is not the group " + group.name() +
                              "'s: the store was made before it was shared with the group"))
        << asRoot.err;
    EXPECT_NE(std::string::npos, asRoot.err.find("; hand it to the group")) << asRoot.err;
    EXPECT_NE(std::string::npos, asRoot.err.find(step)) << asRoot.err;
    ASSERT_EQ(0, chown(store.c_str(), 0, group.gid()));
    ASSERT_EQ(0, chmod(store.c_str(), 02770));
    const TucctlResult again = Run({"status"}, "", shared);
    EXPECT_EQ(13, again.status);
    EXPECT_NE(std::string::npos, again.err.find("was made before it was shared")) << again.err;
    EXPECT_NE(std::string::npos, again.err.find(step)) << again.err;

    // As users: a member is told to have root hand it over, not to become what it is.
    for (const tuc_test::ThrowawayUser* user : {&member, &outsider}) {
        const bool isMember = user == &member;
        SCOPED_TRACE(isMember ? "a member" : "a user outside the group");
        const std::string errors = root_ + "/errors-" + user->name();
        for (const auto& setting : shared)
            tuc_test::SetSetting(setting.first.c_str(), setting.second);
        const int status = tuc_test::WaitChild(tuc_test::SpawnChild(
            "tucctl_as_member", {std::to_string(user->uid()), errors, "status"}));
        tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", systemDir_);
        tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
        tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", "");  // none, whatever the build's default
        const auto said = ReadFileBytes(errors);
        const std::string text(said.begin(), said.end());
        EXPECT_NE(0, status) << text;
        if (isMember) {
            EXPECT_NE(std::string::npos, text.find("; hint: ")) << text;
            EXPECT_NE(std::string::npos, text.find("have root hand it to the group")) << text;
            EXPECT_NE(std::string::npos, text.find(step)) << text;
            EXPECT_EQ(std::string::npos, text.find("ask to be made a member")) << text;
        } else {
            EXPECT_NE(std::string::npos, text.find("ask to be made a member")) << text;
            EXPECT_EQ(std::string::npos, text.find("chgrp")) << text;
        }
    }

    // The step as the hint names it: afterwards root and the member use the store.
    ASSERT_EQ(0, std::system(step.c_str())) << step;
    const TucctlResult handed = Run({"--json", "status"}, "", shared);
    EXPECT_EQ(0, handed.status) << handed.err;
    EXPECT_EQ(7, Number(ReadJson(handed.out), "center_id"));
    for (const auto& setting : shared) tuc_test::SetSetting(setting.first.c_str(), setting.second);
    const std::string errors = root_ + "/errors-after";
    const int status = tuc_test::WaitChild(tuc_test::SpawnChild(
        "tucctl_as_member", {std::to_string(member.uid()), errors, "draw", "1"}));
    tuc_test::SetSetting("TUCMANAGER_SYSTEM_DIR", systemDir_);
    tuc_test::SetSetting("TUCMANAGER_OBJECT_DIR", objectDir_);
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", "");
    const auto said = ReadFileBytes(errors);
    EXPECT_EQ(0, status) << std::string(said.begin(), said.end());
}

// Without a usable mutex nothing may count, and nothing can be waited for: a backup (which
// takes the lock without init) fails at once with the mutex's own reason, with or without a
// bound on the wait, as every other command does; never "another process holds it".
TEST_F(TucctlTest, BackupWithoutAUsableMutexFailsAtOnceWithTheMutexsReason) {
    const std::string file = root_ + "/plain-file";
    ASSERT_TRUE(tuc_test::WriteFileBytes(file, {'x'}));
    struct Case {
        const char* name;
        Environment env;
        std::string why;              // the library's reason
        bool anyoneMayWrite = false;  // the mutex file made writable by any user
    };
    const Case cases[] = {
        {"the mutex file writable by any user", {}, "any user may write it", true},
        {"an object directory that is a file",
         {{"TUCMANAGER_OBJECT_DIR", file + "/objects"}},
         "making the directory " + file + "/objects: Not a directory"},
        {"a missing parent of the system directory",
         {{"TUCMANAGER_SYSTEM_DIR", root_ + "/missing/system"}, {"TUCMANAGER_OBJECT_DIR", ""}},
         "making the directory " + root_ + "/missing/system: No such file or directory"},
    };
    Ok({"grant", "100", "1"});
    const std::string mutex = objectDir_ + "/" + tuc::kMutexName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anyoneMayWrite) {
            ASSERT_EQ(0, chmod(mutex.c_str(), 0666));
        }
        for (const Words& args : {Words{"backup"}, Words{"--timeout", "1", "backup"}}) {
            const TucctlResult r = Run(args, "", c.env);
            EXPECT_FALSE(r.hung) << Describe(args) << " waited";
            EXPECT_EQ(13, r.status) << Describe(args) << ": " << r.err;
            ExpectOneLineError(r, "cannot take the lock for the backup", Describe(args));
            EXPECT_NE(std::string::npos, r.err.find("(TUCRET_CREATE_MUTEX); why: ")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
            EXPECT_EQ(std::string::npos, r.err.find("another process holds it")) << r.err;
        }
        // status says the same.
        const TucctlResult status = Run({"status"}, "", c.env);
        EXPECT_EQ(13, status.status);
        EXPECT_NE(std::string::npos, status.err.find(c.why)) << status.err;
        if (c.anyoneMayWrite) {
            ASSERT_EQ(0, chmod(mutex.c_str(), 0600));
        }
    }
    EXPECT_FALSE(FileExists(BackupPath()));
}

// Commands that only read make nothing: no directory, no mutex file, no store, even where the
// store's directory is not there yet, so that nothing stands in the way of the package's
// set-up of it.
TEST_F(TucctlTest, CommandsThatOnlyReadMakeNothing) {
    const std::string none = root_ + "/none";
    ASSERT_EQ(0, mkdir(none.c_str(), 0700));
    const Environment env = {{"TUCMANAGER_SYSTEM_DIR", none + "/system"},
                             {"TUCMANAGER_OBJECT_DIR", none + "/objects"},
                             {"TUCMANAGER_HOST_DIR", none + "/host"}};
    for (const Words& args :
         {Words{"parse", "1|500|7"}, Words{"--json", "parse", "0|message"}, Words{"paths"},
          Words{"--json", "paths"}, Words{"--help"}, Words{"paths", "--help"}, Words{"--version"},
          Words{"help", "parse"}}) {
        SCOPED_TRACE(Describe(args));
        const TucctlResult r = Run(args, "", env);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::vector<std::string>(), tuc_test::DirectoryNames(none));
    }
    // Where the store would lie, all the same.
    EXPECT_EQ(none + "/system/wevtucinfo.dat",
              Text(ReadJson(Run({"--json", "paths"}, "", env).out), "store_file"));
}

TEST_F(TucctlTest, BackupWithNoStoreSaysWhy) {
    const TucctlResult r = Run({"backup"});
    EXPECT_EQ(8, r.status);
    ExpectOneLineError(r, "(TUCRET_BACKUP_FAILED); why: no store yet at " + StorePath(), "backup");
    // Asking for a backup must not make an empty store on the way, which would then look like a
    // real one.
    EXPECT_FALSE(FileExists(StorePath())) << "a backup makes no store";
    EXPECT_FALSE(FileExists(BackupPath()));
}

TEST_F(TucctlTest, SettingsPathThatIsADirectoryIsAnError) {
    // A directory can be opened for reading on POSIX, so it is a different failure from a missing
    // file and has to be noticed as such. A missing file is no error: account show then gives the
    // defaults.
    ASSERT_EQ(0, mkdir(SettingsPath().c_str(), 0700));
    // Covers commands that just read the settings, metrics among them. None may take the directory
    // for an empty file and print defaults.
    for (const Words& args :
         {Words{"account", "show"}, Words{"--json", "account", "show"},
          Words{"account", "get", "cvalue"}, Words{"--host-dir", hostDir_, "metrics"}}) {
        SCOPED_TRACE(Describe(args));
        const TucctlResult r = Run(args);
        EXPECT_EQ(10, r.status);
        ExpectOneLineError(r, "; why: " + SettingsPath() + " is a directory", Describe(args));
    }
}

// --json holds for help and the version as for every command: one object on one line.
TEST_F(TucctlTest, JsonIsHonouredByHelpAndVersion) {
    struct Case {
        Words args;
        const char* command;  // the help's command, or null for the overview
    };
    const Case cases[] = {
        {{"help"}, nullptr},
        {{"--help"}, nullptr},
        {{"help", "metrics"}, "metrics"},
        {{"status", "--help"}, "status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        // Json puts its option in front, so it comes before "help" and "--help" alike.
        const JsonValue help = Json(c.args);
        EXPECT_EQ((std::vector<std::string>{"command", "help"}), Keys(help));
        if (c.command) {
            EXPECT_EQ(c.command, Text(help, "command"));
            EXPECT_EQ(0u, Text(help, "help").rfind(std::string("usage: tucctl ") + c.command, 0));
        } else {
            // The key is there for the overview as well, with null, so a reader finds the same two
            // keys each time.
            EXPECT_TRUE(IsNull(help, "command"));
            EXPECT_EQ(0u, Text(help, "help").rfind("usage: tucctl ", 0));
        }
    }
    const JsonValue version = Json({"--version"});
    EXPECT_EQ((std::vector<std::string>{"tucctl", "library"}), Keys(version));
    // Compared with the version of the library that this test is linked with.
    EXPECT_EQ(tuc_version(), Text(version, "library"));
    EXPECT_FALSE(FileExists(StorePath())) << "help and the version open no store";
}

// The section `heading` of the tucctl(1) manual page source, the reference of the commands.
std::string ManSection(const std::string& heading) {
    const std::vector<unsigned char> bytes = ReadFileBytes(TUC_DOCS_DIR "/man/tucctl.1.scd");
    const std::string text(bytes.begin(), bytes.end());
    // The line breaks make the heading match as a whole line, and the blank after the single #
    // keeps subheadings from counting. The section ends before the next such heading; for the last
    // one substr stops at the end of the text. An unknown heading gives an empty text.
    const std::size_t start = text.find("\n# " + heading + "\n");
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find("\n# ", start + 1) - start);
}

// Every command the overview lists has an entry in the manual page's commands and in its JSON
// fields, since every command prints JSON.
TEST_F(TucctlTest, ManPageNamesEveryCommand) {
    const std::string overview = Ok({"--help"});
    // The command list is taken from the overview itself, so a command added there is checked
    // without a change to this test.
    const std::size_t from = overview.find("commands:\n"), to = overview.find("\noptions:");
    ASSERT_NE(std::string::npos, from);
    std::vector<std::string> commands;
    for (std::size_t at = overview.find("\n  ", from); at < to;
         at = overview.find("\n  ", at + 1)) {
        // The name starts after the line break and two blanks and ends at the next blank or line
        // break.
        const std::string name =
            overview.substr(at + 3, overview.find_first_of(" \n", at + 3) - at - 3);
        if (name.empty()) continue;  // a command's second line
        // A command listed on several lines with its different forms is taken once; the comparison
        // with the last name suffices because these lines follow one another.
        if (commands.empty() || commands.back() != name) commands.push_back(name);
    }
    ASSERT_FALSE(commands.empty()) << overview;
    // The first and the last name are known. They guard the reading above, which could otherwise
    // find too little and still pass.
    EXPECT_EQ("status", commands.front()) << overview;
    EXPECT_EQ("help", commands.back()) << overview;
    for (const char* heading : {"COMMANDS", "JSON"}) {
        const std::string section = ManSection(heading);
        ASSERT_FALSE(section.empty()) << heading;
        for (const std::string& command : commands) {
            // The manual sets a command in bold either alone, as *name*, or together with its
            // arguments, as *name followed by a blank.
            const bool listed = section.find("*" + command + "*") != std::string::npos ||
                                section.find("*" + command + " ") != std::string::npos;
            EXPECT_TRUE(listed) << "tucctl(1)'s " << heading << " lacks " << command;
        }
    }
}

// ---- the host directory and the backup -------------------------------------------------

TEST_F(TucctlTest, HostDirOptionMovesTheSettingsFileAndTheBackup) {
    const std::string other = root_ + "/other-host";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    Ok({"grant", "100", "1"});
    // The option is tried in front of the command here and, joined by an equals sign, after it in
    // the backup below.
    Ok({"--host-dir", other, "account", "set", "id", "bob"});
    EXPECT_EQ("store copied to " + other + "/wevtucinfohistory.dat\n",
              Ok({"backup", "--host-dir=" + other}));
    EXPECT_TRUE(FileExists(other + "/tuclient.ini"));
    EXPECT_EQ(ReadFileBytes(StorePath()), ReadFileBytes(other + "/wevtucinfohistory.dat"));
    // The two files are looked for in the usual place too, since writing to both directories would
    // pass the checks above.
    EXPECT_FALSE(FileExists(SettingsPath())) << "the usual host directory is left alone";
    EXPECT_FALSE(FileExists(BackupPath()));
    EXPECT_EQ("bob", Text(Json({"--host-dir", other, "account", "show"}), "id"));

    // Without the option the next backup goes to the usual place again, so the directory given
    // before was not remembered.
    const JsonValue backup = Json({"backup"});
    EXPECT_EQ(BackupPath(), Text(backup, "backup"));
    EXPECT_EQ(ReadFileBytes(StorePath()), ReadFileBytes(BackupPath()));
}

// ---- the paths -------------------------------------------------------------------------

// What the library itself answers in this process, whose settings tucctl inherits.
std::string LibraryStorePath() {
    char path[4096] = {0};
    // Asks for the path without calling init, so no store is made by asking.
    CTucManagerEx counter;
    counter.GetStorePath(path, sizeof path);
    counter.fini();
    return path;
}

TEST_F(TucctlTest, PathsAreTheLibrarysOwn) {
    const std::string other = root_ + "/other-host";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    const std::string tooLong = root_ + "/" + std::string(300, 'h');
    struct Case {
        const char* name;
        Words options;
        Environment env;
        std::string hostDir;  // where the backup and the settings file lie; empty: nowhere
    };
    // The last case gives a directory from which no path can be made. Both files must then be
    // shown as having no place, while the store's path and the exit status are not affected.
    const Case cases[] = {
        {"the test's settings", {}, {}, hostDir_},
        {"--host-dir", {"--host-dir", other}, {}, other},
        {"a host directory too long for any path", {}, {{"TUCMANAGER_HOST_DIR", tooLong}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words args = c.options;
        // The command goes in front of its options here, and --json in front of both further down,
        // so the same words serve for the two forms.
        args.insert(args.begin(), "paths");
        const TucctlResult text = Run(args, "", c.env);
        EXPECT_EQ(0, text.status) << text.err;
        const std::string backup = c.hostDir.empty() ? "" : c.hostDir + "/wevtucinfohistory.dat";
        const std::string settings = c.hostDir.empty() ? "" : c.hostDir + "/tuclient.ini";
        // The whole output is compared, which also fixes the order of the lines and the dash for a
        // path that does not exist.
        EXPECT_EQ("store file    " + LibraryStorePath() + "\n" + "backup file   " +
                      (backup.empty() ? "-" : backup) + "\n" + "settings file " +
                      (settings.empty() ? "-" : settings) + "\n",
                  text.out);

        args.insert(args.begin(), "--json");
        const TucctlResult json = Run(args, "", c.env);
        const JsonValue value = ReadJson(json.out);
        ASSERT_TRUE(value.is_object()) << json.out;
        // Held against the path the fixture expects, where the plain form was held against the
        // library's own answer, so the two must agree as well.
        EXPECT_EQ(StorePath(), Text(value, "store_file"));
        if (c.hostDir.empty()) {
            EXPECT_TRUE(IsNull(value, "backup_file") && IsNull(value, "settings_file")) << json.out;
        } else {
            EXPECT_EQ(backup, Text(value, "backup_file"));
            EXPECT_EQ(settings, Text(value, "settings_file"));
        }
    }
    EXPECT_FALSE(FileExists(StorePath())) << "asking for the paths makes no store";
}

}  // namespace
