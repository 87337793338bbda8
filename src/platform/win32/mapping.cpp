// mapping.cpp - the store on Win32: the shared section over the store file, from its set-up to
// the release of its last view.
//
// Divisions: the set-up guard; the store file; the section and its views; whose section it
// is; the binding of the store's lock file; the store (StoreMap, StoreShare, StoreRelease),
// which runs the whole open in that order and is the place to start reading.
//
// The section is the platform's own object, named, and bound to the file it was created over.
// Windows keeps a named section, and its name, alive while any view of it exists; Wine drops
// the name with the last handle. Each view therefore keeps a private handle to its section
// until it is released, which gives the Windows behaviour on both and costs Windows nothing.
// The named objects are per session while the store file is one per machine, so each bound
// view also keeps the store's lock file open, whose byte range StoreLock (mutex.cpp) takes.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/store_file.h"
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
    // Mutexes and sections share one namespace, and the guard is named after the section it
    // guards, so it takes a suffix of its own.
    if (!name) return nullptr;
    constexpr char kSuffix[] = ".setup";
    char guardName[MAX_PATH];
    const std::size_t length = std::strlen(name);
    if (length + sizeof kSuffix > sizeof guardName) return nullptr;
    std::memcpy(guardName, name, length);
    std::memcpy(guardName + length, kSuffix, sizeof kSuffix);
    HANDLE guard = NamedMutexCreate(guardName);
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
    explicit SetupGuard(const char* name) : guard_(win32::SetupGuardAcquire(name)) {}
    ~SetupGuard() { win32::SetupGuardRelease(guard_); }
    SetupGuard(const SetupGuard&) = delete;
    SetupGuard& operator=(const SetupGuard&) = delete;
    bool held() const { return guard_ != nullptr; }

private:
    HANDLE guard_;
};

}  // namespace

// ---- The store file ------------------------------------------------------------------------
// Made and mended only while no section of the store is live, under the set-up guard: a file
// that a section is over cannot be emptied or cut on Windows (the system refuses while any
// view of it exists), so a live record is never pulled from under another process, and there
// is no length of a live store to mend.

namespace {

// Reads the first bytes of the file `path` into `head`, at most `capacity`: how many were
// read, 0 when it cannot be read (then nothing is kept of it but a copy).
std::size_t ReadHead(const char* path, void* head, std::size_t capacity) {
    HANDLE file = sys::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD read = 0;
    const bool ok = sys::ReadFile(file, head, static_cast<DWORD>(capacity), &read, nullptr) != 0;
    sys::CloseHandle(file);
    return ok ? read : 0;
}

// Gives the file `path` the store's `length` in place: cut, or zeros added after what it
// holds; the record at its start is not touched. False, recorded, when it cannot be done.
bool GiveLength(const char* path, std::size_t length) {
    constexpr char kStep[] = "giving the store file its length";
    HANDLE file = sys::CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure(kStep, path, static_cast<int>(GetLastError()));
        return false;
    }
    const bool ok = sys::SetFilePointer(file, static_cast<LONG>(length), nullptr, FILE_BEGIN) !=
                        INVALID_SET_FILE_POINTER &&
                    sys::SetEndOfFile(file) != 0 && sys::FlushFileBuffers(file) != 0;
    if (!ok) RecordFailure(kStep, path, static_cast<int>(GetLastError()));
    sys::CloseHandle(file);
    return ok;
}

// Sets the store file `path`, `length` bytes long, aside beside it as copy 1 of its replaced
// files (store_file.h), the older copies moving on by one and the oldest going, writes why
// beside it, and puts a new store from the image in its place. False, recorded, when either
// fails: the file is then moved back, and the store is as it was.
bool ReplaceSettingAside(const StoreShape& store, const char* path, std::uint64_t length) {
    constexpr char kStep[] = "setting the replaced store file aside";
    char from[MAX_PATH], to[MAX_PATH], reasonPath[MAX_PATH];
    if (!SetAsideName(to, sizeof to, path, kSetAsideCopies, true)) {
        RecordFailureReason(kStep, path, "the paths of its copies are longer than 259 bytes");
        return false;
    }
    // The oldest goes, and each other moves on by one; what is missing is skipped.
    for (int slot = kSetAsideCopies; slot > 1; --slot) {
        for (const bool reason : {false, true}) {
            SetAsideName(to, sizeof to, path, slot, reason);
            SetAsideName(from, sizeof from, path, slot - 1, reason);
            if (slot == kSetAsideCopies) sys::DeleteFileA(to);
            sys::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
        }
    }
    SetAsideName(to, sizeof to, path, 1, false);
    SetAsideName(reasonPath, sizeof reasonPath, path, 1, true);
    if (!sys::MoveFileExA(path, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RecordFailure(kStep, path, static_cast<int>(GetLastError()));
        return false;
    }
    // The copy is what keeps the record; the reason beside it is written as well as it can be.
    char reason[1024];
    DescribeSetAside(reason, sizeof reason, store, path, length, Time32());
    {
        const FailuresUnrecorded quiet;
        FileWriteWhole(reasonPath, reason, std::strlen(reason));
    }
    if (FileWriteWhole(path, store.image, store.size)) return true;
    sys::MoveFileExA(to, path, MOVEFILE_WRITE_THROUGH);
    sys::DeleteFileA(reasonPath);
    return false;
}

// Brings the file `path` into the shape of `store` from its image: kept as it is at `size`
// bytes, given the rest of the image's length when it holds the record alone, and given the
// store's length when it holds a record of the store's at another length; any other file
// that holds bytes is set aside beside it and replaced by the image, as a missing one is made.
StoreResult PrepareStoreFile(const StoreShape& store, const char* path) {
    std::uint64_t length = 0;
    const FileLookup lookup = FileLength(path, &length);
    if (lookup == FileLookup::kError) return StoreResult::kFileFailed;
    if (lookup == FileLookup::kMissing)
        return FileWriteWhole(path, store.image, store.size) ? StoreResult::kOk
                                                             : StoreResult::kFileFailed;
    unsigned char head[4096];  // no record is longer
    std::size_t headLength = 0;
    // Read only where the length alone does not decide.
    if (length > store.recordSize && length != store.size)
        headLength =
            ReadHead(path, head, store.recordSize < sizeof head ? store.recordSize : sizeof head);
    bool done = false;
    switch (TreatFoundStore(store, length, head, headLength)) {
        case FoundStore::kWhole:
            done = true;
            break;
        case FoundStore::kRecordAlone:
            // Keep it and add the reserved bytes.
            done = FileAppendZeros(path, store.size - store.recordSize);
            break;
        case FoundStore::kKeepRecord:
            done = GiveLength(path, store.size);
            break;
        case FoundStore::kReplace:
            done = ReplaceSettingAside(store, path, length);
            break;
        case FoundStore::kEmpty:
            done = FileWriteWhole(path, store.image, store.size);
            break;
    }
    return done ? StoreResult::kOk : StoreResult::kFileFailed;
}

}  // namespace

namespace win32 {

HANDLE StoreFileOpen(const char* path) {
    if (!path) return nullptr;
    // Ten tries, one straight after the other, as the store's first hosts made them: under the
    // set-up guard no writer of this library holds the file, but a program outside it that
    // opens the file without sharing writes (a scanner, a backup tool) holds it so for a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        HANDLE file = sys::CreateFileA(
            path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING,
            FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        RecordFailure("opening the store file", path, GetLastError());
    }
    return nullptr;
}

}  // namespace win32

// ---- The section and its views ---------------------------------------------------------------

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

namespace win32 {

HANDLE SectionOpen(const char* name) {
    return name ? sys::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name) : nullptr;
}

HANDLE SectionCreate(HANDLE file, const char* name) {
    if (!file || !name) return nullptr;
    ObjectSecurity security;
    if (security.Refused()) return nullptr;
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
bool IsOfStoreFile(HANDLE section, void* view, const char* path) {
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

}  // namespace

// ---- The binding of the store's lock file ----------------------------------------------------
// The range of the store's lock is one byte at 4 GiB of a lock file beside the store that only
// the accounts that may write the store can open (LockFileSecurity), so that a reader of the
// store cannot take it. The file is opened with the first view bound and closed with the last
// (mutex.cpp keeps it, as the store's lock uses it).

namespace {

constexpr char kLockFileName[] = "wevtucinfo.lock";
constexpr DWORD kBindRangeMs = 10000;  // the longest init waits for it under a Lock before init

void* g_boundViews[64] = {};  // more live views of the store in one process are refused
volatile LONG g_bindBusy = 0;

// The path of the store's lock file, beside the store file `storePath`, into `out`; false when
// it does not fit.
bool LockFilePath(const char* storePath, char (&out)[MAX_PATH]) {
    std::size_t directory = 0;  // the length up to the last separator, kept
    for (std::size_t i = 0; storePath[i]; ++i) {
        if (storePath[i] == '\\' || storePath[i] == '/') directory = i + 1;
    }
    if (directory + sizeof kLockFileName > sizeof out) return false;
    std::memcpy(out, storePath, directory);
    std::memcpy(out + directory, kLockFileName, sizeof kLockFileName);
    return true;
}

// Opens the store's lock file for writing, as only an account that may write the store can;
// a missing one is made with the access list that LockFileSecurity draws from the store
// file's. Null, the failure recorded, when it cannot be opened or made.
HANDLE OpenLockFile(const char* storePath) {
    char path[MAX_PATH];
    if (!LockFilePath(storePath, path)) {
        tuc::RecordFailureReason("opening the store's lock file", storePath,
                                 "the lock file's path beside it is longer than 259 bytes");
        return nullptr;
    }
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A second round opens what another process made between the two calls of the first.
    for (int round = 0; round < 2; ++round) {
        HANDLE file = sys::CreateFileA(path, kAccess, kSharing, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            tuc::RecordFailure("opening the store's lock file for writing", path,
                               static_cast<int>(error));
            return nullptr;
        }
        HANDLE store = sys::CreateFileA(storePath, READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (store == INVALID_HANDLE_VALUE) {
            tuc::RecordFailure("reading the store file's access list", storePath,
                               static_cast<int>(GetLastError()));
            return nullptr;
        }
        win32::LockFileSecurity security(store, storePath);
        sys::CloseHandle(store);
        if (security.Refused()) return nullptr;
        file = sys::CreateFileA(path, kAccess, kSharing, security.Get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS || round > 0) {
            tuc::RecordFailure("making the store's lock file", path, static_cast<int>(error));
            return nullptr;
        }
    }
    return nullptr;
}

// Binds `view` to the lock file beside the store file `path`, so that StoreLock takes its range
// until the view is released; for a thread that holds the store's lock already, whichever it
// is, the range is taken now, waiting a bounded time. False, the reason recorded, when the
// file cannot be opened for it or its range not had.
bool BindView(void* view, const char* path) {
    win32::SpinLock lock(g_bindBusy);
    void** free = nullptr;
    bool any = false;
    for (void*& bound : g_boundViews) {
        if (bound == view) return true;
        if (bound) any = true;
        if (!bound && !free) free = &bound;
    }
    if (!free) {
        tuc::RecordFailureReason("binding the view to the store's lock", path,
                                 "this process has 64 views of the store already");
        return false;
    }
    if (!any && !win32::LockFileBound()) {
        HANDLE file = OpenLockFile(path);
        if (!file) return false;
        win32::BindLockFile(file);
    }
    // A thread that took the lock before any view was bound holds the mutex without the range:
    // the range is taken for it now, so that what it draws from here on is guarded in every
    // session.
    if (!win32::TakeRangeForHolder(kBindRangeMs)) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "a thread of this process holds the lock, and a process of another "
                      "session held the store's lock for %u s meanwhile; try again",
                      static_cast<unsigned>(kBindRangeMs / 1000));
        tuc::RecordFailureReason("taking the store's lock", path, reason);
        if (!any) win32::UnbindLockFile();
        return false;
    }
    *free = view;
    return true;
}

// Undoes BindView for `view`; nothing for a view that is not bound.
void UnbindView(void* view) {
    win32::SpinLock lock(g_bindBusy);
    bool any = false;
    bool found = false;
    for (void*& bound : g_boundViews) {
        if (bound == view) {
            bound = nullptr;
            found = true;
        }
        if (bound) any = true;
    }
    // A holder whose range is on the file at this moment (a thread whose object was never
    // initialised) keeps it open; the next first bind uses it again.
    if (found && !any) win32::UnbindLockFile();
}

}  // namespace

// ---- The store -------------------------------------------------------------------------------

StoreResult StoreMap(const StoreShape& store, StoreLockHandle, void** view) {
    // The mutex needs no binding here: it is a named object of the system, which nobody can
    // remove while it is open, so every process that finds it by name has the same one.
    *view = nullptr;
    const char* file = store.from ? store.from : store.path;
    // Checking the file and making the section over it are one step for every process, so a
    // section is never made over a file that a racing process then replaces.
    SetupGuard guard(store.name);
    if (!guard.held()) return StoreResult::kMappingFailed;

    // While processes map the store, their record is what counts, whatever the file looks like
    // now: it is never replaced by a new store under them.
    HANDLE section = win32::SectionOpen(store.name);
    if (!section) {
        if (store.image) {
            const StoreResult prepared = PrepareStoreFile(store, file);
            if (prepared != StoreResult::kOk) return prepared;
        }
        HANDLE opened = win32::StoreFileOpen(file);
        if (!opened) return StoreResult::kFileFailed;
        section = win32::SectionCreate(opened, store.name);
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
    if (!IsOfStoreFile(section, mapped, store.path)) {
        result = StoreResult::kMappingFailed;
    } else if (!BindView(mapped, store.path)) {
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

bool StoreShare(void* view) {
    return HolderAdd(view);
}

void StoreRelease(void* view) {
    if (!view || !HolderDrop(view)) return;
    UnbindView(view);
    sys::UnmapViewOfFile(view);
    if (HANDLE section = ForgetSection(view)) sys::CloseHandle(section);
}

}  // namespace platform
}  // namespace tuc
