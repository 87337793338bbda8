// mapping_test.cpp - the Win32 layer's named mapping of the store (mapping.cpp, views.cpp): a
// mapping that stays named while only views hold it, exact view lengths, the refusal of a
// mapping or a name that someone else holds, and the setup guard with its bound.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/win32/win32_util.h"
#include "platform_fixture.h"
#include "store/store_probe.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/test_dirs.h"
#include "tuc_error.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

namespace platform = tuc::platform;
using tuc_test::Win32Platform;

using tuc_test::LastError;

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

// ---- The setup guard --------------------------------------------------------------------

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

}  // namespace
