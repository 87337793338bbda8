/* TucDefs.h - result codes, counting states, text limits, the parsed status record and the
 * export macro of tucmanager.
 *
 * Plain C++ on purpose: no standard-library types and no exceptions, so that any host
 * compiler, old or new, on Linux or 32-bit Windows, can include it.
 */
#ifndef TUCMANAGER_TUCDEFS_H
#define TUCMANAGER_TUCDEFS_H

#if defined(_WIN32)
#if defined(TUCMANAGER_STATIC)
#define TUCMANAGER_API
#elif defined(TUCMANAGER_BUILDING)
#define TUCMANAGER_API __declspec(dllexport)
#else
#define TUCMANAGER_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TUCMANAGER_API __attribute__((visibility("default")))
#else
#define TUCMANAGER_API
#endif

/* The library's own: where its C interface opens an object (tucmanager_c.h's *_open_at). */
struct TucOpenedAt;

/* A 32-bit signed integer that is spelt `long` where `long` is 32 bits wide (Windows), so the
 * record below keeps its layout and its members keep their declared types there. */
#if defined(_WIN32)
typedef long TUC_LONG32;
#else
typedef int TUC_LONG32;
#endif

/* Result of the counter store. The values are part of the interface and never change. */
enum TUCRET_TYPE {
    TUCRET_OK = 0,              /* done */
    TUCRET_OPEN_FILE = 1,       /* opening or creating the store file failed */
    TUCRET_CREATE_MAPPING = 2,  /* creating the shared mapping failed */
    TUCRET_MAP_VIEW = 3,        /* mapping the record into the process failed */
    TUCRET_COUNTING = 4,        /* a grant with a new id was refused: a counting period is open */
    TUCRET_BAD_STATE = 5,       /* the record's counting state is none of the known states */
    TUCRET_NO_CENTER = 6,       /* no grant has been recorded yet */
    TUCRET_NOT_COUNTING = 7,    /* cost asked for while no counting period is open */
    TUCRET_BACKUP_FAILED = 8,   /* the backup copy failed */
    TUCRET_NOT_INITIALISED = 9, /* a counting member was called before a successful init,
                                   or after fini; nothing was read or written */
    TUCRET_CREATE_MUTEX = 10    /* the machine-wide mutex could not be made or opened; nothing
                                   was mapped */
};

/* The record's counting state, as GetCountState reports it; any other value is a damaged
 * state that ResetRecord clears. Enumerators, so that the names keep to the rules of scope. */
enum {
    TUC_STATE_NEW = 0,      /* never counted */
    TUC_STATE_COUNTING = 1, /* a counting period is open */
    TUC_STATE_RESET = 2     /* the last period was ended by ResetRecord */
};

/* Characters kept of a text, terminator not counted: the strategy text of the record and the
 * account password of the settings file. Macros, so that they size buffers and texts alike. */
#define TUC_STRATEGY_MAX_CHARS 99
#define TUC_PASSWORD_MAX_CHARS 20

/* The longest text value, in bytes without its terminator, that the settings file stores on
 * every platform; the setters refuse a longer one. */
#define TUC_SETTINGS_VALUE_MAX_BYTES 8192

/* The size, terminator included, of every path the library works out (the store file, the
 * backup, the settings file): a buffer of this many bytes always holds one. */
#define TUC_PATH_MAX_BYTES 260

/* The names of the library's settings, read from the process environment. Macros, so that
 * a host can set them and a wide form (L"" TUC_SETTING_HOST_DIR) can be made of them. What
 * each one means, and its default, is in the manual page tucmanager(7). */
#define TUC_SETTING_SYSTEM_DIR "TUCMANAGER_SYSTEM_DIR"     /* the store's directory */
#define TUC_SETTING_HOST_DIR "TUCMANAGER_HOST_DIR"         /* settings and backup directory */
#define TUC_SETTING_OBJECT_DIR "TUCMANAGER_OBJECT_DIR"     /* POSIX: the mutex's directory */
#define TUC_SETTING_SHARE_GROUP "TUCMANAGER_SHARE_GROUP"   /* POSIX: the group that shares */
#define TUC_SETTING_SHARE_SID "TUCMANAGER_SHARE_SID"       /* Windows: the accounts that share */
#define TUC_SETTING_SETTINGS_KEY "TUCMANAGER_SETTINGS_KEY" /* the password's cipher key */
#define TUC_SETTING_SETUP_TIMEOUT_MS "TUCMANAGER_SETUP_TIMEOUT_MS" /* bound of the set-up wait */

/* What ParserTucString takes from a status string whose status is 1. Member order is the
 * memory order, which is not the order of the items in the string. */
struct ST_COUNT_INFOtag {
    int nItem4;        /* item 4 */
    int nItem2;        /* item 2 */
    TUC_LONG32 lItem3; /* item 3 */
    char szItem5[100]; /* item 5, at most 99 bytes; the parser never writes byte 99 */
};

#endif /* TUCMANAGER_TUCDEFS_H */
