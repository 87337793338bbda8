// win32_util.h - what the Win32 platform files share among themselves.
//
// One section per file that defines what it declares: security.cpp (who may use what the layer
// makes and opens), mutex.cpp (named mutexes, the threads' spin lock, and the store's lock,
// whose state mapping.cpp shares), mapping.cpp (the parts of the store's open, for the tests
// that look at each), files.cpp and profile.cpp.
//
// Only documented Win32 calls, available from Windows XP on; nothing of the C run-time
// beyond what platform.h promises.
#ifndef TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H
#define TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H

#include <cstddef>

#include "TucDefs.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"  // and with it <windows.h>

namespace tuc {
namespace platform {
namespace win32 {

// ---- security.cpp: who may use what the layer makes ------------------------------------

// The environment setting that widens the access list of the named objects: SIDs ("S-1-...")
// or two-letter SDDL aliases ("AU", "IU", "WD"), separated by ',', ';' or white space.
constexpr char kShareSidSetting[] = TUC_SETTING_SHARE_SID;

// Security attributes for the named mutex and mapping: an inheritable handle, the process's
// user as the owner, and an explicit access list that grants full access to the process's own user,
// SYSTEM and the administrators, plus every entry of TUCMANAGER_SHARE_SID. Never a null access
// list, and never one narrower than the setting asks for: an invalid entry, a value too long, or a
// list with entries that the system cannot build makes Refused() true (the failure recorded), and
// the caller makes no object. Without entries of the setting, a descriptor that cannot be
// built leaves the creator's default protection (which is private to its user too).
class ObjectSecurity {
public:
    ObjectSecurity();
    ~ObjectSecurity();
    ObjectSecurity(const ObjectSecurity&) = delete;
    ObjectSecurity& operator=(const ObjectSecurity&) = delete;

    SECURITY_ATTRIBUTES* Get() { return &attributes_; }
    bool HasDescriptor() const { return descriptor_ != nullptr; }
    bool Refused() const { return refused_; }

private:
    SECURITY_ATTRIBUTES attributes_;   // what the create calls are given
    PSECURITY_DESCRIPTOR descriptor_;  // LocalAlloc'ed; null when not built
    bool refused_;                     // the share setting cannot be honoured
};

// What TUCMANAGER_SHARE_SID asks for: no entries (unset, empty or only separators), entries
// that are all plain SIDs or aliases that the system knows (into `setting`), or a refusal,
// recorded for tuc_last_error with the number and text of the first bad entry.
enum class ShareSetting { kNone, kEntries, kRefused };
ShareSetting ReadShareSetting(char (&setting)[1024]);

// Records for tuc_last_error why the named object `name` (`what`: "mutex", "mapping") could
// not be made, from the create call's last error `error`: the name taken by an object of
// another kind (which kind, where it can be told), an object of the name whose access list
// shuts this account out, or the system's reason.
void RecordNameFailure(const char* what, const char* name, DWORD error);

// Whether `owner` is an owner whose objects the library takes for its own: the process's user,
// SYSTEM, the administrators, or an entry of TUCMANAGER_SHARE_SID. False for a null owner.
bool IsTrustedOwner(PSID owner);

// The SDDL text of the access list above for the current process, with or without the entries
// of TUCMANAGER_SHARE_SID, into `out`; false when it does not fit, the user's SID cannot be
// read, or the setting is refused.
bool ObjectSecuritySddl(char* out, std::size_t capacity, bool withShareSetting);

// Security attributes for a lock file beside a file that others share: the store's
// (mapping.cpp) or the settings file's (profile.cpp). From the access list of that file
// (`store`, opened with READ_CONTROL; `storePath` names it in a failure): the entries that
// deny, and those that allow writing the file, none inherited from the directory, so that an
// account that may only read the file cannot open the lock file, nor lock it. With
// `directory`, `store` is the directory where the file is still to be made, and the entries
// are those of the directory itself that deny, or allow making a file in it. A null list
// (everyone may write) stays null. Refused() when the list cannot be read or built, the
// failure recorded under `readStep` or `buildStep` (the store's, by default).
class LockFileSecurity {
public:
    LockFileSecurity(HANDLE store, const char* storePath)
        : LockFileSecurity(store, storePath, "reading the store file's access list",
                           "building the access list of the store's lock file", false) {}
    LockFileSecurity(HANDLE store, const char* storePath, const char* readStep,
                     const char* buildStep, bool directory);
    ~LockFileSecurity();
    LockFileSecurity(const LockFileSecurity&) = delete;
    LockFileSecurity& operator=(const LockFileSecurity&) = delete;

    SECURITY_ATTRIBUTES* Get() { return &attributes_; }
    bool Refused() const { return refused_; }

private:
    SECURITY_ATTRIBUTES attributes_;
    SECURITY_DESCRIPTOR descriptor_;
    PACL list_;  // HeapAlloc'ed; null for a null list
    bool refused_;
};

// ---- mutex.cpp: named mutexes -------------------------------------------------------------

// Creates or opens the named mutex `name` (with the access list above) and waits for it: the
// turn-taking around a short critical piece among all processes. An abandoned mutex is taken
// as well, so that a holder that died inside the piece does not block it for good; the piece
// must leave its object usable at every step. Null when the mutex cannot be made or waited
// for. Each call has a handle of its own, so nesting in one thread needs no bookkeeping.
HANDLE NamedMutexAcquire(const char* name);
// Creates or opens the named mutex `name` with the same access list, without waiting for it
// (for a caller that bounds its own wait); null, the failure recorded, when it cannot.
HANDLE NamedMutexCreate(const char* name);
// Releases and closes what NamedMutexAcquire returned; nothing for null.
void NamedMutexRelease(HANDLE mutex);

// The system's mutex object behind a StoreLockHandle (platform.h), for what asks for the system's
// own handle; null for a null or dead handle.
HANDLE MutexObject(StoreLockHandle mutex);

// ---- mutex.cpp: the threads of this process -----------------------------------------------

// A lock among this process's threads that needs no initialisation and no system later than
// XP; held only around a few list operations. SpinAcquire waits for `busy` to be free and
// takes it; SpinRelease gives it back.
inline void SpinAcquire(volatile LONG& busy) {
    while (InterlockedExchange(&busy, 1) != 0) SwitchToThread();
}
inline void SpinRelease(volatile LONG& busy) {
    InterlockedExchange(&busy, 0);
}

// Holds `busy` for one scope.
class SpinLock {
public:
    explicit SpinLock(volatile LONG& busy) : busy_(busy) { SpinAcquire(busy_); }
    ~SpinLock() { SpinRelease(busy_); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

private:
    volatile LONG& busy_;
};

// ---- mutex.cpp and mapping.cpp: the store's lock and its binding ---------------------------
// StoreLock (mutex.cpp) takes, at its outermost level, one byte of the store's lock file,
// which this process keeps open while any view of the store is bound to it (StoreMap and
// StoreRelease, mapping.cpp, under its binding's spin lock). mutex.cpp keeps the file, which
// the holder's thread and the binding's may use at once, and closes it when the module is
// unloaded.

// Whether the store's lock file of this process is open.
bool LockFileBound();
// Hands the store's lock file, just opened, to the store's lock; for a caller that found none.
void BindLockFile(HANDLE file);
// Closes the store's lock file, as its last view is released; one that a holder's range is on
// stays open for that holder, and serves the next binding.
void UnbindLockFile();

// For a thread that holds the store's lock without the range (it locked before any view was
// bound), whichever thread it is: takes the range of the bound lock file on its behalf, as a
// range belongs to the file's handle, trying for at most `milliseconds`; its last unlock gives
// it back. False when another process held it throughout; true, doing nothing, when no thread
// holds the lock without the range.
bool TakeRangeForHolder(DWORD milliseconds);

// ---- mapping.cpp: the parts of the store's open, for the tests that look at each -----------

// The set-up guard of the mapping `name`: a named mutex of its own name, waited for at most
// SetupTimeout; null, the failure recorded, when it is not had. Recursive within a thread.
HANDLE SetupGuardAcquire(const char* name);
void SetupGuardRelease(HANDLE guard);  // nothing for null

// Opens the existing file at `path` for reading and writing, shared with other openers, as a
// section over it needs; null, the failure recorded, when ten tries fail.
HANDLE StoreFileOpen(const char* path);

// The live section `name`, with full access and a handle that is not inherited; null when no
// process holds a view of it.
HANDLE SectionOpen(const char* name);
// Creates the section `name` over the whole of `file`, with the named objects' access list and
// an inheritable handle, or hands back the live one of that name (ignoring `file`). Null, the
// failure recorded, on failure.
HANDLE SectionCreate(HANDLE file, const char* name);
// Views the whole of `section` (named `name`, for a failure), readable and writable, keeping
// it named until the view is released (StoreRelease). `length` receives the section's length
// in bytes. Null, the failure recorded, on failure.
void* SectionView(HANDLE section, const char* name, std::size_t* length);

// ---- files.cpp -----------------------------------------------------------------------------

// Puts the bytes of the file at `path` on the disk; false unless the system says they are.
bool FlushFile(const char* path);

// ---- profile.cpp ---------------------------------------------------------------------------

// The lock file that the profile calls of the settings file `path` take turns on, into `out`:
// beside it, "~" and hex digits of its path's hash. False when the path cannot be made full or
// the name does not fit.
bool SettingsLockPath(const char* path, char (&out)[MAX_PATH]);

}  // namespace win32
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H
