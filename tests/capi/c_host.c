/* c_host.c - a host written in C89 that uses tucmanager through tucmanager_c.h alone, linked
 * against the shared library (the DLL on Windows).
 *
 * Run by c_interface_test.cpp, which gives it directories of its own:
 *   c_host all                    every call of the interface, its results and its refusals
 *   c_host draw COUNT COST CENTER draws COUNT times under the lock, checking each hold
 *   c_host open-fails             tuc_counter_open fails: a TUCRET code and a null handle
 *   c_host backup-fails           tuc_counter_backup answers TUCRET_BACKUP_FAILED
 *   c_host account-unusable       tuc_account_open answers 0 and a null handle, with a reason
 *   c_host key-unusable           tuc_account_key_usable answers 0 (the key setting is bad)
 * Exit status 0 when every check held; see each mode for the others.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tucmanager/tucmanager_c.h"
#include "tucmanager/tucmanager_version.h"

/* Exercises the C interface from outside the library, one mode per run, chosen by the first
   argument in main. The checks tally into two process-wide counters, and except in the draw mode
   the exit status comes from the failed one. The "all" mode passes one counter handle and one
   account handle through a series of steps whose order matters: the counting step needs a record
   nobody has used and leaves it granted and reset, and the handle-sharing step then draws from
   that same record. The draw mode tallies nothing and returns its own code, so it can run beside
   other processes that draw from the record. The remaining modes expect surroundings prepared so
   that one particular call fails. */
static int g_failed = 0;
static int g_passed = 0;

/* The condition is evaluated once; its second use is only turned into text. So a call with side
   effects, such as a draw or a lock, can stand inside CHECK and still happen a single time. */
#define CHECK(condition) Check((condition) ? 1 : 0, #condition, __LINE__)

/* A failed check is counted and printed, but the run goes on, so one run can show several
   failures. Code after a CHECK therefore cannot assume that the condition held. */
static void Check(int held, const char* text, int line) {
    if (held) {
        ++g_passed;
    } else {
        ++g_failed;
        fprintf(stderr, "c_host.c:%d: failed: %s\n", line, text);
    }
}

/* True when the last failure of this thread names `what`; says what it names otherwise. */
static int LastErrorNames(const char* what) {
    /* Zeroed first, so that the message below prints an empty string, not stray bytes, when
       tuc_last_error writes nothing. */
    char text[512];
    memset(text, 0, sizeof text);
    /* A substring is enough, so the wording around the name may change freely. Where several
       refusals come before one such check, it speaks only for the last of them. */
    if (tuc_last_error(text, (int)sizeof text) > 0 && strstr(text, what) != NULL) return 1;
    fprintf(stderr, "the last error \"%s\" does not name \"%s\"\n", text, what);
    return 0;
}

/* Needs no handle and no store, so it can run before anything is opened. Functions that return a
   TUCRET code must answer TUCRET_NOT_INITIALISED, the yes/no and length functions 0, and the
   parser -1. */
static void NullHandlesAreRefused(void) {
    char text[100];
    /* The value 7 marks the outputs as untouched: a refused call that wrote to one of them would
       break the comparisons with 7 further down. */
    int a = 7, b = 7, c = 7;
    tuc_status_info info;
    memset(&info, 0, sizeof info);
    memset(text, 0, sizeof text);

    CHECK(tuc_counter_open(NULL) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_open"));
    CHECK(tuc_counter_open_at(NULL, NULL, NULL, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_open_at"));
    /* These three return nothing, so there is no result to check; the test is that the program
       survives the calls. */
    tuc_counter_close(NULL);
    tuc_counter_lock(NULL);
    tuc_counter_unlock(NULL);
    CHECK(tuc_counter_try_lock(NULL, 0) == 0);
    CHECK(LastErrorNames("tuc_counter_try_lock"));
    CHECK(tuc_counter_store_path(NULL, text, (int)sizeof text) == 0);
    CHECK(LastErrorNames("tuc_counter_store_path"));
    CHECK(tuc_counter_backup_path(NULL, text, (int)sizeof text) == 0);
    CHECK(LastErrorNames("tuc_counter_backup_path"));
    CHECK(tuc_counter_grant(NULL, 1, 1) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_grant"));
    CHECK(tuc_counter_draw(NULL, 1) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_draw"));
    CHECK(tuc_counter_cost(NULL, &a, &b, &c) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_remaining(NULL, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_center(NULL, &a, &b, &c) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_state(NULL, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_reset(NULL) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_set_strategy(NULL, "x") == 0);
    CHECK(tuc_counter_strategy(NULL, text, (int)sizeof text) == 0);
    CHECK(tuc_counter_backup(NULL) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_backup"));
    CHECK(tuc_counter_restore(NULL, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_restore"));
    CHECK(a == 7 && b == 7 && c == 7);

    CHECK(tuc_parse_status(NULL, text, (int)sizeof text, &info) == -1);
    CHECK(LastErrorNames("tuc_parse_status"));
    /* The status string itself has all five items, so the null info pointer alone must cause the
       -1. */
    CHECK(tuc_parse_status("1|2|3|4|5", text, (int)sizeof text, NULL) == -1);

    CHECK(tuc_account_open(NULL) == 0);
    CHECK(LastErrorNames("tuc_account_open"));
    CHECK(tuc_account_open_at(NULL, NULL) == 0);
    CHECK(LastErrorNames("tuc_account_open_at"));
    tuc_account_close(NULL);
    CHECK(tuc_account_id(NULL, text, (int)sizeof text) == 0);
    CHECK(tuc_account_set_id(NULL, "x") == 0);
    CHECK(tuc_account_area_code(NULL, text, (int)sizeof text) == 0);
    CHECK(tuc_account_set_area_code(NULL, "x") == 0);
    CHECK(tuc_account_password(NULL, text, (int)sizeof text) == 0);
    CHECK(tuc_account_set_password(NULL, "x") == 0);
    CHECK(tuc_account_critical_value(NULL, &a) == 0);
    CHECK(tuc_account_set_critical_value(NULL, 5) == 0);
    CHECK(LastErrorNames("tuc_account_set_critical_value"));
    CHECK(tuc_account_settings_path(NULL, text, (int)sizeof text) == 0);
    CHECK(LastErrorNames("tuc_account_settings_path"));
    CHECK(tuc_account_key_usable(NULL) == 0);
    CHECK(LastErrorNames("tuc_account_key_usable"));
    CHECK(tuc_account_remove_password(NULL) == 0);
    CHECK(LastErrorNames("tuc_account_remove_password"));
    CHECK(tuc_account_remove_critical_value(NULL) == 0);
    CHECK(LastErrorNames("tuc_account_remove_critical_value"));
    CHECK(a == 7);
}

/* Both handles must be open, so that the missing output is the only ground for refusal. Null takes
   each output position in turn, because a function could test one pointer and forget another. */
static void NullOutputsAreRefused(tuc_counter* counter, tuc_account* account) {
    int a = 7;
    CHECK(tuc_counter_cost(counter, NULL, &a, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_cost(counter, &a, NULL, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_cost(counter, &a, &a, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(LastErrorNames("tuc_counter_cost"));
    CHECK(tuc_counter_remaining(counter, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_center(counter, NULL, &a, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_center(counter, &a, NULL, &a) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_center(counter, &a, &a, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_state(counter, NULL) == TUCRET_NOT_INITIALISED);
    CHECK(tuc_counter_set_strategy(counter, NULL) == 0);
    CHECK(tuc_counter_strategy(counter, NULL, 100) == 0);
    CHECK(LastErrorNames("tuc_counter_strategy"));
    /* One variable served as all the valid outputs, so this single comparison shows that no
       refused call stored a partial result before it noticed the null. */
    CHECK(a == 7);

    CHECK(tuc_account_id(account, NULL, 10) == 0);
    CHECK(tuc_account_area_code(account, NULL, 10) == 0);
    CHECK(tuc_account_password(account, NULL, 10) == 0);
    /* A null password is refused, unlike a null id or area code, which KeepsAccountSettings uses
       to clear the stored value. */
    CHECK(tuc_account_set_password(account, NULL) == 0);
    CHECK(tuc_account_critical_value(account, NULL) == 0);
    CHECK(LastErrorNames("tuc_account_critical_value"));
    CHECK(tuc_counter_store_path(counter, NULL, 10) == 0);
    CHECK(tuc_counter_backup_path(counter, NULL, 10) == 0);
    CHECK(tuc_account_settings_path(account, NULL, 10) == 0);
    CHECK(LastErrorNames("tuc_account_settings_path"));
}

/* Every result has its name and a line of text; a value that names none has no name. */
static void NamesResults(void) {
    /* The position in this list is the numeric code: index 0 must be TUCRET_OK and index 10
       TUCRET_CREATE_MUTEX. A new code has to be added at its own number, or the loop compares the
       wrong names. */
    static const char* const names[] = {"TUCRET_OK",
                                        "TUCRET_OPEN_FILE",
                                        "TUCRET_CREATE_MAPPING",
                                        "TUCRET_MAP_VIEW",
                                        "TUCRET_COUNTING",
                                        "TUCRET_BAD_STATE",
                                        "TUCRET_NO_CENTER",
                                        "TUCRET_NOT_COUNTING",
                                        "TUCRET_BACKUP_FAILED",
                                        "TUCRET_NOT_INITIALISED",
                                        "TUCRET_CREATE_MUTEX"};
    int k;
    for (k = 0; k < (int)(sizeof names / sizeof names[0]); ++k) {
        const char* text = tuc_result_text(k);
        CHECK(tuc_result_name(k) != NULL && strcmp(tuc_result_name(k), names[k]) == 0);
        CHECK(text != NULL && text[0] != '\0' && strchr(text, '\n') == NULL);
    }
    CHECK(strstr(tuc_result_text(TUCRET_COUNTING), "reset") != NULL);
    /* TUCRET_CREATE_MUTEX is taken as the last code, so the value after it must have no name. A
       code appended to the interface makes this check fail until it is updated. */
    CHECK(tuc_result_name(-1) == NULL && tuc_result_name(TUCRET_CREATE_MUTEX + 1) == NULL);
    /* Unlike the name, the text is never null for these unknown values, so a host can print it
       without a test. */
    CHECK(tuc_result_text(-1) != NULL && tuc_result_text(1000) != NULL);
}

/* The paths of the store, the backup and the settings: in the directories the run was given,
 * the same as the classes report, and refused whole when the buffer is too small. */
static void ReportsPaths(tuc_counter* counter, tuc_account* account) {
    char path[260];
    char small[4];
    /* Either variable may be unset, in which case getenv gives null and the matching prefix check
       passes without comparing. */
    const char* system = getenv("TUCMANAGER_SYSTEM_DIR");
    const char* host = getenv("TUCMANAGER_HOST_DIR");
    int length;
    memset(path, 0, sizeof path);
    length = tuc_counter_store_path(counter, path, (int)sizeof path);
    /* The returned length leaves out the terminating zero, which is why it must equal strlen. */
    CHECK(length > 0 && length == (int)strlen(path) && strstr(path, "wevtucinfo.dat") != NULL);
    CHECK(system == NULL || strncmp(path, system, strlen(system)) == 0);
    length = tuc_counter_backup_path(counter, path, (int)sizeof path);
    CHECK(length > 0 && strstr(path, "wevtucinfohistory.dat") != NULL);
    CHECK(host == NULL || strncmp(path, host, strlen(host)) == 0);
    length = tuc_account_settings_path(account, path, (int)sizeof path);
    CHECK(length > 0 && strstr(path, "tuclient.ini") != NULL);
    CHECK(host == NULL || strncmp(path, host, strlen(host)) == 0);
    /* Filled with a non-zero byte, so that finding '\0' in the first place proves the call emptied
       the buffer. Four bytes cannot hold a path that contains a 14-character file name, so the
       refusal is certain. */
    memset(small, 'x', sizeof small);
    CHECK(tuc_counter_store_path(counter, small, (int)sizeof small) == 0 && small[0] == '\0');
    CHECK(tuc_account_settings_path(account, small, (int)sizeof small) == 0);
    CHECK(tuc_account_key_usable(account) == 1);
}

/* Walks the record from new to granted, counting and reset, then through backup and restore. It
   needs a store that no earlier run has touched, since the first check demands TUC_STATE_NEW. It
   leaves a center of 1000 in the reset state, which HandlesShareTheRecord relies on. */
static void CountsThroughTheRecord(tuc_counter* counter) {
    char text[TUC_STRATEGY_MAX_CHARS + 1];
    char longText[150];
    int value = -1, id = -1, at = -1, total = -1, start = -1, last = -1, remaining = -1;
    int state = -1;

    /* The lock is held until after the reset, so another process cannot draw between a change and
       the check that reads it back. */
    tuc_counter_lock(counter);
    CHECK(tuc_counter_state(counter, &state) == TUCRET_OK && state == TUC_STATE_NEW);
    CHECK(tuc_counter_center(counter, &value, &id, &at) == TUCRET_NO_CENTER);
    /* The outputs still hold their starting -1: a call that answers TUCRET_NO_CENTER must leave
       them alone. */
    CHECK(value == -1 && id == -1 && at == -1);
    CHECK(tuc_counter_cost(counter, &total, &start, &last) == TUCRET_NO_CENTER);
    CHECK(tuc_counter_remaining(counter, &remaining) == TUCRET_NO_CENTER);
    CHECK(total == -1 && remaining == -1);

    CHECK(tuc_counter_grant(counter, 1000, 1) == TUCRET_OK);
    CHECK(tuc_counter_center(counter, &value, &id, &at) == TUCRET_OK);
    CHECK(value == 1000 && id == 1 && at > 0);
    CHECK(tuc_counter_draw(counter, 25) == TUCRET_OK);
    /* The remaining amount is the center less the total cost: 1000 - 25 = 975. */
    CHECK(tuc_counter_remaining(counter, &remaining) == TUCRET_OK && remaining == 975);
    CHECK(tuc_counter_cost(counter, &total, &start, &last) == TUCRET_OK);
    CHECK(total == 25 && start > 0 && start <= last);
    CHECK(tuc_counter_state(counter, &state) == TUCRET_OK && state == TUC_STATE_COUNTING);
    /* A grant with a new id is refused while a period is counting, whereas repeating the current
       id succeeds without changing anything. */
    CHECK(tuc_counter_grant(counter, 500, 2) == TUCRET_COUNTING);
    CHECK(tuc_counter_grant(counter, 1000, 1) == TUCRET_OK); /* the same id: ignored */

    memset(text, 0, sizeof text);
    CHECK(tuc_counter_set_strategy(counter, "text") == 1);
    CHECK(tuc_counter_strategy(counter, text, (int)sizeof text) == 1);
    CHECK(strcmp(text, "text") == 0);
    /* Makes 149 characters and a terminator. The setter still answers 1 for this overlong text,
       and reading it back must give exactly TUC_STRATEGY_MAX_CHARS characters: the text is cut,
       not refused. */
    memset(longText, 'a', sizeof longText - 1);
    longText[sizeof longText - 1] = '\0';
    CHECK(tuc_counter_set_strategy(counter, longText) == 1);
    memset(text, 0, sizeof text);
    CHECK(tuc_counter_strategy(counter, text, (int)sizeof text) == 1);
    CHECK(strlen(text) == TUC_STRATEGY_MAX_CHARS && text[0] == 'a');

    CHECK(tuc_counter_reset(counter) == TUCRET_OK);
    CHECK(tuc_counter_state(counter, &state) == TUCRET_OK && state == TUC_STATE_RESET);
    /* After a reset there is no open period, so the cost is refused with TUCRET_NOT_COUNTING, not
       reported as zero. Draw depends on this answer. */
    CHECK(tuc_counter_cost(counter, &total, &start, &last) == TUCRET_NOT_COUNTING);
    tuc_counter_unlock(counter);

    CHECK(tuc_counter_backup(counter) == TUCRET_OK);
    /* The backup put back under the lock, through the mapping. */
    tuc_counter_lock(counter);
    /* Changes the record after the backup, so that the long run of 'a' can only come back through
       the restore. */
    CHECK(tuc_counter_set_strategy(counter, "other") == 1);
    tuc_counter_unlock(counter);
    CHECK(tuc_counter_restore(counter, NULL) == TUCRET_OK);
    memset(text, 0, sizeof text);
    CHECK(tuc_counter_strategy(counter, text, (int)sizeof text) == 1);
    CHECK(strlen(text) == TUC_STRATEGY_MAX_CHARS && text[0] == 'a');
}

/* A second handle in the same process maps the same record. */
static void HandlesShareTheRecord(void) {
    /* Relies on the reset record with center 1000 that CountsThroughTheRecord left. The draw of 5
       opens a new period, so the earlier cost of 25 no longer counts and 1000 - 5 = 995 remains. */
    tuc_counter* first = NULL;
    tuc_counter* second = NULL;
    int remaining = 0;
    CHECK(tuc_counter_open(&first) == TUCRET_OK && first != NULL);
    /* Null directories: the settings', so the same store as tuc_counter_open. */
    CHECK(tuc_counter_open_at(&second, NULL, NULL, NULL) == TUCRET_OK && second != NULL);
    tuc_counter_lock(first);
    CHECK(tuc_counter_draw(first, 5) == TUCRET_OK);
    tuc_counter_lock(second); /* recursive for this thread: the same machine-wide mutex */
    CHECK(tuc_counter_remaining(second, &remaining) == TUCRET_OK && remaining == 995);
    /* Third hold by this thread: one through first and two through second. Each needs its own
       unlock, so the three unlocks below must stay matched to them, or other processes would be
       kept waiting. */
    CHECK(tuc_counter_try_lock(second, 0) == 1);
    tuc_counter_unlock(second);
    tuc_counter_unlock(second);
    tuc_counter_unlock(first);
    tuc_counter_close(second);
    tuc_counter_close(first);
}

/* One input with everything expected from it. messageSize is the size told to the parser, which
   may be smaller than the real buffer; the items are compared even when the result is 1. */
struct ParseCase {
    const char* status;
    int messageSize;
    int result;
    const char* message; /* NULL: the buffer keeps its "untouched" */
    int item2, item3, item4;
    const char* item5;
};

static void ParsesStatusStrings(void) {
    /* In these rows an item counts only when a bar follows it, except the fifth, which takes the
       rest, bars included: "x|y" stays whole. So "1|500|7|3" fills 500 and 7, leaves item4 at 0
       and yields the error message, while "0|abcdef" with no closing bar leaves the message
       untouched. A size of 4 cuts "abcdef" to "abc" plus the terminator, and a size of 0 writes
       nothing but still returns 1. */
    static const struct ParseCase cases[] = {
        {"1|500|7|3|xyz", 100, 0, NULL, 500, 7, 3, "xyz"},
        {"1|500|7|3|x|y", 100, 0, NULL, 500, 7, 3, "x|y"},
        {"0|bad things|", 100, 1, "bad things", 0, 0, 0, ""},
        {"0|abcdef|", 4, 1, "abc", 0, 0, 0, ""},
        {"0|abcdef", 100, 0, NULL, 0, 0, 0, ""},
        {"1|500", 100, 1, "\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3", 0, 0, 0, ""},
        {"1|500|7|3", 100, 1, "\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3", 500, 7, 0, ""},
        {"", 100, 0, NULL, 0, 0, 0, ""},
        {"0|lost|", 0, 1, NULL, 0, 0, 0, ""},
    };
    unsigned k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const struct ParseCase* c = &cases[k];
        char message[100];
        tuc_status_info info;
        int result;
        /* Cleared for each case, so an expected 0 or empty item5 also stands for an item the
           parser did not fill. */
        memset(&info, 0, sizeof info);
        memset(message, 0, sizeof message);
        /* A known text in the buffer tells "not written" apart from "written as empty". */
        strcpy(message, "untouched");
        result = tuc_parse_status(c->status, message, c->messageSize, &info);
        /* A whole case counts as one check. It bypasses CHECK so that the failure message can show
           the input and the values actually returned, which the text of the condition would not. */
        if (result != c->result || strcmp(message, c->message ? c->message : "untouched") != 0 ||
            info.item2 != c->item2 || info.item3 != c->item3 || info.item4 != c->item4 ||
            strcmp(info.item5, c->item5) != 0) {
            fprintf(stderr, "parse case \"%s\": result %d, message \"%s\", items %d %d %d \"%s\"\n",
                    c->status, result, message, info.item2, info.item3, info.item4, info.item5);
            ++g_failed;
        } else {
            ++g_passed;
        }
    }
}

/* Expects settings with no id, password or critical value stored yet. The id and area code getters
   return the length of the text, whereas the password getter returns 1 or 0 for found or not. */
static void KeepsAccountSettings(tuc_account* account) {
    char text[64];
    char password[TUC_PASSWORD_MAX_CHARS + 1];
    int value = -1;
    tuc_account* other = NULL;

    memset(text, 'x', sizeof text);
    CHECK(tuc_account_id(account, text, (int)sizeof text) == 0 && text[0] == '\0');
    CHECK(tuc_account_set_id(account, "alice") != 0);
    CHECK(tuc_account_id(account, text, (int)sizeof text) == 5 && strcmp(text, "alice") == 0);
    CHECK(tuc_account_set_area_code(account, "0571") != 0);
    CHECK(tuc_account_area_code(account, text, (int)sizeof text) == 4);
    CHECK(strcmp(text, "0571") == 0);
    memset(password, 0, sizeof password);
    CHECK(tuc_account_password(account, password, (int)sizeof password) == 0);
    CHECK(tuc_account_set_password(account, "secret") != 0);
    CHECK(tuc_account_password(account, password, (int)sizeof password) == 1);
    CHECK(strcmp(password, "secret") == 0);
    /* Nothing has been stored yet, so 100 is the default. The same value must return after 42 is
       stored and removed, which shows that removal deletes the setting. */
    CHECK(tuc_account_critical_value(account, &value) == 1 && value == 100);
    CHECK(tuc_account_set_critical_value(account, 42) != 0);
    CHECK(tuc_account_remove_critical_value(account) != 0);
    CHECK(tuc_account_critical_value(account, &value) == 1 && value == 100);
    CHECK(tuc_account_remove_password(account) != 0);
    CHECK(tuc_account_password(account, password, (int)sizeof password) == 0);
    CHECK(tuc_account_remove_password(account) != 0); /* none stored: done all the same */
    /* Stored again after the removals; the 42 set next is what the second handle must find. */
    CHECK(tuc_account_set_password(account, "secret") != 0);
    CHECK(tuc_account_set_critical_value(account, 42) != 0);

    /* One file: another handle reads what this one wrote. */
    CHECK(tuc_account_open(&other) == 1 && other != NULL);
    CHECK(tuc_account_critical_value(other, &value) == 1 && value == 42);
    CHECK(tuc_account_id(other, text, (int)sizeof text) == 5);
    /* Null clears the value. It is done through the second handle and checked through the first,
       so the first must not answer from an old copy of its own. */
    CHECK(tuc_account_set_id(other, NULL) != 0);
    CHECK(tuc_account_set_area_code(other, NULL) != 0);
    tuc_account_close(other);
    CHECK(tuc_account_id(account, text, (int)sizeof text) == 0 && text[0] == '\0');
    CHECK(tuc_account_area_code(account, text, (int)sizeof text) == 0 && text[0] == '\0');
}

static int All(void) {
    tuc_counter* counter = NULL;
    tuc_account* account = NULL;

    /* Compares the version compiled in from the header with the one the linked library reports,
       which catches a header and a library that do not belong together. */
    CHECK(strcmp(tuc_version(), TUCMANAGER_VERSION_STRING) == 0);
    NullHandlesAreRefused();
    CHECK(tuc_counter_open(&counter) == TUCRET_OK && counter != NULL);
    CHECK(tuc_account_open(&account) == 1 && account != NULL);
    /* The steps below need both handles. The CHECK above has already printed the failure, so the
       run ends here with status 1 and no summary. */
    if (counter == NULL || account == NULL) return 1;
    NullOutputsAreRefused(counter, account);
    NamesResults();
    ReportsPaths(counter, account);
    CountsThroughTheRecord(counter);
    /* Closed before the next step, which opens two handles of its own on the same store. */
    tuc_counter_close(counter);
    HandlesShareTheRecord();
    ParsesStatusStrings();
    KeepsAccountSettings(account);
    tuc_account_close(account);

    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

/* Exit codes: 0 done, 2 open failed, 3 a call failed, 4 another process moved the record
 * inside this one's hold. */
static int Draw(int count, int cost, int center) {
    tuc_counter* counter = NULL;
    int failure = 0;
    int i;
    if (tuc_counter_open(&counter) != TUCRET_OK) return 2;
    for (i = 0; i < count && failure == 0; ++i) {
        int before = 0, after = 0, start = 0, last = 0, remaining = 0, got;
        tuc_counter_lock(counter);
        got = tuc_counter_cost(counter, &before, &start, &last);
        /* Expected after a reset, not a failure: the total starts from 0, so after this draw it
           must equal the cost alone. */
        if (got == TUCRET_NOT_COUNTING) {
            before = 0; /* this draw opens the period */
        } else if (got != TUCRET_OK) {
            failure = 3;
        }
        if (failure == 0 && tuc_counter_draw(counter, cost) != TUCRET_OK) failure = 3;
        if (failure == 0 && (tuc_counter_cost(counter, &after, &start, &last) != TUCRET_OK ||
                             tuc_counter_remaining(counter, &remaining) != TUCRET_OK)) {
            failure = 3;
        }
        /* With a center of 1000, a cost of 5 and 20 already used, the total must now be 25 and the
           remainder 975. Any other figure means that something else changed the record during the
           hold. */
        if (failure == 0 && (after != before + cost || remaining != center - after)) failure = 4;
        /* Failures are only noted above, never returned at once, so that this unlock is reached on
           every path; the loop condition then ends the run. */
        tuc_counter_unlock(counter);
    }
    tuc_counter_close(counter);
    return failure;
}

/* Exit codes: 0 the failure was reported as the interface says, 1 it was not. */
static int OpenFails(void) {
    tuc_counter* counter = (tuc_counter*)&g_failed; /* not null, so that clearing it shows */
    const int result = tuc_counter_open(&counter);
    /* TUCRET_NOT_INITIALISED is the answer to a null argument, so it is ruled out here: the code
       has to tell of a real failure to open. */
    CHECK(result != TUCRET_OK && result != TUCRET_NOT_INITIALISED);
    CHECK(counter == NULL);
    return g_failed == 0 ? 0 : 1;
}

static int BackupFails(void) {
    tuc_counter* counter = NULL;
    CHECK(tuc_counter_open(&counter) == TUCRET_OK);
    /* The open has to succeed and only the backup fail. If the open failed, the null handle would
       give TUCRET_NOT_INITIALISED and this check would fail too. */
    CHECK(tuc_counter_backup(counter) == TUCRET_BACKUP_FAILED);
    tuc_counter_close(counter);
    return g_failed == 0 ? 0 : 1;
}

static int AccountUnusable(void) {
    /* The address serves only as a non-null value and is never used as an account;
       tuc_account_open must replace it with null. */
    tuc_account* account = (tuc_account*)&g_failed;
    CHECK(tuc_account_open(&account) == 0);
    CHECK(account == NULL);
    CHECK(LastErrorNames("tuc_account_open"));
    return g_failed == 0 ? 0 : 1;
}

static int KeyUnusable(void) {
    tuc_account* account = NULL;
    char password[TUC_PASSWORD_MAX_CHARS + 1];
    /* A bad key does not stop the account from opening; it only makes the password unavailable.
       This check matters most, because a null handle would also answer 0 to the two calls that
       follow. */
    CHECK(tuc_account_open(&account) == 1);
    CHECK(tuc_account_key_usable(account) == 0);
    CHECK(tuc_account_password(account, password, (int)sizeof password) == 0);
    tuc_account_close(account);
    return g_failed == 0 ? 0 : 1;
}

/* Called by the C run-time as a C function, whatever the default convention of this build. */
int TUCMANAGER_CDECL main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "all") == 0) return All();
    if (argc == 5 && strcmp(argv[1], "draw") == 0) {
        /* atoi gives 0 for text that is not a number, and a count of 0 opens and closes the store
           without drawing. */
        return Draw(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    }
    if (argc == 2 && strcmp(argv[1], "open-fails") == 0) return OpenFails();
    if (argc == 2 && strcmp(argv[1], "backup-fails") == 0) return BackupFails();
    if (argc == 2 && strcmp(argv[1], "account-unusable") == 0) return AccountUnusable();
    if (argc == 2 && strcmp(argv[1], "key-unusable") == 0) return KeyUnusable();
    fprintf(stderr,
            "usage: c_host all | draw COUNT COST CENTER | open-fails | backup-fails | "
            "account-unusable | key-unusable\n");
    /* Lies outside the codes 0 to 4 that the modes return, so a caller can tell a wrong command
       line from a failed check. */
    return 64;
}
