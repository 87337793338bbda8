/* TucAccount.h - CTucAccount, the account settings kept in tuclient.ini beside the host.
 *
 * Every member is one read or one write of the settings file; nothing is cached, so any
 * number of objects and processes may share the file. The constructor works out the file's
 * path once: the host's directory (TUCMANAGER_HOST_DIR, or the executable's directory) and
 * "tuclient.ini". When that path does not fit the TUC_PATH_MAX_BYTES bytes of m_szIniPath,
 * every member fails: setters return 0, getters return 0 (with an empty text where they write
 * one). The password is enciphered under the key that TUCMANAGER_SETTINGS_KEY gives (a built-in
 * default when unset); with an unusable key the password members return 0 and touch nothing.
 * See docs/settings-file.md.
 */
#ifndef TUCMANAGER_TUCACCOUNT_H
#define TUCMANAGER_TUCACCOUNT_H

#include "TucDefs.h"

class TUCMANAGER_API CTucAccount {
public:
    CTucAccount();
    ~CTucAccount();
    /* Copies the other object's path, all TUC_PATH_MAX_BYTES bytes. */
    CTucAccount& operator=(const CTucAccount& other);

    /* Setters return nonzero on success and 0 on failure; a null text removes the key. A
     * value longer than TUC_SETTINGS_VALUE_MAX_BYTES (8192) bytes is refused on every
     * platform (0, the reason in tuc_last_error); one up to it is stored whole. A member
     * that succeeds leaves tuc_last_error as it was. */
    int SetAccount(const char* szAccount);
    /* Getters of text return the characters copied (terminator not counted); 0 and an empty
     * text when the key is missing. */
    int GetAccount(char* szAccount, int nSize);
    /* Stores the first TUC_PASSWORD_MAX_CHARS (20) characters of the password, enciphered.
     * 0 for a null password. */
    int SetPassword(const char* szPassword);
    /* 1 when a password is stored and fits nSize (TUC_PASSWORD_MAX_CHARS + 1 bytes are always
     * enough for one that SetPassword wrote); 0 otherwise, leaving the buffer untouched. */
    int GetPassword(char* szPassword, int nSize);
    int SetAreaCode(const char* szAreaCode);
    int GetAreaCode(char* szAreaCode, int nSize);
    /* Stores "%09d" cut to its first 9 characters (1234567890 is stored as 123456789). */
    int SetCriticalValue(int nValue);
    /* Always 1 on a usable settings path; the value defaults to 100, a stored number outside
     * the 32-bit range saturates. */
    int GetCriticalValue(int& nValue);

    /* The settings file's full path, as the constructor worked it out: copies it and its
     * terminator into szPath and returns its length; 0, with an empty text where nSize leaves
     * room, when there is no usable path or it does not fit nSize bytes (TUC_PATH_MAX_BYTES
     * always do). */
    int GetSettingsPath(char* szPath, int nSize) const;
    /* 1 when the password members have a usable key (TUCMANAGER_SETTINGS_KEY unset, or 19
     * printable ASCII characters); 0 when they fail for want of one. */
    int IsSettingsKeyUsable() const;

protected:
    char m_szIniPath[TUC_PATH_MAX_BYTES]; /* full path of the settings file */

private:
    /* The library's C interface opens accounts at directories of their caller's choosing. */
    friend struct TucOpenedAt;
    explicit CTucAccount(const TucOpenedAt& at);
};

#endif /* TUCMANAGER_TUCACCOUNT_H */
