// mapping.cpp - the named file mapping on Win32, and the guard that serialises its making.
//
// The platform's own section object, bound to the file it was created over. Windows keeps a
// named section, and its name, alive while any view of it exists; Wine drops the name with the
// last handle. Each view therefore keeps a private handle to its section until it is unmapped,
// which gives the Windows behaviour on both and costs Windows nothing. The exact length of a
// view is read from the section itself, since a view's region is rounded up to whole pages.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/last_error.h"

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// Layout of the section's basic information, as ntdll reports it.
struct SectionBasicInformation {
    PVOID base;          // base of a based section; null otherwise
    ULONG attributes;    // SEC_* flags
    LARGE_INTEGER size;  // the section's length in bytes
};

using QuerySection = LONG(WINAPI*)(HANDLE section, int infoClass, PVOID info, ULONG length,
                                   PULONG returned);

// The section's length in bytes, or 0 when ntdll cannot tell.
std::size_t SectionLength(HANDLE section) {
    HMODULE ntdll = sys::GetModuleHandleA("ntdll.dll");
    if (!ntdll) return 0;
    const auto query = reinterpret_cast<QuerySection>(
        reinterpret_cast<void*>(sys::GetProcAddress(ntdll, "NtQuerySection")));
    if (!query) return 0;
    SectionBasicInformation info = {};
    constexpr int kSectionBasicInformation = 0;
    if (query(section, kSectionBasicInformation, &info, sizeof info, nullptr) < 0) return 0;
    if (info.size.QuadPart <= 0 ||
        static_cast<unsigned long long>(info.size.QuadPart) > static_cast<std::size_t>(-1)) {
        return 0;
    }
    return static_cast<std::size_t>(info.size.QuadPart);
}

// ---- Views and the handles that keep them named ----

struct ViewEntry {
    void* view;      // base address of the view
    HANDLE section;  // private, non-inheritable handle to its section
    ViewEntry* next;
};

ViewEntry* g_views = nullptr;
volatile LONG g_viewsBusy = 0;

// Remembers `section` for `view`; false (keeping nothing) when memory or the handle is short.
bool KeepSection(void* view, HANDLE mapping) {
    HANDLE section = nullptr;
    if (!sys::DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &section, 0, FALSE,
                              DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    auto* entry = static_cast<ViewEntry*>(sys::HeapAlloc(GetProcessHeap(), 0, sizeof(ViewEntry)));
    if (!entry) {
        sys::CloseHandle(section);
        return false;
    }
    entry->view = view;
    entry->section = section;
    win32::SpinLock lock(g_viewsBusy);
    entry->next = g_views;
    g_views = entry;
    return true;
}

// Forgets the section kept for `view` and returns its handle, or null if none is kept.
HANDLE ForgetSection(void* view) {
    win32::SpinLock lock(g_viewsBusy);
    for (ViewEntry** link = &g_views; *link; link = &(*link)->next) {
        ViewEntry* entry = *link;
        if (entry->view != view) continue;
        *link = entry->next;
        HANDLE section = entry->section;
        HeapFree(GetProcessHeap(), 0, entry);
        return section;
    }
    return nullptr;
}

}  // namespace

namespace {
// The name of the mapping that this thread opened last, for a view of it that is refused.
thread_local HANDLE t_opened = nullptr;
thread_local char t_openedName[MAX_PATH] = {};
}  // namespace

MappingHandle MappingOpen(const char* name) {
    if (!name) return nullptr;
    HANDLE mapping = sys::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping && std::strlen(name) < sizeof t_openedName) {
        t_opened = mapping;
        std::strcpy(t_openedName, name);
    }
    return mapping;
}

MappingHandle MappingCreate(FileHandle file, const char* name) {
    if (!file || !name) return nullptr;
    win32::ObjectSecurity security;
    if (security.Refused()) return nullptr;
    // Maximum size 0 and 0: the mapping takes the file's length. An existing mapping of that
    // name is handed back as it is; the file is then not used.
    HANDLE mapping = sys::CreateFileMappingA(file, security.Get(), PAGE_READWRITE, 0, 0, name);
    if (!mapping) win32::RecordNameFailure("shared mapping", name, GetLastError());
    return mapping;
}

// The mutex is a named object of the system, which nobody can remove while it is open: every
// process that finds it by name has the same one.
bool MappingBindMutex(MappingHandle, MutexHandle) {
    return true;
}

// A file that a mapping is over cannot be cut on Windows (the system refuses while any view of
// it exists): there is nothing to mend.
bool MappingMendLength(MappingHandle, std::size_t, std::size_t) {
    return true;
}

void* MappingView(MappingHandle mapping, std::size_t* length) {
    if (length) *length = 0;
    if (!mapping) return nullptr;
    void* view = sys::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
        const DWORD error = GetLastError();
        // A read-only section that someone made first under the store's name opens with full
        // access and refuses only a writable view: say whose name it is.
        void* readable = error == ERROR_ACCESS_DENIED
                             ? sys::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)
                             : nullptr;
        if (readable) {
            sys::UnmapViewOfFile(readable);
            RecordFailureReason("mapping the record of the mapping",
                                mapping == t_opened ? t_openedName : nullptr,
                                "a read-only mapping of that name, which someone else made, "
                                "holds the name");
        } else {
            RecordFailure("mapping the record", nullptr, error);
        }
        return nullptr;
    }
    // A view whose name could vanish under it would let the next process make a second
    // mapping; better no view at all.
    if (!KeepSection(view, mapping)) {
        RecordFailure("keeping the mapping's section for the view", nullptr, GetLastError());
        sys::UnmapViewOfFile(view);
        return nullptr;
    }
    if (!length) return view;
    std::size_t size = SectionLength(mapping);
    if (size == 0) {
        MEMORY_BASIC_INFORMATION region = {};
        if (sys::VirtualQuery(view, &region, sizeof region) == sizeof region)
            size = region.RegionSize;
        if (size == 0) RecordFailure("reading the length of the view", nullptr, GetLastError());
    }
    *length = size;
    return view;
}

// ---- Whose mapping it is ---------------------------------------------------------------------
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

}  // namespace

bool MappingIsOfFile(MappingHandle mapping, void* view, const char* path) {
    if (!mapping || !view || !path) return false;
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
    const DWORD read = sys::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        tuc::RecordFailure(kCheckStep, path, static_cast<int>(read));
        return false;
    }
    const bool trusted = win32::IsTrustedOwner(owner);
    LocalFree(descriptor);
    if (!trusted) {
        tuc::RecordFailureReason(kCheckStep, path,
                                 "a mapping of its name was made by an account this library does "
                                 "not trust");
        return false;
    }
    return true;
}

void MappingClose(MappingHandle mapping) {
    if (mapping) sys::CloseHandle(mapping);
}

bool ViewShare(void* view) {
    return HolderAdd(view);
}

void ViewUnmap(void* view) {
    if (!view || !HolderDrop(view)) return;
    win32::StoreLockUnbind(view);
    sys::UnmapViewOfFile(view);
    if (HANDLE section = ForgetSection(view)) sys::CloseHandle(section);
}

// ---- Setup guard ---------------------------------------------------------------------------
// A second named mutex, held only while init makes the store file and the mapping. A holder
// that died inside leaves a store file that the next init checks again (an abandoned guard is
// taken at once). A holder that is stopped or hung inside would stop every later init for
// good, so the wait is bounded by SetupTimeout.

SetupGuardHandle SetupGuardAcquire(const char* name) {
    // Mutexes and mappings share one namespace, and the guard is named after the mapping it
    // guards, so it takes a suffix of its own.
    if (!name) return nullptr;
    constexpr char kSuffix[] = ".setup";
    char guardName[MAX_PATH];
    const std::size_t length = std::strlen(name);
    if (length + sizeof kSuffix > sizeof guardName) return nullptr;
    std::memcpy(guardName, name, length);
    std::memcpy(guardName + length, kSuffix, sizeof kSuffix);
    HANDLE guard = win32::NamedMutexCreate(guardName);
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
        std::snprintf(reason, sizeof reason,
                      "another process has held it for more than %ld ms "
                      "(TUCMANAGER_SETUP_TIMEOUT_MS) while it sets the store up; it may be "
                      "stopped or hung: let it go on or end it, then try again",
                      timeout);
        RecordFailureReason(kStep, guardName, reason);
    } else {
        RecordFailure(kStep, guardName, static_cast<int>(GetLastError()));
    }
    sys::CloseHandle(guard);
    return nullptr;
}

void SetupGuardRelease(SetupGuardHandle guard) {
    win32::NamedMutexRelease(guard);
}

}  // namespace platform
}  // namespace tuc
