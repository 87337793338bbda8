/* TucManagerEx.h - CTucManagerEx, the usage counter shared by every process on the machine.
 *
 * Life of an object: construct (opens the named mutex), init (makes the mutex if need be and
 * maps the shared record), then any number of Lock / counting members / Unlock, then fini.
 * The destructor releases nothing.
 */
#ifndef TUCMANAGER_TUCMANAGEREX_H
#define TUCMANAGER_TUCMANAGEREX_H

#include "TucDefs.h"

struct TUC_INFO; /* the shared 148-byte record; its layout is private to the library */

class TUCMANAGER_API CTucManagerEx {
public:
    CTucManagerEx();
    ~CTucManagerEx();
    /* Copies the four members; both objects then share one mutex handle and one view, each
     * as a holder of its own: the fini of one leaves the other working, and the last fini
     * releases them, so call fini on each. What this object held before stays open until the
     * process ends. A copy that cannot be counted (no memory) is left holding nothing. */
    CTucManagerEx& operator=(const CTucManagerEx& other);

    /* Makes the machine-wide mutex if the object has none (the constructor could not make it,
     * or fini or LockFini let it go): TUCRET_CREATE_MUTEX, with nothing mapped, when it still
     * cannot, since no object counts without it. Then makes or opens the store and maps the
     * shared record; TUCRET_OK at once if already done. A failure leaves nothing open and may
     * be retried; tuc_last_error says why it failed. */
    TUCRET_TYPE init();
    /* Gives up every level of the lock that this thread holds, then lets the mutex go and
     * unmaps the record (on the last fini of the copies that share them). Lock and Unlock do
     * nothing until init or LockInit makes the mutex again. */
    void fini();
    /* Waits without limit for the machine-wide mutex; recursive for the owning thread. */
    void Lock();
    /* Waits at most nMilliseconds (0 or less: only tries) for the mutex: 1 when the caller now
     * holds it, to be released with Unlock as after Lock; 0 when the time ran out, or while
     * the object holds no mutex. Like Lock, it obtains a mutex whose owner ended holding it. */
    int TryLock(int nMilliseconds);
    void Unlock();
    /* Lock, Unlock and TryLock(0) under the names of the standard's Lockable, so that
     * std::lock_guard and std::unique_lock hold the mutex; tuc::ScopedLock (TucScopedLock.h)
     * does the same in C++98. */
    void lock();
    void unlock();
    bool try_lock();
    /* Copies the store file beside the host executable: TUCRET_OK or TUCRET_BACKUP_FAILED. */
    int BakFile();
    /* Puts a record back: writes the record held in the file szPath (null: the backup file
     * that BakFile writes) into the live record, under the machine-wide lock (taken here, so
     * a caller may hold it already), so that every process sees it at once and none is
     * disturbed. The file must be a store image (1172 bytes) or the 148-byte record alone.
     * TUCRET_OK; TUCRET_NOT_INITIALISED before init; TUCRET_BACKUP_FAILED, with nothing
     * written and the reason in tuc_last_error, when the file cannot be read or has any other
     * length. Writing the store file itself while hosts map it can kill them (on POSIX a
     * file cut under a mapping faults): use this instead. */
    int RestoreFile(const char* szPath);

    /* The full paths of the store file and of the backup file that BakFile writes, as this
     * process works them out at the call (TUCMANAGER_SYSTEM_DIR and TUCMANAGER_HOST_DIR are
     * read each time). Each copies the path and its terminator into szPath and returns its
     * length; 0, with an empty text where nSize leaves room, when the directory cannot be had
     * or the path does not fit nSize bytes. TUC_PATH_MAX_BYTES bytes always suffice.
     * Neither needs init; on POSIX, GetStorePath makes the store's directory, as init does. */
    int GetStorePath(char* szPath, int nSize) const;
    int GetBackupPath(char* szPath, int nSize) const;

    /* Counting members: call them between Lock and Unlock. Each returns a TUCRET_TYPE value;
     * on an object that is not initialised they return TUCRET_NOT_INITIALISED.
     * The rules that surprise, kept on purpose: a DecreaseValue before any grant opens a
     * period against a center value of 0, and every SetCenterValue with a new id is then
     * refused with TUCRET_COUNTING until ResetRecord; ResetRecord forgives the period (the
     * total goes back to 0, the remaining value stays until the next grant or draw); a grant
     * that repeats the recorded id is ignored in every state; totals and remaining values wrap
     * at 32 bits, and a negative cost is drawn like any other. */
    int SetCenterValue(int nValue, int nId);
    int DecreaseValue(int nCost);
    int GetCostValue(int& nTotalCost, int& tCountStart, int& tLastDecrease);
    int GetRemainValue(int& nRemainValue);
    int ResetRecord();
    /* The grant now recorded: TUCRET_OK with its value, id and time, or TUCRET_NO_CENTER
     * before the first grant (the outputs are then left alone). */
    int GetCenterValue(int& nCenterValue, int& nCenterId, int& tCenterSet);
    /* The record's counting state as stored: TUC_STATE_NEW, TUC_STATE_COUNTING or
     * TUC_STATE_RESET; any other value is a damaged state that ResetRecord clears. Always
     * TUCRET_OK on an initialised object. */
    int GetCountState(int& nState);
    /* Strategy text, at most TUC_STRATEGY_MAX_CHARS (99) characters: 1 when done, 0 for a null
     * pointer, a size below 1 or an object that is not initialised. The size of SetTucStrategy
     * is not used. */
    int SetTucStrategy(const char* szStrategy, int nSize);
    int GetTucStrategy(char* szStrategy, int nSize);

    /* Splits a '|'-separated status string. Returns 1 exactly when it wrote szMessage.
     * This form has no buffer size: szMessage must be zero-filled, at least 13 bytes, and
     * longer than any item 2 the host can receive, since item 2 is copied without a
     * terminator. Prefer the sized form below. */
    int ParserTucString(const char* szStatus, char* szMessage, ST_COUNT_INFOtag& info);
    /* The same, but never writes more than nMessageSize bytes of szMessage and always leaves a
     * terminated text there when it writes (cut to nMessageSize - 1 bytes, an empty item 2
     * giving an empty text). A null szMessage or a size below 1 is left untouched; the record
     * is filled all the same. The result is always that of the form above for the same
     * string, so 1 still reports a message outcome (a format error, say) when the message
     * was cut or could not be written at all. */
    int ParserTucString(const char* szStatus, char* szMessage, int nMessageSize,
                        ST_COUNT_INFOtag& info);

protected:
    TUCRET_TYPE FileInit();
    TUCRET_TYPE LoadParaminfo(const char* szStorePath);
    void FileFini();
    void UnLoadParaminfo();
    TUCRET_TYPE LockInit();
    void LockFini();
    int EncodeInt4(int nValue);
    int DecodeInt4(int nValue);

    void* m_hMutex;    /* the named mutex; null while the object holds none */
    void* m_hMapping;  /* the view again: non-null exactly while the object is initialised */
    void* m_pView;     /* this object's view of the shared mapping */
    TUC_INFO* m_pInfo; /* the record at the start of the view */

private:
    /* The library's C interface opens counters at directories of their caller's choosing. */
    friend struct TucOpenedAt;
    explicit CTucManagerEx(const TucOpenedAt& at);
};

#endif /* TUCMANAGER_TUCMANAGEREX_H */
