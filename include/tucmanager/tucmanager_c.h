/* tucmanager_c.h - tucmanager for hosts in any language: plain C calls on opaque handles.
 *
 * Valid C89 and C++. Each call does what the member of the same meaning does (named beside
 * it) and returns what that member returns; the result codes (TUCRET_TYPE) and the counting
 * states (TUC_STATE_*) come from TucDefs.h, and tuc_last_error from tuc_error.h, both included
 * here. A null handle or a null output pointer is refused with the call's failure result,
 * recorded for tuc_last_error, and nothing is read or written: TUCRET_NOT_INITIALISED for the
 * calls that return a TUCRET value, 0 for those that answer nonzero or 0, -1 for
 * tuc_parse_status.
 *
 * As with the classes, every change and every read whose parts must agree goes between
 * tuc_counter_lock and tuc_counter_unlock; no call takes the mutex by itself.
 *
 * The counting rules that surprise (they are the record's, kept on purpose):
 *  - a draw before any grant opens a counting period against a center value of 0 (the
 *    remaining value goes negative), and every grant with a new id is then refused with
 *    TUCRET_COUNTING until tuc_counter_reset ends the period;
 *  - tuc_counter_reset forgives what the period drew: the total goes back to 0, and the
 *    remaining value stays as it was until the next grant or draw recomputes it from the
 *    center value;
 *  - a grant that repeats the recorded id is ignored (TUCRET_OK) in every state;
 *  - totals and remaining values wrap at 32 bits, and a negative cost is drawn like any other
 *    (it adds to the remaining value).
 *
 * Every function uses the C calling convention (TUCMANAGER_CDECL: __cdecl on 32-bit
 * Windows), whatever the host compiler's default.
 */
#ifndef TUCMANAGER_TUCMANAGER_C_H
#define TUCMANAGER_TUCMANAGER_C_H

#include "TucDefs.h"
#include "tuc_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tuc_counter tuc_counter; /* one CTucManagerEx */
typedef struct tuc_account tuc_account; /* one CTucAccount */

/* What tuc_parse_status takes from a status string whose status is 1: ST_COUNT_INFOtag. */
typedef struct tuc_status_info {
    int item4;       /* item 4 */
    int item2;       /* item 2 */
    int item3;       /* item 3 */
    char item5[100]; /* item 5, at most 99 bytes; byte 99 is never written */
} tuc_status_info;

/* The library's version, "MAJOR.MINOR.PATCH"; a text of the library's own, never freed. */
TUCMANAGER_API const char* TUCMANAGER_CDECL tuc_version(void);

/* ---- the counter ---- */

/* Constructs a CTucManagerEx and inits it: a TUCRET value (init's). *counter is the new handle
 * on TUCRET_OK and null otherwise, with nothing left open. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_open(tuc_counter** counter);
/* tuc_counter_open, at directories of the caller's choosing for this counter alone, so that a
 * process can open several stores and a harness needs no process environment. Each argument
 * stands for the setting of its name (TucDefs.h): system_dir for TUC_SETTING_SYSTEM_DIR (the
 * store file's directory), object_dir for TUC_SETTING_OBJECT_DIR (the mutex and the mapping;
 * unset, beside the store), host_dir for TUC_SETTING_HOST_DIR (the backup's directory). A null
 * argument leaves its setting to answer, so tuc_counter_open is tuc_counter_open_at with three
 * nulls; an empty text stands for the default, as an empty setting does. A given directory is
 * checked and refused exactly as its setting's value is (README: an absolute path, a real
 * directory that nobody else may write...), and tuc_last_error names the setting it stands
 * for. The counter keeps its own copies: the calls that find a path (tuc_counter_backup,
 * tuc_counter_restore, tuc_counter_store_path, tuc_counter_backup_path) use them too.
 * Two stores cannot share an object directory, where the live store is found by name: the
 * second is refused (TUCRET_CREATE_MAPPING, the reason naming both). Give each its own, or
 * leave object_dir and TUC_SETTING_OBJECT_DIR unset, which puts the objects beside each store.
 * On Windows the store lies in the system's own directory and the named objects in the
 * session's namespace: system_dir and object_dir are taken and ignored there, as their
 * settings are; host_dir holds, given in the ANSI code page as every path of this library. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_open_at(tuc_counter** counter,
                                                        const char* system_dir,
                                                        const char* object_dir,
                                                        const char* host_dir);
/* fini, then releases the handle; null is allowed and does nothing. */
TUCMANAGER_API void TUCMANAGER_CDECL tuc_counter_close(tuc_counter* counter);
/* Lock and Unlock: the machine-wide mutex, waited for without limit, recursive for the owning
 * thread. A null handle does nothing. */
TUCMANAGER_API void TUCMANAGER_CDECL tuc_counter_lock(tuc_counter* counter);
TUCMANAGER_API void TUCMANAGER_CDECL tuc_counter_unlock(tuc_counter* counter);
/* TryLock: waits at most `milliseconds` (0 or less: only tries) for the mutex. 1 when the
 * caller now holds it (release it with tuc_counter_unlock), 0 when the time ran out; 0 for a
 * null handle, recorded for tuc_last_error. Obtains a mutex whose owner ended holding it, as
 * tuc_counter_lock does. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_try_lock(tuc_counter* counter, int milliseconds);

/* The counting calls return a TUCRET value; call them between lock and unlock. */
/* SetCenterValue: records a grant of `value` with its `id`. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_grant(tuc_counter* counter, int value, int id);
/* DecreaseValue: draws `cost` against the grant. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_draw(tuc_counter* counter, int cost);
/* GetCostValue: the period's total, its start and its last draw (seconds since 1970). */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_cost(tuc_counter* counter, int* total,
                                                     int* period_start, int* last_draw);
/* GetRemainValue. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_remaining(tuc_counter* counter, int* remaining);
/* GetCenterValue: the grant now recorded; TUCRET_NO_CENTER, outputs untouched, before one. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_center(tuc_counter* counter, int* value, int* id,
                                                       int* granted_at);
/* GetCountState: TUC_STATE_NEW, TUC_STATE_COUNTING, TUC_STATE_RESET or a damaged value. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_state(tuc_counter* counter, int* state);
/* ResetRecord: ends the counting period. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_reset(tuc_counter* counter);
/* SetTucStrategy: keeps the first TUC_STRATEGY_MAX_CHARS (99) bytes of `text`; 1 or 0. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_set_strategy(tuc_counter* counter,
                                                             const char* text);
/* GetTucStrategy: writes size - 1 bytes, the text and then zeros, never the last byte (so a
 * zero-filled buffer of TUC_STRATEGY_MAX_CHARS + 1 bytes gets all of it); 1 or 0. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_strategy(tuc_counter* counter, char* text,
                                                         int size);
/* BakFile: copies the store file into the host directory; TUCRET_OK or TUCRET_BACKUP_FAILED.
 * Needs no lock. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_backup(tuc_counter* counter);

/* The sized ParserTucString, without a counter (constructing one would make the mutex): 1
 * when it wrote a message (cut to message_size - 1 bytes and terminated; an error text in GBK,
 * or item 2 of a status other than 1), 0 when it wrote none (status 1 fills `info`). A null
 * `message` or a size below 1 gets no message; the result is the same. -1, with nothing
 * written, for a null `status` or `info`. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_parse_status(const char* status, char* message,
                                                     int message_size, tuc_status_info* info);

/* ---- the account settings ---- */

/* Constructs a CTucAccount: 1 and the handle when its settings path is usable, else 0 and a
 * null handle. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_open(tuc_account** account);
/* tuc_account_open with the settings file in `host_dir`, standing for TUC_SETTING_HOST_DIR as
 * tuc_counter_open_at's host_dir does (null: the setting answers; empty: the executable's
 * directory). The directory must exist: the library makes none for the settings file. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_open_at(tuc_account** account,
                                                        const char* host_dir);
/* Releases the handle; null is allowed and does nothing. */
TUCMANAGER_API void TUCMANAGER_CDECL tuc_account_close(tuc_account* account);
/* Getters of text (GetAccount, GetAreaCode): the characters copied, terminator not counted;
 * 0 and an empty text when the key is not stored. GetPassword: 1 when a password is stored and
 * fits `size` (TUC_PASSWORD_MAX_CHARS + 1 bytes always do), 0 otherwise. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_id(tuc_account* account, char* text, int size);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_area_code(tuc_account* account, char* text,
                                                          int size);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_password(tuc_account* account, char* text,
                                                         int size);
/* Setters (SetAccount, SetAreaCode, SetPassword): nonzero when done, 0 on failure. A null
 * text removes the id or the area code; a null password is refused. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_set_id(tuc_account* account, const char* text);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_set_area_code(tuc_account* account,
                                                              const char* text);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_set_password(tuc_account* account,
                                                             const char* text);
/* GetCriticalValue: 1 with the value (100 when none is stored); SetCriticalValue: nonzero when
 * done, 0 on failure. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_critical_value(tuc_account* account, int* value);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_set_critical_value(tuc_account* account, int value);

/* ---- result names, paths and the settings key ---- */

/* The name of a TUCRET value, "TUCRET_COUNTING" for 4: a text of the library's own, never
 * freed; null for a value that names no result. */
TUCMANAGER_API const char* TUCMANAGER_CDECL tuc_result_name(int result);
/* One line that says what a TUCRET value means, and the way out where there is one ("a
 * counting period is open, ..."): a text of the library's own, never freed; a text that says
 * so for a value that names no result, never null. */
TUCMANAGER_API const char* TUCMANAGER_CDECL tuc_result_text(int result);
/* GetStorePath and GetBackupPath: the full path of the store file, and of the backup that
 * tuc_counter_backup writes, copied with its terminator into `path`; the length, or 0 (with
 * an empty text where `size` leaves room) when it cannot be had or does not fit `size` bytes.
 * TUC_PATH_MAX_BYTES (260) bytes always suffice. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_store_path(tuc_counter* counter, char* path,
                                                           int size);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_backup_path(tuc_counter* counter, char* path,
                                                            int size);
/* GetSettingsPath: the settings file's full path, as tuc_counter_store_path gives its own. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_settings_path(tuc_account* account, char* path,
                                                              int size);
/* IsSettingsKeyUsable: 1 when the password calls have a usable key, 0 when they fail for want
 * of one (TUCMANAGER_SETTINGS_KEY set, but not 19 printable ASCII characters). */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_key_usable(tuc_account* account);
/* Remove the stored password, and the critical value (which then reads as 100), as a null
 * text removes the id: nonzero when done, also when none was stored; 0 on failure. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_remove_password(tuc_account* account);
TUCMANAGER_API int TUCMANAGER_CDECL tuc_account_remove_critical_value(tuc_account* account);

/* ---- putting a record back ---- */

/* RestoreFile: writes the record in the file `path` (null: the backup beside the host) into
 * the live record, under the lock, which it takes itself: the file must be a store image (1172
 * bytes) or the 148-byte record alone. TUCRET_OK, or TUCRET_BACKUP_FAILED with nothing written
 * and the reason in tuc_last_error. Use it, never a copy over the store file, while hosts run. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_counter_restore(tuc_counter* counter, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TUCMANAGER_TUCMANAGER_C_H */
