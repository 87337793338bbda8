// views.cpp - the section over the store file on Win32, and this process's views of it.
//
// The section is the platform's own object, named, and bound to the file it was created over.
// Windows keeps a named section, and its name, alive while any view of it exists; Wine drops
// the name with the last handle. Each view therefore keeps a private handle to its section
// until it is released, which gives the Windows behaviour on both and costs Windows nothing.
#include <cstddef>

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

// The views of this process and the handles that keep their sections named.
struct ViewEntry {
    void* view;      // base address of the view
    HANDLE section;  // private, non-inheritable handle to its section
    ViewEntry* next;
};

ViewEntry* gViews = nullptr;
volatile LONG gViewsBusy = 0;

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
    win32::SpinLock lock(gViewsBusy);
    entry->next = gViews;
    gViews = entry;
    return true;
}

// Forgets the section kept for `view` and returns its handle, or null if none is kept.
HANDLE ForgetSection(void* view) {
    win32::SpinLock lock(gViewsBusy);
    for (ViewEntry** link = &gViews; *link; link = &(*link)->next) {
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

namespace win32 {

HANDLE SectionOpen(const char* name) {
    return name ? sys::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name) : nullptr;
}

HANDLE SectionCreate(HANDLE file, const char* name) {
    ObjectSecurity security;
    return SectionCreate(file, name, security);
}

HANDLE SectionCreate(HANDLE file, const char* name, ObjectSecurity& security) {
    if (!file || !name || security.Refused()) return nullptr;
    // Maximum size 0 and 0: the section takes the file's length. An existing section of that
    // name is handed back as it is; the file is then not used.
    HANDLE section = sys::CreateFileMappingA(file, security.Get(), PAGE_READWRITE, 0, 0, name);
    if (!section) RecordNameFailure("shared mapping", name, GetLastError());
    return section;
}

void* SectionView(HANDLE section, const char* name, std::size_t* length) {
    if (length) *length = 0;
    if (!section) return nullptr;
    void* view = sys::MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
        const DWORD error = GetLastError();
        // A read-only section that someone made first under the store's name opens with full
        // access and refuses only a writable view: say whose name it is.
        void* readable = error == ERROR_ACCESS_DENIED
                             ? sys::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0)
                             : nullptr;
        if (readable) {
            sys::UnmapViewOfFile(readable);
            RecordFailureReason("mapping the record of the mapping", name,
                                "a read-only mapping of that name, which someone else made, "
                                "holds the name");
        } else {
            RecordFailure("mapping the record", nullptr, error);
        }
        return nullptr;
    }
    // A view whose name could vanish under it would let the next process make a second
    // section; better no view at all.
    if (!KeepSection(view, section)) {
        RecordFailure("keeping the mapping's section for the view", nullptr, GetLastError());
        sys::UnmapViewOfFile(view);
        return nullptr;
    }
    if (!length) return view;
    // The exact length comes from the section itself: a view's region is whole pages.
    std::size_t size = SectionLength(section);
    if (size == 0) {
        MEMORY_BASIC_INFORMATION region = {};
        if (sys::VirtualQuery(view, &region, sizeof region) == sizeof region)
            size = region.RegionSize;
        if (size == 0) RecordFailure("reading the length of the view", nullptr, GetLastError());
    }
    *length = size;
    return view;
}

}  // namespace win32

bool StoreShare(void* view) {
    return HolderAdd(view);
}

void StoreRelease(void* view) {
    if (!view || !HolderDrop(view)) return;
    win32::UnbindView(view);
    sys::UnmapViewOfFile(view);
    if (HANDLE section = ForgetSection(view)) sys::CloseHandle(section);
}

}  // namespace platform
}  // namespace tuc
