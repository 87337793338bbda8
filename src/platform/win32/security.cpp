// security.cpp - who may use what the layer makes and opens on Win32.
//
// ObjectSecurity and ObjectSecuritySddl (win32_util.h): who may open the objects that the
// layer names, from the process's own user and the share setting; RecordNameFailure: what
// holds a name that the layer could not take; IsTrustedOwner: whose objects the layer takes
// for its own; LockFileSecurity: who may open the lock file beside the store or the settings
// file, from that file's own access list (or its directory's, for a file still to be made).
#include <cstdio>
#include <cstring>

#include "common/last_error.h"

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {
namespace win32 {

namespace {

// The SID of the process's user as text ("S-1-5-21-..."); false if the token cannot be read.
bool CurrentUserSid(char* out, std::size_t capacity) {
    HANDLE token = nullptr;
    if (!sys::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(TOKEN_USER) unsigned char buffer[256] = {};
    DWORD needed = 0;
    bool ok = sys::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed) != 0;
    sys::CloseHandle(token);
    if (!ok) return false;
    char* text = nullptr;
    if (!sys::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        return false;
    }
    ok = std::strlen(text) < capacity;
    if (ok) std::strcpy(out, text);
    LocalFree(text);
    return ok;
}

// A word of the share setting is used only when it can be nothing but a SID or an alias, so
// that it cannot smuggle other SDDL into the access list.
bool IsSidWord(const char* word, std::size_t length) {
    if (length == 0 || length > 184) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = word[i];
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Appends one full-access entry for `sid` (of `length` characters) to the SDDL in `out`.
bool AppendAllowAll(char* out, std::size_t capacity, const char* sid, std::size_t length) {
    const std::size_t used = std::strlen(out);
    // "(A;;GA;;;" + sid + ")" + terminator
    if (used + 9 + length + 1 + 1 > capacity) return false;
    std::memcpy(out + used, "(A;;GA;;;", 9);
    std::memcpy(out + used + 9, sid, length);
    out[used + 9 + length] = ')';
    out[used + 10 + length] = '\0';
    return true;
}

// Calls `use(entry, length, number)` for each entry of the share setting `setting`, numbered
// from 1, until it returns false; false then.
template <typename Use>
bool ForEachShareEntry(const char* setting, Use use) {
    const char* p = setting;
    int number = 0;
    while (*p) {
        while (*p == ',' || *p == ';' || *p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ',' && *p != ';' && *p != ' ' && *p != '\t') ++p;
        const std::size_t length = static_cast<std::size_t>(p - start);
        if (length > 0 && !use(start, length, ++number)) return false;
    }
    return true;
}

// Whether the system takes `entry` as the trustee of an access entry.
bool SystemKnowsSid(const char* entry, std::size_t length) {
    char sddl[9 + 184 + 2] = "D:";
    if (!AppendAllowAll(sddl, sizeof sddl, entry, length)) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sys::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr)) {
        return false;
    }
    LocalFree(descriptor);
    return true;
}

}  // namespace

ShareSetting ReadShareSetting(char (&setting)[1024]) {
    constexpr char kStep[] = "reading " TUC_SETTING_SHARE_SID;
    switch (ReadSetting(kShareSidSetting, setting, sizeof setting)) {
        case SettingLookup::kUnset:
            return ShareSetting::kNone;
        case SettingLookup::kTooLong:
            tuc::RecordFailureReason(kStep, nullptr,
                                     "the value is 1024 characters or longer; no entry is used");
            return ShareSetting::kRefused;
        case SettingLookup::kSet:
            break;
    }
    bool any = false;
    const bool valid =
        ForEachShareEntry(setting, [&](const char* entry, std::size_t length, int number) {
            any = true;
            if (IsSidWord(entry, length) && SystemKnowsSid(entry, length)) return true;
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "entry %d, \"%.*s\", is not a SID or an alias the system knows", number,
                          static_cast<int>(length < 40 ? length : 40), entry);
            tuc::RecordFailureReason(kStep, nullptr, reason);
            return false;
        });
    if (!valid) return ShareSetting::kRefused;
    return any ? ShareSetting::kEntries : ShareSetting::kNone;
}

namespace {

// The SDDL text of the objects' access list for the process's user `user` (ObjectSecuritySddl).
bool AccessListSddl(const char* user, char* out, std::size_t capacity, bool withShareSetting) {
    if (capacity < 3) return false;
    std::strcpy(out, "D:");
    // Every opener asks for full access (CreateMutexA and OpenFileMappingA do), so each entry
    // grants all of it; an entry with less would only make the opener fail.
    if (!AppendAllowAll(out, capacity, user, std::strlen(user)) ||
        !AppendAllowAll(out, capacity, "SY", 2) || !AppendAllowAll(out, capacity, "BA", 2)) {
        return false;
    }
    if (!withShareSetting) return true;
    char setting[1024];
    const ShareSetting share = ReadShareSetting(setting);
    if (share == ShareSetting::kRefused) return false;
    if (share == ShareSetting::kNone) return true;
    return ForEachShareEntry(setting, [&](const char* entry, std::size_t length, int) {
        return AppendAllowAll(out, capacity, entry, length);
    });
}

}  // namespace

bool ObjectSecuritySddl(char* out, std::size_t capacity, bool withShareSetting) {
    if (capacity == 0) return false;
    out[0] = '\0';
    char user[192] = {};
    return CurrentUserSid(user, sizeof user) &&
           AccessListSddl(user, out, capacity, withShareSetting);
}

void RecordNameFailure(const char* what, const char* name, DWORD error) {
    char step[64];
    std::snprintf(step, sizeof step, "making the %s", what);
    if (error == ERROR_ACCESS_DENIED) {
        char reason[128];
        std::snprintf(reason, sizeof reason,
                      "a %s of that name has an access list that shuts this account out", what);
        tuc::RecordFailureReason(step, name, reason);
        return;
    }
    if (error != ERROR_INVALID_HANDLE) {
        tuc::RecordFailure(step, name, static_cast<int>(error));
        return;
    }
    // Opening the name as each kind tells which it is: the wrong kind fails with
    // ERROR_INVALID_HANDLE, the right one opens or is denied.
    struct Kind {
        const char* name;
        HANDLE (*open)(const char* name);
    };
    const Kind kinds[] = {
        {"an event", [](const char* n) { return sys::OpenEventA(SYNCHRONIZE, FALSE, n); }},
        {"a semaphore", [](const char* n) { return sys::OpenSemaphoreA(SYNCHRONIZE, FALSE, n); }},
        {"a waitable timer",
         [](const char* n) { return sys::OpenWaitableTimerA(SYNCHRONIZE, FALSE, n); }},
        {"a mutex", [](const char* n) { return sys::OpenMutexA(SYNCHRONIZE, FALSE, n); }},
        {"a file mapping",
         [](const char* n) { return sys::OpenFileMappingA(FILE_MAP_READ, FALSE, n); }},
    };
    const char* taken = "an object of another kind";
    for (const Kind& kind : kinds) {
        HANDLE object = kind.open(name);
        if (object) sys::CloseHandle(object);
        if (object || GetLastError() == ERROR_ACCESS_DENIED) {
            taken = kind.name;
            break;
        }
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "the name is taken by %s", taken);
    tuc::RecordFailureReason(step, name, reason);
}

ObjectSecurity::ObjectSecurity() : attributes_(), descriptor_(nullptr), user_(), refused_(false) {
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = TRUE;
    char setting[1024];
    const ShareSetting share = ReadShareSetting(setting);
    if (share == ShareSetting::kRefused) {
        refused_ = true;
        return;
    }
    // The owner is named too: an object whose owner the library does not trust is not taken
    // for its own (mapping.cpp), and Wine gives an object no owner unless it is named. The
    // user is read once, for the owner, the list and the trust of what the opening finds.
    char sddl[4096] = "O:";
    const bool owned = CurrentUserSid(user_, sizeof user_) && std::strlen(user_) + 3 <= sizeof sddl;
    if (owned) std::strcpy(sddl + 2, user_);
    const std::size_t prefix = std::strlen(sddl);
    if (owned && AccessListSddl(user_, sddl + prefix, sizeof sddl - prefix, true) &&
        sys::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
        attributes_.lpSecurityDescriptor = descriptor_;
        return;
    }
    descriptor_ = nullptr;
    // Without entries of the setting, the creator's default protection is private to its user
    // as well; with them, it would shut out those the operator named, so nothing is made.
    if (share == ShareSetting::kEntries) {
        tuc::RecordFailure("building the access list of the named objects", nullptr,
                           static_cast<int>(GetLastError()));
        refused_ = true;
    }
}

ObjectSecurity::~ObjectSecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

bool IsTrustedOwner(PSID owner, const ObjectSecurity& security) {
    if (!owner) return false;
    char* text = nullptr;
    if (!sys::ConvertSidToStringSidA(owner, &text)) return false;
    char read[192] = {};
    const char* user = security.UserSid();
    if (!*user && CurrentUserSid(read, sizeof read)) user = read;
    bool trusted = (*user && std::strcmp(text, user) == 0) || std::strcmp(text, "S-1-5-18") == 0 ||
                   std::strcmp(text, "S-1-5-32-544") == 0;
    LocalFree(text);
    char setting[1024];
    if (!trusted && ReadShareSetting(setting) == ShareSetting::kEntries) {
        ForEachShareEntry(setting, [&](const char* entry, std::size_t length, int) {
            char word[192];
            std::memcpy(word, entry, length);  // at most 184 characters: ReadShareSetting
            word[length] = '\0';
            PSID sid = nullptr;
            if (sys::ConvertStringSidToSidA(word, &sid)) {
                trusted = EqualSid(sid, owner) != 0;
                LocalFree(sid);
            }
            return !trusted;
        });
    }
    return trusted;
}

namespace {

// Whether an entry of the shared file's list goes into the lock file's: every entry that
// denies, and those that allow writing the file. Entries of other kinds are left out, which
// only narrows who may open the lock file. Of a directory's list (`directory`), the entries
// that apply to the directory itself (not those only for what is made in it), and of those
// that allow, the ones that allow making a file there.
bool KeptForTheLockFile(const ACE_HEADER* ace, bool directory) {
    constexpr ACCESS_MASK kWrites =
        FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;
    constexpr ACCESS_MASK kMakes = FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL;
    if (directory && (ace->AceFlags & INHERIT_ONLY_ACE)) return false;
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) return true;
    return ace->AceType == ACCESS_ALLOWED_ACE_TYPE &&
           (reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask &
            (directory ? kMakes : kWrites)) != 0;
}

}  // namespace

LockFileSecurity::LockFileSecurity(HANDLE store, const char* storePath, const char* readStep,
                                   const char* buildStep, bool directory)
    : attributes_(), descriptor_(), list_(nullptr), refused_(true) {
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = FALSE;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR storeDescriptor = nullptr;
    const DWORD read = sys::GetSecurityInfo(store, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &storeDescriptor);
    if (read != ERROR_SUCCESS) {
        tuc::RecordFailure(readStep, storePath, static_cast<int>(read));
        return;
    }
    bool built = sys::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0;
    if (built && dacl) {
        // The kept entries never take more room than the whole list.
        list_ = static_cast<PACL>(sys::HeapAlloc(GetProcessHeap(), 0, dacl->AclSize));
        built = list_ && sys::InitializeAcl(list_, dacl->AclSize, dacl->AclRevision);
        for (DWORD i = 0; built && i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            built = sys::GetAce(dacl, i, &ace) != 0;
            if (!built || !KeptForTheLockFile(static_cast<ACE_HEADER*>(ace), directory)) continue;
            built = sys::AddAce(list_, dacl->AclRevision, MAXDWORD, ace,
                                static_cast<ACE_HEADER*>(ace)->AceSize) != 0;
            void* added = nullptr;
            // The entry is the lock file's own, for the lock file alone: the list below
            // inherits nothing, and a file passes nothing on.
            if (built && sys::GetAce(list_, list_->AceCount - 1, &added))
                static_cast<ACE_HEADER*>(added)->AceFlags &= ~VALID_INHERIT_FLAGS;
        }
    }
    // Protected, so that the directory's inheritable entries (readers of the system directory
    // among them) are not added to the file's list as it is made.
    built = built &&
            sys::SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl ? list_ : nullptr, FALSE) &&
            sys::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    const DWORD error = GetLastError();
    LocalFree(storeDescriptor);
    if (!built) {
        tuc::RecordFailure(buildStep, storePath, static_cast<int>(error));
        return;
    }
    attributes_.lpSecurityDescriptor = &descriptor_;
    refused_ = false;
}

LockFileSecurity::~LockFileSecurity() {
    if (list_) HeapFree(GetProcessHeap(), 0, list_);
}

}  // namespace win32
}  // namespace platform
}  // namespace tuc
