/* TucAccount.h - CTucAccount, the account settings kept in tuclient.ini beside the host.
 *
 * Every member is one read or one write of the settings file; nothing is cached, so any
 * number of objects and processes may share the file.
 */
#ifndef TUCMANAGER_TUCACCOUNT_H
#define TUCMANAGER_TUCACCOUNT_H

#include "TucDefs.h"

class TUCMANAGER_API CTucAccount {
public:
    CTucAccount();
    ~CTucAccount();
    CTucAccount& operator=(const CTucAccount& other);

    /* Setters return nonzero on success and 0 on failure; a null text removes the key. */
    int SetAccount(const char* szAccount);
    /* Getters of text return the characters copied (terminator not counted); 0 and an empty
     * text when the key is missing. */
    int GetAccount(char* szAccount, int nSize);
    /* Stores the first 20 characters of the password, enciphered. 0 for a null password. */
    int SetPassword(const char* szPassword);
    /* 1 when a password is stored and fits nSize (21 bytes are always enough for one that
     * SetPassword wrote); 0 otherwise, leaving the buffer untouched. */
    int GetPassword(char* szPassword, int nSize);
    int SetAreaCode(const char* szAreaCode);
    int GetAreaCode(char* szAreaCode, int nSize);
    int SetCriticalValue(int nValue);
    /* Always 1 on a usable settings path; the value defaults to 100. */
    int GetCriticalValue(int& nValue);

protected:
    char m_szIniPath[260]; /* full path of the settings file */
};

#endif /* TUCMANAGER_TUCACCOUNT_H */
