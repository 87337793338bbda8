// mapping.cpp - the opening of the store on Win32: the set-up guard, whose section it is, StoreMap.
//
// StoreMap runs the whole open, and is the place to start reading: under the set-up guard, the
// live section of the store's name, or the store file made whole (store_setup.cpp) and a
// section over it; a view of it (views.cpp), checked to be of the store file and made by an
// account this library trusts; and the view bound to the store's lock file (store_lock.cpp),
// since the named objects are per session while the store file is one per machine.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

// ---- The set-up guard ----------------------------------------------------------------------
// A second named mutex, held only while init makes the store file and the section. A holder
// that died inside leaves a store file that the next init checks again (an abandoned guard is
// taken at once). A holder that is stopped or hung inside would stop every later init for
// good, so the wait is bounded by SetupTimeout.

namespace win32 {

HANDLE SetupGuardAcquire(const char* name) {
    ObjectSecurity security;
    return SetupGuardAcquire(name, security);
}

HANDLE SetupGuardAcquire(const char* name, ObjectSecurity& security) {
    // Mutexes and sections share one namespace, and the guard is named after the section it
    // guards, so it takes a suffix of its own.
    if (!name) return nullptr;
    constexpr char kSuffix[] = ".setup";
    char guardName[MAX_PATH];
    const std::size_t length = std::strlen(name);
    if (length + sizeof kSuffix > sizeof guardName) return nullptr;
    std::memcpy(guardName, name, length);
    std::memcpy(guardName + length, kSuffix, sizeof kSuffix);
    HANDLE guard = NamedMutexCreate(guardName, security);
    if (!guard) return nullptr;
    constexpr char kStep[] = "taking the setup guard";
    long timeout = 0;
    // A free guard costs its wait alone; the setting is looked up only when there is a wait.
    DWORD waited = sys::WaitForSingleObject(guard, 0);
    if (waited == WAIT_TIMEOUT) {
        if (!SetupTimeout(&timeout)) {
            sys::CloseHandle(guard);
            return nullptr;
        }
        waited = sys::WaitForSingleObject(guard, static_cast<DWORD>(timeout));
    }
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return guard;
    if (waited == WAIT_TIMEOUT) {
        // The system does not tell which process owns a mutex.
        char reason[320];
        std::snprintf(
            reason, sizeof reason,
            "another process has held it for more than %ld ms (" TUC_SETTING_SETUP_TIMEOUT_MS
            ") while it sets the store up; it may be stopped or hung: let it go on or "
            "end it, then try again",
            timeout);
        RecordFailureReason(kStep, guardName, reason);
    } else {
        RecordFailure(kStep, guardName, static_cast<int>(GetLastError()));
    }
    sys::CloseHandle(guard);
    return nullptr;
}

void SetupGuardRelease(HANDLE guard) {
    NamedMutexRelease(guard);
}

}  // namespace win32

namespace {

// Holds the set-up guard of the section `name` for one scope.
class SetupGuard {
public:
    SetupGuard(const char* name, win32::ObjectSecurity& security)
        : guard_(win32::SetupGuardAcquire(name, security)) {}
    ~SetupGuard() { win32::SetupGuardRelease(guard_); }
    SetupGuard(const SetupGuard&) = delete;
    SetupGuard& operator=(const SetupGuard&) = delete;
    bool held() const { return guard_ != nullptr; }

private:
    HANDLE guard_;
};

}  // namespace

// ---- Whose section it is ---------------------------------------------------------------------
// A section of the store's name that someone else made first (over the paging file, over a
// file of theirs) would be taken for the record: the store file would never be read, and the
// counter would be theirs. The file behind a view and the section's owner say whose it is.

namespace {

using GetMappedFileName = DWORD(WINAPI*)(HANDLE process, LPVOID address, LPWSTR name, DWORD size);

constexpr char kCheckStep[] = "checking the mapping of the store file";

// Whether the NT path `mapped` names the file `path`: as the system writes it
// ("\\Device\\HarddiskVolume1\\Windows\\..."), or as Wine does ("\\??\\C:\\windows\\...").
bool SameFile(const wchar_t* mapped, const char* path) {
    constexpr int kWide = 1024;
    wchar_t given[kWide];
    wchar_t full[kWide];
    if (sys::MultiByteToWideChar(CP_ACP, 0, path, -1, given, kWide) <= 1) return false;
    const DWORD n = sys::GetFullPathNameW(given, kWide, full, nullptr);
    if (n < 3 || n >= kWide || full[1] != L':') return false;
    wchar_t expected[2 * kWide];
    std::wcscpy(expected, L"\\??\\");
    std::wcscat(expected, full);
    if (_wcsicmp(mapped, expected) == 0) return true;
    const wchar_t drive[3] = {full[0], L':', L'\0'};
    const DWORD device = sys::QueryDosDeviceW(drive, expected, kWide);
    if (device == 0) return false;
    std::wcscat(expected, full + 2);
    return _wcsicmp(mapped, expected) == 0;
}

// Whether the live `section`, of which `view` is a view, is backed by the file at `path` and
// was made by an account this library trusts. False, the failure recorded, otherwise.
bool IsOfStoreFile(HANDLE section, void* view, const char* path,
                   const win32::ObjectSecurity& security) {
    HMODULE kernel = sys::GetModuleHandleA("kernel32.dll");
    const auto mappedFileName = reinterpret_cast<GetMappedFileName>(reinterpret_cast<void*>(
        kernel ? sys::GetProcAddress(kernel, "K32GetMappedFileNameW") : nullptr));
    if (!mappedFileName) {
        tuc::RecordFailure(kCheckStep, path, static_cast<int>(GetLastError()));
        return false;
    }
    wchar_t mapped[1024];
    const DWORD n = mappedFileName(GetCurrentProcess(), view, mapped, 1024);
    if (n == 0 || n >= 1024) {
        tuc::RecordFailureReason(kCheckStep, path,
                                 "a mapping of its name is backed by no file (the paging file)");
        return false;
    }
    if (!SameFile(mapped, path)) {
        tuc::RecordFailureReason(kCheckStep, path,
                                 "a mapping of its name is backed by another file");
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = sys::GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        tuc::RecordFailure(kCheckStep, path, static_cast<int>(read));
        return false;
    }
    const bool trusted = win32::IsTrustedOwner(owner, security);
    LocalFree(descriptor);
    if (!trusted) {
        tuc::RecordFailureReason(kCheckStep, path,
                                 "a mapping of its name was made by an account this library does "
                                 "not trust");
        return false;
    }
    return true;
}

}  // namespace

// ---- The store -------------------------------------------------------------------------------

StoreResult StoreMap(const StoreShape& given, StoreLockHandle lock, void** view) {
    // The mutex needs no binding here: it is a named object of the system, which nobody can
    // remove while it is open, so every process that finds it by name has the same one.
    *view = nullptr;
    char storePath[kPathCapacity];
    StoreShape store = given;
    if (!store.path) {
        char directory[kPathCapacity];
        if (!store.file || !SystemDirectory(directory, sizeof directory, store.at))
            return StoreResult::kFileFailed;
        if (!JoinPath(storePath, sizeof storePath, directory, store.file)) {
            RecordFailureReason("naming the store file in", directory,
                                "the path would be too long");
            return StoreResult::kFileFailed;
        }
        store.path = storePath;
    }
    // The objects made here take the access list that the object's lock was opened with: one
    // list for the whole opening.
    win32::ObjectSecurity* opening = win32::OpeningSecurity(lock);
    std::optional<win32::ObjectSecurity> own;
    if (!opening) own.emplace();
    win32::ObjectSecurity& security = opening ? *opening : *own;
    const char* file = store.from ? store.from : store.path;
    // Checking the file and making the section over it are one step for every process, so a
    // section is never made over a file that a racing process then replaces.
    SetupGuard guard(store.name, security);
    if (!guard.held()) return StoreResult::kMappingFailed;

    // While processes map the store, their record is what counts, whatever the file looks like
    // now: it is never replaced by a new store under them.
    HANDLE section = win32::SectionOpen(store.name);
    if (!section) {
        if (store.image) {
            const StoreResult prepared = win32::PrepareStoreFile(store, file);
            if (prepared != StoreResult::kOk) return prepared;
        }
        HANDLE opened = win32::StoreFileOpen(file);
        if (!opened) return StoreResult::kFileFailed;
        section = win32::SectionCreate(opened, store.name, security);
        sys::CloseHandle(opened);
        if (!section) return StoreResult::kMappingFailed;
    }

    std::size_t length = 0;
    void* mapped = win32::SectionView(section, store.name, &length);
    if (mapped && length < store.recordSize) {
        // Touching a record past the end of the section would fault; refuse it.
        RecordFailureReason("mapping the record", file,
                            "the live mapping is shorter than the record");
        StoreRelease(mapped);
        mapped = nullptr;
    }
    if (!mapped) {
        sys::CloseHandle(section);
        return StoreResult::kViewFailed;
    }
    // A section that someone else made first under the name is not the record. A live one is
    // taken whatever `from` says, so it is checked against the store's own path.
    StoreResult result = StoreResult::kOk;
    if (!IsOfStoreFile(section, mapped, store.path, security)) {
        result = StoreResult::kMappingFailed;
    } else if (!win32::BindView(mapped, store.path)) {
        result = StoreResult::kFileFailed;  // no lock that other sessions meet
    }
    // The view keeps the section alive.
    sys::CloseHandle(section);
    if (result != StoreResult::kOk) {
        StoreRelease(mapped);
        return result;
    }
    *view = mapped;
    return StoreResult::kOk;
}

}  // namespace platform
}  // namespace tuc
