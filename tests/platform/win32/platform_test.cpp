// platform_test.cpp - what the Win32 platform layer adds to the common contract: the
// access lists of the named objects, a mapping that stays named while only views hold it,
// exact view lengths, the paths, and the file helpers.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/win32/win32_util.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

namespace platform = tuc::platform;

class Win32Platform : public tuc_test::IsolatedDirs {
protected:
    void TearDown() override {
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, nullptr);
        tuc_test::IsolatedDirs::TearDown();
    }

    // A file of `size` zero bytes in the test's directory, opened as the store would open it.
    HANDLE SharedFile(const std::string& name, std::size_t size) {
        const std::string path = root_ + "\\" + name;
        EXPECT_TRUE(tuc_test::WriteFileBytes(path, std::vector<std::uint8_t>(size)));
        return platform::win32::StoreFileOpen(path.c_str());
    }
};

std::string UserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) unsigned char buffer[256] = {};
    DWORD needed = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
    CloseHandle(token);
    char* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::string sid = text ? text : "";
    LocalFree(text);
    return sid;
}

// The SIDs of the allow entries of the object's access list, as text; "null" for a null list.
std::vector<std::string> AllowedSids(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    std::vector<std::string> sids;
    if (!dacl) sids.push_back("null");
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("other entry");
            continue;
        }
        char* text = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text);
        sids.push_back(text ? text : "?");
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sids;
}

// Takes the named mutex args[0] as the setup guard and the settings write lock take theirs,
// tells the parent through args[1], and holds it until killed.
TUC_CHILD(hold_named_mutex) {
    if (!platform::win32::NamedMutexAcquire(args.at(0).c_str())) return 2;
    tuc_test::Signal::Notify(args.at(1));
    for (;;) Sleep(INFINITE);
}

// Locks the byte at 4 GiB of the file args[0] (the store's lock file, as a process of another
// session would), signals args[1], and lets it go when the gate args[2] opens. With args[3]
// "read", through a handle that may only read, as a reader of the store has.
TUC_CHILD(hold_store_range) {
    const bool readOnly = args.size() > 3 && args[3] == "read";
    HANDLE file =
        CreateFileA(args.at(0).c_str(), GENERIC_READ | (readOnly ? 0 : GENERIC_WRITE),
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    OVERLAPPED range = {};
    range.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return 3;
    tuc_test::Signal::Notify(args.at(1));
    tuc_test::Gate::Wait(args.at(2));
    CloseHandle(file);
    return 0;
}

// Exits 0 when it obtains the store's lock within args[0] milliseconds.
TUC_CHILD(try_lock_for) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    const int got = store.TryLock(std::stoi(args.at(0)));
    if (got) store.Unlock();
    store.fini();
    return got ? 0 : 1;
}

// Exits 0 when it obtains the session's named mutex of the store within args[0] milliseconds.
TUC_CHILD(wait_session_mutex) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, tuc::kMutexName);
    if (!mutex) return 2;
    const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(std::stoi(args.at(0))));
    const bool got = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (got) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return got ? 0 : 1;
}

// Loads the library's DLL, locks a counter through it, unloads it while locked, loads it again
// and locks once more in the same thread. Exits 0 when both the try and the wait of the new
// copy return: the range that the unloaded copy held must not be waited for ever.
TUC_CHILD(reload_while_locked) {
    (void)args;
    std::string dll = std::string("Z:") + TUC_DLL_PATH;
    for (char& c : dll) {
        if (c == '/') c = '\\';
    }
    using Open = int (*)(void**);
    using Call = void (*)(void*);
    using Try = int (*)(void*, int);
    // Through void (*)(), the one function type any other may be cast from without a warning.
    const auto proc = [](HMODULE module, const char* name) {
        return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    };
    HMODULE first = LoadLibraryA(dll.c_str());
    if (!first) return 2;
    void* counter = nullptr;
    if (reinterpret_cast<Open>(proc(first, "tuc_counter_open"))(&counter) != 0) return 3;
    reinterpret_cast<Call>(proc(first, "tuc_counter_lock"))(counter);
    FreeLibrary(first);
    HMODULE second = LoadLibraryA(dll.c_str());
    if (!second) return 4;
    void* again = nullptr;
    if (reinterpret_cast<Open>(proc(second, "tuc_counter_open"))(&again) != 0) return 5;
    if (!reinterpret_cast<Try>(proc(second, "tuc_counter_try_lock"))(again, 3000)) return 6;
    reinterpret_cast<Call>(proc(second, "tuc_counter_lock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_unlock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_unlock"))(again);
    reinterpret_cast<Call>(proc(second, "tuc_counter_close"))(again);
    FreeLibrary(second);
    return 0;
}

// ---- Two sessions over one store (two_sessions.sh) -----------------------------------------

// Makes the store of this session and records a grant.
TUC_CHILD(session_grant) {
    (void)args;
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    const int granted = store.SetCenterValue(1000000, 1);
    store.Unlock();
    store.fini();
    return granted == TUCRET_OK ? 0 : 3;
}

// Waits until the file args[0] exists, then draws 1 args[1] times, each under the lock.
TUC_CHILD(session_draw) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    while (GetFileAttributesA(args.at(0).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
    const int count = std::stoi(args.at(1));
    int failure = 0;
    for (int i = 0; i < count && failure == 0; ++i) {
        store.Lock();
        if (store.DecreaseValue(1) != TUCRET_OK) failure = 3;
        store.Unlock();
    }
    store.fini();
    return failure;
}

// Exits 0 when the cost counted is args[0]; says what was counted.
TUC_CHILD(session_check) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    int cost = 0, start = 0, last = 0;
    store.Lock();
    const int read = store.GetCostValue(cost, start, last);
    store.Unlock();
    store.fini();
    std::printf("counted %d of %s draws\n", cost, args.at(0).c_str());
    return read == TUCRET_OK && std::to_string(cost) == args.at(0) ? 0 : 1;
}

// Exits 0 when it can lock the range of the store's lock in its lock file (args[0]), at once.
TUC_CHILD(try_store_range) {
    HANDLE file =
        CreateFileA(args.at(0).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    OVERLAPPED range = {};
    range.OffsetHigh = 1;
    const BOOL locked =
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range);
    CloseHandle(file);
    return locked ? 0 : 1;
}

constexpr char kSystem[] = "S-1-5-18";
constexpr char kAdministrators[] = "S-1-5-32-544";

// ---- Security of the named objects -----------------------------------------------------

TEST_F(Win32Platform, AccessListTextForEachShareSetting) {
    const std::string user = UserSid();
    const std::string fixed = "D:(A;;GA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)";
    struct Case {
        const char* setting;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, fixed},
        {"", fixed},
        {"WD", fixed + "(A;;GA;;;WD)"},
        {" AU ,S-1-5-32-545;", fixed + "(A;;GA;;;AU)(A;;GA;;;S-1-5-32-545)"},
        {"IU\tS-1-5-11", fixed + "(A;;GA;;;IU)(A;;GA;;;S-1-5-11)"},
        {";;,,", fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, c.setting);
        char sddl[2048];
        ASSERT_TRUE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, true));
        EXPECT_EQ(c.expected, sddl);
        ASSERT_TRUE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, false));
        EXPECT_EQ(fixed, sddl);
    }
}

using tuc_test::LastError;

// An entry that is not a plain SID or alias, or one the system does not know, and a value too
// long to be read whole: no access list is made, so no object is made with fewer entries
// than the operator asked for, and the failure names the entry.
TEST_F(Win32Platform, ShareSettingWithABadEntryMakesNoObjectAndNamesTheEntry) {
    const std::string tooLong = std::string(1100, 'A');
    struct Case {
        std::string setting;
        std::string reason;
    };
    const Case cases[] = {
        {"WD)(A", "entry 1, \"WD)(A\", is not a SID or an alias the system knows"},
        {"S-1-1-0)(A", "entry 1, \"S-1-1-0)(A\", is not a SID or an alias the system knows"},
        {"AU bad(x)", "entry 2, \"bad(x)\", is not a SID or an alias the system knows"},
        {"AU;;S-1-5-32-545, QQ", "entry 3, \"QQ\", is not a SID or an alias the system knows"},
        {"S-1-5-32-545 S-1-x", "entry 2, \"S-1-x\", is not a SID or an alias the system knows"},
        {tooLong, "the value is 1024 characters or longer; no entry is used"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.substr(0, 40));
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, c.setting.c_str());
        const std::string expected = "reading TUCMANAGER_SHARE_SID: " + c.reason;
        char sddl[2048];
        tuc::ClearLastFailure();
        EXPECT_FALSE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, true));
        EXPECT_EQ(expected, LastError());

        const std::string name = "TucTestRefused" + std::to_string(++round);
        tuc::ClearLastFailure();
        EXPECT_EQ(nullptr, platform::StoreLockOpen((name + "Mutex").c_str()));
        EXPECT_EQ(expected, LastError());
        HANDLE file = SharedFile(name + ".dat", 1172);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(nullptr, platform::win32::SectionCreate(file, (name + "Map").c_str()));
        CloseHandle(file);

        StoreProbe store;
        tuc::ClearLastFailure();
        EXPECT_NE(TUCRET_OK, store.init());
        EXPECT_EQ(expected, LastError());
        store.fini();
    }
}

TEST_F(Win32Platform, AccessListTextThatDoesNotFitIsRefused) {
    char sddl[40];
    EXPECT_FALSE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, false));
}

TEST_F(Win32Platform, MutexAndMappingHaveAnExplicitAccessList) {
    struct Case {
        const char* setting;
        std::vector<std::string> extra;  // entries past owner, SYSTEM and administrators
    };
    const Case cases[] = {
        {nullptr, {}},
        {"WD", {"S-1-1-0"}},
        {"AU;S-1-5-32-545", {"S-1-5-11", "S-1-5-32-545"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, c.setting);
        std::vector<std::string> expected = {UserSid(), kSystem, kAdministrators};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());

        const std::string name = "TucTestObject" + std::to_string(++round);
        platform::StoreLockHandle mutex = platform::StoreLockOpen((name + "Mutex").c_str());
        ASSERT_NE(nullptr, mutex);
        EXPECT_EQ(expected, AllowedSids(platform::win32::MutexObject(mutex)));

        HANDLE file = SharedFile(name + ".dat", 1172);
        ASSERT_NE(nullptr, file);
        HANDLE mapping = platform::win32::SectionCreate(file, (name + "Map").c_str());
        CloseHandle(file);
        ASSERT_NE(nullptr, mapping);
        EXPECT_EQ(expected, AllowedSids(mapping));

        CloseHandle(mapping);
        platform::StoreLockClose(mutex);
    }
}

TEST_F(Win32Platform, HandlesAreInheritableButTheOpenedMappingIsNot) {
    DWORD flags = 0;
    platform::StoreLockHandle mutex = platform::StoreLockOpen("TucTestInheritMutex");
    ASSERT_TRUE(GetHandleInformation(platform::win32::MutexObject(mutex), &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);

    HANDLE file = SharedFile("inherit.dat", 1172);
    HANDLE created = platform::win32::SectionCreate(file, "TucTestInheritMap");
    CloseHandle(file);
    ASSERT_TRUE(GetHandleInformation(created, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    HANDLE opened = platform::win32::SectionOpen("TucTestInheritMap");
    ASSERT_TRUE(GetHandleInformation(opened, &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);

    CloseHandle(opened);
    CloseHandle(created);
    platform::StoreLockClose(mutex);
}

// ---- Named mutex around a short piece ------------------------------------------------------

// A holder that is killed inside the piece hands the mutex on, and the mutex still excludes
// afterwards. Every wait is in a child, so a fault fails within the test's own bounds.
TEST_F(Win32Platform, NamedMutexExcludesAndOutlivesAKilledHolder) {
    const std::string name = "TucTestPiece";
    tuc_test::Signal firstHolds;
    const pid_t first = tuc_test::SpawnChild("hold_named_mutex", {name, firstHolds.WriteEnd()});
    ASSERT_TRUE(firstHolds.Wait(10000));

    tuc_test::Signal secondHolds;
    const pid_t second = tuc_test::SpawnChild("hold_named_mutex", {name, secondHolds.WriteEnd()});
    EXPECT_FALSE(secondHolds.Wait(500)) << "taken while the first holds it";
    tuc_test::KillChild(first);
    EXPECT_TRUE(secondHolds.Wait(10000)) << "abandoned by the killed holder, so taken";

    tuc_test::Signal thirdHolds;
    const pid_t third = tuc_test::SpawnChild("hold_named_mutex", {name, thirdHolds.WriteEnd()});
    EXPECT_FALSE(thirdHolds.Wait(500)) << "taken while the second holds it";
    tuc_test::KillChild(second);
    EXPECT_TRUE(thirdHolds.Wait(10000));
    tuc_test::KillChild(third);
}

// ---- Named mapping ---------------------------------------------------------------------

TEST_F(Win32Platform, MappingStaysNamedWhileOnlyViewsHoldIt) {
    HANDLE file = SharedFile("named.dat", 1172);
    HANDLE mapping = platform::win32::SectionCreate(file, "TucTestNamed");
    CloseHandle(file);
    std::size_t length = 0;
    void* first = platform::win32::SectionView(mapping, "TucTestNamed", &length);
    ASSERT_NE(nullptr, first);
    CloseHandle(mapping);

    // No handle left, one view: still found by name, and the same bytes.
    HANDLE again = platform::win32::SectionOpen("TucTestNamed");
    ASSERT_NE(nullptr, again);
    void* second = platform::win32::SectionView(again, "TucTestNamed", &length);
    CloseHandle(again);
    ASSERT_NE(nullptr, second);
    static_cast<char*>(first)[5] = 42;
    EXPECT_EQ(42, static_cast<char*>(second)[5]);

    platform::StoreRelease(first);
    HANDLE held = platform::win32::SectionOpen("TucTestNamed");
    EXPECT_NE(nullptr, held) << "the second view still holds";
    CloseHandle(held);
    platform::StoreRelease(second);
    EXPECT_EQ(nullptr, platform::win32::SectionOpen("TucTestNamed")) << "gone with the last view";
}

TEST_F(Win32Platform, ViewLengthIsTheFileLengthNotThePages) {
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{148}, std::size_t{1172},
                             std::size_t{4096}, std::size_t{5000}}) {
        SCOPED_TRACE(size);
        const std::string name = "TucTestLength" + std::to_string(size);
        HANDLE file = SharedFile(name + ".dat", size);
        HANDLE mapping = platform::win32::SectionCreate(file, name.c_str());
        CloseHandle(file);
        std::size_t length = 0;
        void* view = platform::win32::SectionView(mapping, name.c_str(), &length);
        CloseHandle(mapping);
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(size, length);
        platform::StoreRelease(view);
    }
}

TEST_F(Win32Platform, ALiveMappingShorterThanTheRecordIsRefused) {
    // Windows cannot cut a mapped store file; a short mapping under the store's name stands
    // for one made over a cut file.
    HANDLE file = SharedFile("short.dat", 100);
    HANDLE mapping = platform::win32::SectionCreate(file, tuc::kMappingName);
    CloseHandle(file);
    std::size_t length = 0;
    void* holder = platform::win32::SectionView(mapping, tuc::kMappingName, &length);
    CloseHandle(mapping);
    ASSERT_NE(nullptr, holder);

    StoreProbe late;
    EXPECT_EQ(TUCRET_MAP_VIEW, late.LoadParaminfo(StorePath().c_str()));
    EXPECT_FALSE(late.initialised());
    EXPECT_EQ(nullptr, late.info());
    late.fini();
    platform::StoreRelease(holder);
}

// A section under the store's name that another made first, with a planted record (center
// 1 000 000, id 77), was taken for the counter and the store file was never read. It is now
// refused, and the failure says why: over the paging file, over another file, or over the
// store file itself but owned by an account the library does not trust.
TEST_F(Win32Platform, AMappingOfTheStoresNameThatSomeoneElseMadeFirstIsRefused) {
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), std::vector<std::uint8_t>(tuc::kStoreSize)));
    const std::string other = root_ + "\\other.dat";
    ASSERT_TRUE(tuc_test::WriteFileBytes(other, std::vector<std::uint8_t>(tuc::kStoreSize)));
    struct Case {
        const char* what;
        std::string file;   // "" for the paging file
        const char* owner;  // SDDL of the section's descriptor; null for the default
        std::string reason;
    };
    const Case cases[] = {
        {"paging file", "", nullptr,
         "a mapping of its name is backed by no file (the paging file)"},
        {"another file", other, nullptr, "a mapping of its name is backed by another file"},
        {"the store file, owned by everyone", StorePath(), "O:WDD:(A;;GA;;;WD)",
         "a mapping of its name was made by an account this library does not trust"},
        {"the store file, with no owner", StorePath(), "D:(A;;GA;;;WD)",
         "a mapping of its name was made by an account this library does not trust"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE file = INVALID_HANDLE_VALUE;
        if (!c.file.empty()) {
            file =
                CreateFileA(c.file.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, file);
        }
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
        if (c.owner) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
                c.owner, SDDL_REVISION_1, &descriptor, nullptr));
            attributes.lpSecurityDescriptor = descriptor;
        }
        HANDLE planted = CreateFileMappingA(file, &attributes, PAGE_READWRITE, 0, tuc::kStoreSize,
                                            tuc::kMappingName);
        if (descriptor) LocalFree(descriptor);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        ASSERT_NE(nullptr, planted) << GetLastError();
        auto* record = static_cast<TUC_INFO*>(MapViewOfFile(planted, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(nullptr, record);
        record->nCenterValue = 1000000;
        record->nCenterId = 77;

        StoreProbe store;
        tuc::ClearLastFailure();
        EXPECT_EQ(TUCRET_CREATE_MAPPING, store.init());
        EXPECT_FALSE(store.initialised());
        EXPECT_EQ(nullptr, store.info());
        EXPECT_EQ("checking the mapping of the store file " + systemDir_ +
                      "\\wevtucinfo.dat: " + c.reason,
                  LastError());
        store.fini();
        UnmapViewOfFile(record);
        CloseHandle(planted);
    }
    // With the name free again, the store file is what init maps.
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), std::vector<std::uint8_t>(tuc::kStoreSize)));
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_EQ(0, store.info()->nCenterValue);
    store.fini();
}

// A read-only mapping made first under the store's name opens with full access and refuses
// only the writable view: init refused with "mapping the record: Access denied." and did not
// say whose the name was. The failure now names the mapping and what holds its name.
TEST_F(Win32Platform, AReadOnlyMappingSquattingTheStoresNameIsNamed) {
    // Over the store file, opened for reading only, as any reader of the system directory can.
    ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), std::vector<std::uint8_t>(tuc::kStoreSize)));
    HANDLE file = CreateFileA(StorePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    HANDLE squatter = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, tuc::kMappingName);
    CloseHandle(file);
    ASSERT_NE(nullptr, squatter) << GetLastError();
    StoreProbe store;
    tuc::ClearLastFailure();
    EXPECT_NE(TUCRET_OK, store.init());
    EXPECT_FALSE(store.initialised());
    EXPECT_EQ(std::string("mapping the record of the mapping ") + tuc::kMappingName +
                  ": a read-only mapping of that name, which someone else made, holds the name",
              LastError());
    store.fini();
    CloseHandle(squatter);
}

// A name of the library's taken by an object of another kind, or by a mutex that shuts us out,
// left the constructor without its mutex and nothing said why. init refuses, and the failure
// names the name and what holds it.
TEST_F(Win32Platform, ANameTakenByAnotherObjectIsNamedInTheFailure) {
    const std::string mutexName = tuc::kMutexName;
    const std::string mappingName = tuc::kMappingName;
    const std::string guardName = mappingName + ".setup";
    struct Case {
        const char* what;
        HANDLE (*squat)(const char* name);
        std::string name;
        std::string expected;
    };
    auto event = [](const char* name) { return CreateEventA(nullptr, TRUE, FALSE, name); };
    auto semaphore = [](const char* name) { return CreateSemaphoreA(nullptr, 1, 1, name); };
    auto timer = [](const char* name) { return CreateWaitableTimerA(nullptr, TRUE, name); };
    auto shutOut = [](const char* name) -> HANDLE {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return nullptr;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        HANDLE mutex = CreateMutexA(&attributes, FALSE, name);
        LocalFree(descriptor);
        return mutex;
    };
    const Case cases[] = {
        {"event as the mutex", event, mutexName,
         "making the mutex " + mutexName + ": the name is taken by an event"},
        {"semaphore as the mutex", semaphore, mutexName,
         "making the mutex " + mutexName + ": the name is taken by a semaphore"},
        {"timer as the mutex", timer, mutexName,
         "making the mutex " + mutexName + ": the name is taken by a waitable timer"},
        {"mutex that shuts us out", shutOut, mutexName,
         "making the mutex " + mutexName +
             ": a mutex of that name has an access list that shuts this account out"},
        {"event as the mapping", event, mappingName,
         "making the shared mapping " + mappingName + ": the name is taken by an event"},
        {"event as the setup guard", event, guardName,
         "making the mutex " + guardName + ": the name is taken by an event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE squatter = c.squat(c.name.c_str());
        ASSERT_NE(nullptr, squatter);
        tuc::ClearLastFailure();
        StoreProbe store;
        const bool mutexTaken = c.name == mutexName;
        EXPECT_EQ(mutexTaken, store.mutex() == nullptr);
        if (mutexTaken) {
            EXPECT_EQ(c.expected, LastError()) << "said by the constructor";
        }
        EXPECT_EQ(mutexTaken ? TUCRET_CREATE_MUTEX : TUCRET_CREATE_MAPPING, store.init());
        EXPECT_FALSE(store.initialised());
        EXPECT_EQ(c.expected, LastError());
        store.fini();
        CloseHandle(squatter);
    }
}

// The store's lock holds the store file's range from the outermost Lock to the outermost
// Unlock, as seen by another process; nested levels neither take it again nor give it back.
TEST_F(Win32Platform, TheStoresLockHoldsTheFilesRangeAtItsOutermostLevel) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    StoreProbe other;  // another handle of the same mutex, in the same thread
    ASSERT_EQ(TUCRET_OK, other.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    auto rangeIsFree = [&] {
        return tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})) == 0;
    };
    EXPECT_TRUE(rangeIsFree());
    store.Lock();
    EXPECT_FALSE(rangeIsFree());
    other.Lock();
    store.Lock();
    EXPECT_FALSE(rangeIsFree());
    store.Unlock();
    other.Unlock();
    EXPECT_FALSE(rangeIsFree()) << "the outermost level still holds";
    store.Unlock();
    EXPECT_TRUE(rangeIsFree());
    store.Unlock();  // one too many: releases nothing
    EXPECT_TRUE(rangeIsFree());
    other.fini();
    store.fini();
}

// A reader of the store (a process with a handle that may only read the store file) that locks
// the byte at 4 GiB of the store file, where the range of the store's lock once was, stalls no
// holder: the range is in the lock file, which such a reader cannot open on Windows. (Wine
// enforces no access list on files, so that part is seen through the table:
// Win32LockFile.IsMadeWithTheStoresWritersOnlyAndOpenedForWriting.)
TEST_F(Win32Platform, AReaderOfTheStoreLockingItsFileStallsNoHolder) {
    {
        StoreProbe maker;
        ASSERT_EQ(TUCRET_OK, maker.init());
        maker.fini();
    }
    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t reader = tuc_test::SpawnChild(
        "hold_store_range",
        {systemDir_ + "\\wevtucinfo.dat", held.WriteEnd(), release.ReadEnd(), "read"});
    ASSERT_TRUE(held.Wait(10000)) << "the reader could not lock the store file's byte";
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const int got = store.TryLock(1500);
    EXPECT_EQ(1, got) << "the reader of the store stalled this holder";
    if (got) store.Unlock();
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_lock_for", {"1500"})))
        << "the reader of the store stalled another process";
    store.fini();
    release.Open();
    EXPECT_EQ(0, tuc_test::WaitChild(reader));
}

// A thread that ends holding the store's lock, its process alive, leaves the range to the next
// holder of any process (any session: the range is what sessions meet on), within a bounded
// time; the abandoned mutex is had by the next holder, in this process too.
TEST_F(Win32Platform, AThreadThatEndsHoldingTheLockLeavesItToTheNextHolderOfAnyProcess) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    std::thread([&] {
        store.Lock();
        store.DecreaseValue(0);
    }).join();
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})))
        << "the range is still held by this process";
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_lock_for", {"2000"})))
        << "another process never got the lock";
    store.Lock();  // abandoned, then let go: had at once
    EXPECT_NE(0, tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})));
    store.Unlock();
    store.fini();
}

// A Lock before init holds the mutex without the range: the range is taken as the view is
// bound, so that what is drawn under it is guarded across sessions; when a process of another
// session holds it past init's bound, init is refused with the reason.
TEST_F(Win32Platform, ALockBeforeInitTakesTheRangeAsTheViewIsBound) {
    {
        StoreProbe maker;  // the store file, so that another session's holder can open it
        ASSERT_EQ(TUCRET_OK, maker.init());
        maker.fini();
    }
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    auto rangeIsFree = [&] {
        return tuc_test::WaitChild(tuc_test::SpawnChild("try_store_range", {path})) == 0;
    };
    StoreProbe store;
    store.Lock();
    EXPECT_TRUE(rangeIsFree()) << "no view yet";
    ASSERT_EQ(TUCRET_OK, store.init());
    EXPECT_FALSE(rangeIsFree()) << "the view is bound under the Lock";
    store.Lock();
    store.Unlock();
    EXPECT_FALSE(rangeIsFree());
    store.Unlock();
    EXPECT_TRUE(rangeIsFree());
    store.fini();

    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t holder =
        tuc_test::SpawnChild("hold_store_range", {path, held.WriteEnd(), release.ReadEnd()});
    ASSERT_TRUE(held.Wait(10000));
    StoreProbe late;
    late.Lock();
    const DWORD start = GetTickCount();
    EXPECT_EQ(TUCRET_OPEN_FILE, late.init());
    EXPECT_GE(GetTickCount() - start, 9000u) << "init gave up before its bound";
    EXPECT_NE(std::string::npos, LastError().find("held the store's lock")) << LastError();
    late.Unlock();
    release.Open();
    EXPECT_EQ(0, tuc_test::WaitChild(holder));
    late.fini();
}

// While another session holds the range, a Lock waits for it in slices and lets the session's
// mutex go between them: the mutex is never held for the whole of a wait on the range.
TEST_F(Win32Platform, AWaitForTheRangeNeverHoldsTheSessionsMutexThroughout) {
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init());
    const std::string path = systemDir_ + "\\wevtucinfo.lock";
    tuc_test::Signal held;
    tuc_test::Gate release;
    const pid_t holder =
        tuc_test::SpawnChild("hold_store_range", {path, held.WriteEnd(), release.ReadEnd()});
    ASSERT_TRUE(held.Wait(10000));
    std::atomic<bool> locked{false};
    std::thread waiter([&] {
        store.Lock();
        locked = true;
        store.Unlock();
    });
    Sleep(200);
    EXPECT_FALSE(locked) << "the lock was had while another session held the range";
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("wait_session_mutex", {"3000"})))
        << "the session's mutex stayed held while the range was waited for";
    release.Open();
    waiter.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(0, tuc_test::WaitChild(holder));
    store.fini();
}

// FreeLibrary while locked, then a reload: the unloaded copy gives its range back, so the new
// copy's TryLock has the lock within its time and its Lock returns (the mutex is the thread's
// still, and recursive).
TEST_F(Win32Platform, ALibraryUnloadedWhileLockedLeavesNoRangeToWaitForEver) {
    const pid_t child = tuc_test::SpawnChild("reload_while_locked");
    ASSERT_GT(child, 0);
    const int code = tuc_test::WaitChildFor(child, 30000);
    if (code < 0) tuc_test::KillChild(child);
    EXPECT_EQ(0, code) << "6: TryLock gave up on the unloaded copy's range; -1: it waited for ever";
}

TEST_F(Win32Platform, SetupGuardDoesNotTakeTheMappingsName) {
    HANDLE guard = platform::win32::SetupGuardAcquire("TucTestGuarded");
    ASSERT_NE(nullptr, guard);
    HANDLE nested = platform::win32::SetupGuardAcquire("TucTestGuarded");
    ASSERT_NE(nullptr, nested) << "recursive within a thread";
    HANDLE file = SharedFile("guarded.dat", 1172);
    HANDLE mapping = platform::win32::SectionCreate(file, "TucTestGuarded");
    CloseHandle(file);
    EXPECT_NE(nullptr, mapping);
    CloseHandle(mapping);
    platform::win32::SetupGuardRelease(nested);
    platform::win32::SetupGuardRelease(guard);
}

// Runs init; with args[0] "refused", exits 0 when it is refused for want of the setup guard
// with a reason that holds each of the rest of args; with "joined", when it goes through.
TUC_CHILD(setup_init) {
    StoreProbe store;
    const TUCRET_TYPE result = store.init();
    const std::string said = LastError();
    store.fini();
    if (args.at(0) == "joined") {
        if (result == TUCRET_OK) return 0;
        std::fprintf(stderr, "init refused (%d): %s\n", static_cast<int>(result), said.c_str());
        return 2;
    }
    if (result != TUCRET_CREATE_MAPPING) {
        std::fprintf(stderr, "init returned %d: %s\n", static_cast<int>(result), said.c_str());
        return 3;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (said.find(args[i]) == std::string::npos) {
            std::fprintf(stderr, "the reason \"%s\" does not say \"%s\"\n", said.c_str(),
                         args[i].c_str());
            return 4;
        }
    }
    return 0;
}

// A process stopped or hung inside its setup holds the setup guard (a child holds it here):
// another init waits for it no longer than its bound, TUCMANAGER_SETUP_TIMEOUT_MS (10 s
// unless set), and is refused with a reason; a setting that is no bound is refused. Once the
// holder is gone the guard is had at once, and the setting is not looked at.
TEST_F(Win32Platform, AHeldSetupGuardRefusesInitAfterItsBound) {
    const std::string guard = std::string(tuc::kMappingName) + ".setup";
    tuc_test::Signal holds;
    const pid_t holder = tuc_test::SpawnChild("hold_named_mutex", {guard, holds.WriteEnd()});
    ASSERT_TRUE(holds.Wait(10000)) << "the holder never took the guard";
    const std::string setting = "TUCMANAGER_SETUP_TIMEOUT_MS";
    const std::string step = "taking the setup guard " + guard;
    const std::string bound = "it must be a number of milliseconds";
    const struct {
        const char* name;
        const char* value;  // of the setting; unset when null
        int waitsMs;        // at least about
        std::vector<std::string> said;
    } cases[] = {
        {"a bound of its own", "1500", 1500, {step, "more than 1500 ms", "another process"}},
        {"no wait", "0", 0, {step, "more than 0 ms"}},
        {"not a number", "soon", 0, {setting, bound}},
        {"negative", "-1", 0, {setting, bound}},
        {"longer than a day", "86400001", 0, {setting, bound}},
        {"a number and more", "10s", 0, {setting, bound}},
        {"the default bound", nullptr, 10000, {step, "more than 10000 ms", setting}},
    };
    auto spawn = [&](const char* value, std::vector<std::string> args) {
        if (value)
            tuc_test::SetSetting(setting.c_str(), value);
        else
            tuc_test::RemoveSetting(setting.c_str());
        const pid_t child = tuc_test::SpawnChild("setup_init", args);
        tuc_test::RemoveSetting(setting.c_str());
        return child;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"refused"};
        args.insert(args.end(), c.said.begin(), c.said.end());
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = spawn(c.value, args);
        const int status = tuc_test::WaitChildFor(child, c.waitsMs + 20000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (status < 0) {
            ADD_FAILURE() << "the init still waited " << waited << " ms after its bound";
            break;  // the others would wait as long
        }
        EXPECT_EQ(0, status);
        // A lower bound on the wait, with room for a coarse system timer.
        EXPECT_GE(waited, c.waitsMs * 9 / 10) << "refused before its bound";
    }
    // An abandoned guard is had at once, and a free one, without a look at the setting.
    tuc_test::KillChild(holder);
    for (const char* state : {"abandoned", "free"}) {
        SCOPED_TRACE(state);
        const pid_t child = spawn("soon", {"joined"});
        const int status = tuc_test::WaitChildFor(child, 20000);
        EXPECT_EQ(0, status) << (status < 0 ? "the init still waited" : "");
    }
}

// ---- Paths ----------------------------------------------------------------------------

TEST_F(Win32Platform, SystemDirectoryIsTheSystemsOwn) {
    char expected[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemDirectoryA(expected, sizeof expected), 0u);
    char directory[platform::kPathCapacity];
    ASSERT_TRUE(platform::SystemDirectory(directory, sizeof directory));
    EXPECT_STREQ(expected, directory);
    char tiny[4];
    EXPECT_FALSE(platform::SystemDirectory(tiny, sizeof tiny));
    EXPECT_EQ(0, tiny[0]);
}

TEST_F(Win32Platform, HostDirectoryFromTheSettingOrTheExecutable) {
    const std::string executable = tuc_test::ExecutableDirectory();
    ASSERT_FALSE(executable.empty());
    struct Case {
        const char* setting;  // null: unset
        std::string expected;
        bool ok;
    };
    const std::string tooLong(300, 'h');
    // A separator alone is the root of the current drive, not the start of a UNC path.
    char current[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 2u);
    const std::string drive(current, 2);
    const Case cases[] = {
        {nullptr, executable, true},
        {"", executable, true},
        {"C:\\Apps", "C:\\Apps", true},
        {"C:\\Apps\\\\", "C:\\Apps", true},
        {"C:/Apps/", "C:/Apps", true},
        {"C:\\", "C:", true},
        {"\\", drive, true},
        {"/", drive, true},
        {"\\\\", drive, true},
        {tooLong.c_str(), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", c.setting);
        char directory[platform::kPathCapacity];
        EXPECT_EQ(c.ok, platform::HostDirectory(directory, sizeof directory));
        EXPECT_EQ(c.expected, directory);
    }
}

// Runs as a host in a directory of its own: the host directory it finds (or its refusal, as
// tuc_last_error says it) into the file args[0], then tries to set the account.
TUC_CHILD(host_directory_probe) {
    char directory[platform::kPathCapacity] = {};
    const bool found = platform::HostDirectory(directory, sizeof directory);
    char text[512] = {};
    tuc_last_error(text, sizeof text);
    const std::string report = found ? std::string("found ") + directory : std::string(text);
    if (!tuc_test::WriteText(args.at(0), report)) return 2;
    CTucAccount account;
    return account.SetAccount("probe") == 1 ? 1 : 0;
}

// A host in a directory whose name the ANSI code page lacks (fullwidth letters, a letter with
// a circumflex) was handed the best-fit look-alike by GetModuleFileNameA and read and rewrote
// the settings file of that other directory. It now refuses, and says why.
TEST_F(Win32Platform, AHostDirectoryTheCodePageCannotNameIsRefusedNotMappedToALookAlike) {
    struct Case {
        const wchar_t* name;
        const char* lookAlike;
    };
    const Case cases[] = {{L"\uff54\uff45\uff53\uff54", "test"}, {L"\u0109ache", "cache"}};
    const std::string decoy = "[ACCOUNT]\r\nid=decoy\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookAlike);
        const std::string lookAlike = root_ + "\\" + c.lookAlike;
        ASSERT_TRUE(tuc_test::MakeDir(lookAlike));
        ASSERT_TRUE(tuc_test::WriteText(lookAlike + "\\tuclient.ini", decoy));
        std::wstring wideRoot(root_.begin(), root_.end());
        const std::wstring real = wideRoot + L"\\" + c.name;
        ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
        wchar_t self[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        const std::wstring probe = real + L"\\probe.exe";
        ASSERT_TRUE(CopyFileW(self, probe.c_str(), FALSE));

        const std::string reportPath = root_ + "\\report.txt";
        std::wstring command =
            L"probe.exe " + std::wstring(tuc_test::kChildFlag,
                                         tuc_test::kChildFlag + std::strlen(tuc_test::kChildFlag));
        command += L" host_directory_probe " + std::wstring(reportPath.begin(), reportPath.end());
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessW(probe.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        ASSERT_TRUE(started);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
        DWORD exitCode = 99;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        EXPECT_EQ(0u, exitCode) << "the account was set";
        const std::string report = tuc_test::ReadText(reportPath);
        EXPECT_EQ(0u, report.find("finding the host directory ")) << report;
        EXPECT_NE(std::string::npos,
                  report.find(": the path has characters that the ANSI code page cannot "
                              "represent exactly"))
            << report;
        EXPECT_EQ(decoy, tuc_test::ReadText(lookAlike + "\\tuclient.ini"));
        EXPECT_EQ(std::vector<std::string>{"tuclient.ini"}, tuc_test::DirectoryNames(lookAlike));

        // The setting is had as the host gives it, not through the ANSI environment.
        SetEnvironmentVariableW(L"TUCMANAGER_HOST_DIR", real.c_str());
        char directory[platform::kPathCapacity];
        EXPECT_FALSE(platform::HostDirectory(directory, sizeof directory));
        EXPECT_STREQ("", directory);
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", hostDir_.c_str());
        DeleteFileW(probe.c_str());
    }
}

// The platform's call answers 0 both for an empty value and for none; the last error tells
// them apart.
TEST_F(Win32Platform, ReadSettingTellsEmptyFromUnsetAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* value;  // null: unset
        std::size_t capacity;
        platform::SettingLookup lookup;
        std::string out;
    };
    const Case cases[] = {
        {nullptr, 8, platform::SettingLookup::kUnset, ""},
        {"", 8, platform::SettingLookup::kSet, ""},
        {"abc", 8, platform::SettingLookup::kSet, "abc"},
        {"1234567", 8, platform::SettingLookup::kSet, "1234567"},  // with its terminator
        {"12345678", 8, platform::SettingLookup::kTooLong, ""},    // one over
        {"abc", 1, platform::SettingLookup::kTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " in " +
                     std::to_string(c.capacity));
        SetEnvironmentVariableA("TUCMANAGER_TEST_SETTING", c.value);
        char out[8];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.lookup, platform::ReadSetting("TUCMANAGER_TEST_SETTING", out, c.capacity));
        std::string filled(c.capacity, '\0');  // the value, then zeros to the end
        filled.replace(0, c.out.size(), c.out);
        EXPECT_EQ(filled, std::string(out, c.capacity));
    }
    SetEnvironmentVariableA("TUCMANAGER_TEST_SETTING", nullptr);
}

// ---- Files ----------------------------------------------------------------------------

TEST_F(Win32Platform, FileLengthOfEachKindOfPath) {
    ASSERT_TRUE(tuc_test::WriteFileBytes(root_ + "\\five.dat", std::vector<std::uint8_t>(5)));
    struct Case {
        std::string path;
        platform::FileLookup lookup;
        std::uint64_t length;
    };
    const Case cases[] = {
        {root_ + "\\five.dat", platform::FileLookup::kFound, 5},
        {root_ + "\\missing.dat", platform::FileLookup::kMissing, 0},
        {root_ + "\\no-dir\\missing.dat", platform::FileLookup::kMissing, 0},
        {root_, platform::FileLookup::kFound, 0},              // a directory
        {root_ + "\\*.dat", platform::FileLookup::kError, 0},  // never another file
        {root_ + "\\fiv?.dat", platform::FileLookup::kError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::uint64_t length = 99;
        EXPECT_EQ(c.lookup, platform::FileLength(c.path.c_str(), &length));
        if (c.lookup == platform::FileLookup::kFound) {
            EXPECT_EQ(c.length, length);
        }
    }
}

TEST_F(Win32Platform, CopyReplacesTheTargetAndLeavesNoTemporary) {
    const std::string from = root_ + "\\from.dat";
    const std::string to = hostDir_ + "\\to.dat";
    ASSERT_TRUE(tuc_test::WriteFileBytes(from, {1, 2, 3}));
    ASSERT_TRUE(tuc_test::WriteFileBytes(to, std::vector<std::uint8_t>(3000, 9)));
    EXPECT_TRUE(platform::FileCopy(from.c_str(), to.c_str()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tuc_test::ReadFileBytes(to));
    EXPECT_FALSE(platform::FileCopy((root_ + "\\missing.dat").c_str(), to.c_str()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tuc_test::ReadFileBytes(to));

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((hostDir_ + "\\*").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    std::vector<std::string> names;
    do {
        if (entry.cFileName[0] != '.') names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    EXPECT_EQ(std::vector<std::string>{"to.dat"}, names);
}

TEST_F(Win32Platform, AppendAndWholeWritesOfTheStoreFile) {
    const std::string path = root_ + "\\store.dat";
    const std::vector<std::uint8_t> record(148, 7);
    ASSERT_TRUE(platform::FileWriteWhole(path.c_str(), record.data(), record.size()));
    EXPECT_EQ(record, tuc_test::ReadFileBytes(path));
    ASSERT_TRUE(platform::FileAppendZeros(path.c_str(), 1024));
    std::vector<std::uint8_t> expected = record;
    expected.resize(1172, 0);
    EXPECT_EQ(expected, tuc_test::ReadFileBytes(path));
    // A longer file is emptied and rewritten.
    ASSERT_TRUE(platform::FileWriteWhole(path.c_str(), record.data(), 10));
    EXPECT_EQ(std::vector<std::uint8_t>(10, 7), tuc_test::ReadFileBytes(path));
    EXPECT_FALSE(platform::FileAppendZeros((root_ + "\\missing.dat").c_str(), 1024));
    EXPECT_FALSE(tuc_test::FileExists(root_ + "\\missing.dat"));
}

// ---- Profile strings -------------------------------------------------------------------

TEST_F(Win32Platform, ProfileCallsWithoutAFileNeverReachWinIni) {
    char value[8] = {};
    EXPECT_EQ(3, platform::ProfileGetString("S", "k", "abc", value, sizeof value, nullptr));
    EXPECT_STREQ("abc", value);
    EXPECT_EQ(2, platform::ProfileGetString("S", "k", "abc", value, 3, nullptr));
    EXPECT_STREQ("ab", value);
    EXPECT_EQ(0, platform::ProfileWriteString("S", "k", "v", nullptr));
    EXPECT_EQ(0, platform::ProfileGetString("S", "k", "abc", value, 0, nullptr));
}

}  // namespace
