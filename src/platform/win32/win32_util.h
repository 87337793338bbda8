// win32_util.h - what the Win32 platform files share among themselves.
//
// One section per file that defines what it declares: security.cpp (who may use what the layer
// makes and opens), lock_threads.cpp (the threads of this process), lock_handles.cpp (named mutexes
// and the store lock's handles), store_lock.cpp (the store's lock across sessions), mapping.cpp,
// store_setup.cpp and views.cpp (the parts of the store's opening, for the tests that look at
// each), files.cpp and settings_lock.cpp (the turns that a settings file's readers and writers
// take, for profile.cpp).
//
// Only documented Win32 calls, available from Windows XP on; nothing of the C run-time
// beyond what platform.h promises.
#ifndef TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H
#define TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H

#include <cstddef>
#include <cstdint>

#include "TucDefs.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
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
// built leaves the creator's default protection (which is private to its user too). Built once
// per opening and handed to each of its create calls: the lock's handle keeps the one that its
// mutex was made with, for the objects that the object's init makes.
class ObjectSecurity {
public:
    ObjectSecurity();
    ~ObjectSecurity();
    ObjectSecurity(const ObjectSecurity&) = delete;
    ObjectSecurity& operator=(const ObjectSecurity&) = delete;

    SECURITY_ATTRIBUTES* Get() { return &attributes_; }
    bool HasDescriptor() const { return descriptor_ != nullptr; }
    bool Refused() const { return refused_; }
    // The SID of the process's user as text, as read for the list; empty when it was not read.
    const char* UserSid() const { return user_; }

private:
    SECURITY_ATTRIBUTES attributes_;   // what the create calls are given
    PSECURITY_DESCRIPTOR descriptor_;  // LocalAlloc'ed; null when not built
    char user_[192];                   // the process's user ("S-1-5-21-..."), or empty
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

// Whether `owner` is an owner whose objects the library takes for its own: the process's user
// (the one `security` was built for), SYSTEM, the administrators, or an entry of
// TUCMANAGER_SHARE_SID. False for a null owner.
bool IsTrustedOwner(PSID owner, const ObjectSecurity& security);

// The SDDL text of the access list above for the current process, with or without the entries
// of TUCMANAGER_SHARE_SID, into `out`; false when it does not fit, the user's SID cannot be
// read, or the setting is refused.
bool ObjectSecuritySddl(char* out, std::size_t capacity, bool withShareSetting);

// Security attributes for a lock file beside a file that others share: the store's
// (store_lock.cpp) or the settings file's (settings_lock.cpp). From the access list of that file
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

// ---- lock_threads.cpp: the threads of this process --------------------------------------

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

// Allocates the TLS slot of the threads' serials unless it is; false, the failure recorded
// for the mutex `name`, when the process has no slot left.
bool SerialSlotReady(const char* name);
// The calling thread's serial, given now if it has none: a read of the thread's own block, no
// call into the kernel. For a caller with a lock handle, whose opening allocated the slot. 0,
// the failure recorded, for a thread whose serial cannot be kept: it may take no lock.
DWORD ThreadSerial();
// The calling thread's serial, or 0 when it has none (nor the process a slot).
DWORD ThreadSerialIfAny();
// Frees the slot, as the module is unloaded.
void SerialSlotFree();

// ---- lock_handles.cpp: named mutexes and the store lock's handles ------------------------

// Creates or opens the named mutex `name` (with the access list above, built for this call or
// given as `security`) and waits for it: the turn-taking around a short critical piece among
// all processes. An abandoned mutex is taken as well, so that a holder that died inside the
// piece does not block it for good; the piece must leave its object usable at every step. Null
// when the mutex cannot be made or waited for. Each call has a handle of its own, so nesting in
// one thread needs no bookkeeping.
HANDLE NamedMutexAcquire(const char* name);
// Creates or opens the named mutex `name` with that access list, without waiting for it (for a
// caller that bounds its own wait); null, the failure recorded, when it cannot.
HANDLE NamedMutexCreate(const char* name);
HANDLE NamedMutexCreate(const char* name, ObjectSecurity& security);
// Releases and closes what NamedMutexAcquire returned; nothing for null.
void NamedMutexRelease(HANDLE mutex);

// The system's mutex object behind a StoreLockHandle (platform.h), for what asks for the system's
// own handle; null for a null or dead handle.
HANDLE MutexObject(StoreLockHandle mutex);
// The access list that the handle `mutex` was opened with, for the other objects of its
// object's opening; null for a null handle.
ObjectSecurity* OpeningSecurity(StoreLockHandle mutex);

// ---- store_lock.cpp: the store's lock across sessions ------------------------------------
// At its outermost level the store's lock takes one byte of the store's lock file beside the
// store, which this process keeps open while any view of the store is bound to it.

// The longest the range is waited for under the session's mutex before it is let go.
constexpr DWORD kRangeSliceMs = 50;

// After the session's mutex is obtained by the thread of serial `self`: one more level of the
// store's lock, and at the outermost level the range within `milliseconds`. False, the mutex's
// level still the caller's to release, when another process held the range throughout.
bool EnterStoreLevel(DWORD self, DWORD milliseconds);
// Ends `levels` levels of the store's lock that the thread of serial `self` holds (nothing for
// a thread that holds none); with the last the range goes. The mutex's levels are the
// caller's to release.
void EndStoreLevels(DWORD self, LONG levels);

// Binds `view` to the lock file beside the store file `storePath`, opening it for the first
// view of the process, so that the store's lock takes its range until the view is unbound;
// for a thread that holds the store's lock already, whichever it is, the range is taken now,
// waiting a bounded time. False, the reason recorded, when the file cannot be opened for it or
// its range not had.
bool BindView(void* view, const char* storePath);
// Undoes BindView for `view`, closing the lock file with the last; nothing for a view that is
// not bound.
void UnbindView(void* view);

// ---- mapping.cpp, store_setup.cpp, views.cpp: the parts of the store's opening -----------

// The set-up guard of the mapping `name`: a named mutex of its own name (made with `security`,
// or a list built for it), waited for at most SetupTimeout; null, the failure recorded, when
// it is not had. Recursive within a thread.
HANDLE SetupGuardAcquire(const char* name);
HANDLE SetupGuardAcquire(const char* name, ObjectSecurity& security);
void SetupGuardRelease(HANDLE guard);  // nothing for null

// Brings the file `path` into the shape of `store` from its image: kept as it is at `size`
// bytes, given the rest of the image's length when it holds the record alone, and given the
// store's length when it holds a record of the store's at another length; any other file
// that holds bytes is set aside beside it and replaced by the image, as a missing one is made.
StoreResult PrepareStoreFile(const StoreShape& store, const char* path);
// Opens the existing file at `path` for reading and writing, shared with other openers, as a
// section over it needs; null, the failure recorded, when ten tries fail.
HANDLE StoreFileOpen(const char* path);

// The live section `name`, with full access and a handle that is not inherited; null when no
// process holds a view of it.
HANDLE SectionOpen(const char* name);
// Creates the section `name` over the whole of `file`, with the named objects' access list
// (`security`, or one built for it) and an inheritable handle, or hands back the live one of
// that name (ignoring `file`). Null, the failure recorded, on failure.
HANDLE SectionCreate(HANDLE file, const char* name);
HANDLE SectionCreate(HANDLE file, const char* name, ObjectSecurity& security);
// Views the whole of `section` (named `name`, for a failure), readable and writable, keeping
// it named until the view is released (StoreRelease). `length` receives the section's length
// in bytes. Null, the failure recorded, on failure.
void* SectionView(HANDLE section, const char* name, std::size_t* length);

// ---- files.cpp -----------------------------------------------------------------------------

// Puts the bytes of the file at `path` on the disk; false unless the system says they are.
bool FlushFile(const char* path);

// ---- settings_lock.cpp: the turns of a settings file's readers and writers --------------

// Where one settings file's turn-taking and copies live: names beside it of "~" and hex
// digits, as many as the file's own name has characters less one (16 at most), so that no
// path beside it is longer than the file's own and all of them fit where it fits.
struct SettingsNames {
    char file[MAX_PATH];    // the file the profile calls use (a bare name: the Windows directory)
    char lock[MAX_PATH];    // the lock file: "~" and the digits of the path's hash
    std::size_t directory;  // length of the directory part of all of them, separator included
    int digits;             // hex digits after the "~"
    std::uint64_t hash;     // the hash of the file's full path
};

// Fills `names` for `path`; false when the path cannot be made full or does not fit (nothing
// recorded).
bool NameSettings(const char* path, SettingsNames* names);
// This writer's copy of the file: "~" and digits of the path's hash with the process and the
// thread folded in, so that writers never take each other's copy for their own, and never
// the lock file's name. False for a file whose name leaves no room for a name of its own.
bool CopyName(const SettingsNames& names, char (&copy)[MAX_PATH]);

// Opens the lock file of `names` and takes its lock, exclusive for a writer and shared for a
// reader, waiting for another holder no longer than SetupTimeout. Null when it cannot be had,
// the failure recorded for a writer.
HANDLE TakeSettingsLock(const SettingsNames& names, bool writer);
// Gives back what TakeSettingsLock took; nothing for null.
void GiveSettingsLock(HANDLE lock);

// The copy that the lock file `lock` names, a writer's that may have died before it could
// remove it, into `left`; false when it names none but this writer's own lock file.
bool CopyNamedInLockFile(HANDLE lock, const SettingsNames& names, char (&left)[MAX_PATH]);
// Names this writer's `copy` in the lock file `lock`, under the lock.
void NameCopyInLockFile(HANDLE lock, const SettingsNames& names, const char* copy);

// The lock file that the profile calls of the settings file `path` take turns on, into `out`:
// beside it, "~" and hex digits of its path's hash. False when the path cannot be made full or
// the name does not fit.
bool SettingsLockPath(const char* path, char (&out)[MAX_PATH]);

}  // namespace win32
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_WIN32_WIN32_UTIL_H
