// security_test.cpp - the access lists of the Win32 layer's named objects (security.cpp):
// the list's text for each share setting, the refusal of an entry the system does not know,
// the list that the mutex and the mapping carry, and which of their handles are inheritable.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/win32/win32_util.h"
#include "platform_fixture.h"
#include "store/store_probe.h"
#include "support/last_error.h"
#include "tuc_error.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

namespace platform = tuc::platform;
using tuc_test::Win32Platform;

// Returns the user's SID from the process token as text, the first entry that the expected lists
// below begin with. The checks are EXPECT because ASSERT needs a function that returns void; a
// conversion that yields no text gives "".
std::string UserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // TOKEN_USER comes first in the buffer and its User.Sid points at the SID stored behind it in
    // the same bytes, so the buffer must outlive the conversion. A SID takes at most 68 bytes, so
    // 256 are enough.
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
    // The list points into the descriptor's memory: only the descriptor is freed, and only after
    // the loop has read the last entry.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    std::vector<std::string> sids;
    // A null list grants everyone full access, while an empty one grants nobody any; the marker
    // keeps the two apart, since an empty list returns an empty vector.
    if (!dacl) sids.push_back("null");
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Entries of another type may hold their SID elsewhere, so SidStart is not read from them.
        // They still take a place in the result, which makes a comparison with the expected SIDs
        // fail.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("other entry");
            continue;
        }
        char* text = nullptr;
        // SidStart is the first part of a SID stored inline in the entry, so its address is the
        // SID's.
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text);
        sids.push_back(text ? text : "?");
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sids;
}

// Numeric forms of the SDDL aliases SY and BA; ConvertSidToStringSidA returns numbers, not
// aliases.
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
    // Space, tab, comma and semicolon all separate entries, and runs of them make no empty entry:
    // " AU ,S-1-5-32-545;" adds exactly two, and ";;,," adds none.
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
        // A null value removes the variable and "" leaves it without text; both must give the
        // fixed list alone.
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, c.setting);
        char sddl[2048];
        ASSERT_TRUE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, true));
        EXPECT_EQ(c.expected, sddl);
        // With false the setting is left out, so even the "WD" round gives only the three fixed
        // entries.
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
    // A parenthesis would end one entry of the list's text and start another, so "S-1-1-0)(A" is
    // refused whole although it begins with a valid SID. Empty places are not counted: in
    // "AU;;S-1-5-32-545, QQ" the bad entry is number 3.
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
        EXPECT_EQ(nullptr, platform::StoreLockOpen((name + "Mutex").c_str(),
                                                   platform::kSettingsDirectories));
        EXPECT_EQ(expected, LastError());
        // The file exists, so the mapping is not refused for want of one.
        HANDLE file = SharedFile(name + ".dat", 1172);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(nullptr, platform::win32::SectionCreate(file, (name + "Map").c_str()));
        CloseHandle(file);

        // The reason recorded while making the access list must still be the last failure after
        // init has returned through the store's own layers.
        StoreProbe store;
        tuc::ClearLastFailure();
        EXPECT_NE(TUCRET_OK, store.init());
        EXPECT_EQ(expected, LastError());
        store.fini();
    }
}

TEST_F(Win32Platform, AccessListTextThatDoesNotFitIsRefused) {
    // The fixed text takes 36 characters without the user's SID, and the terminator one more; the
    // 3 left cannot hold any SID.
    char sddl[40];
    EXPECT_FALSE(platform::win32::ObjectSecuritySddl(sddl, sizeof sddl, false));
}

TEST_F(Win32Platform, MutexAndMappingHaveAnExplicitAccessList) {
    struct Case {
        const char* setting;
        std::vector<std::string> extra;  // entries past owner, SYSTEM and administrators
    };
    // Aliases come back from the object as numbers: WD as S-1-1-0, AU as S-1-5-11.
    const Case cases[] = {
        {nullptr, {}},
        {"WD", {"S-1-1-0"}},
        {"AU;S-1-5-32-545", {"S-1-5-11", "S-1-5-32-545"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariableA(platform::win32::kShareSidSetting, c.setting);
        // The vectors are compared in order, so the extra entries must follow the three fixed ones
        // in the order of the setting.
        std::vector<std::string> expected = {UserSid(), kSystem, kAdministrators};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());

        // Each round needs a new name: creating a named object that already exists opens it with
        // the list it has and ignores the new one.
        const std::string name = "TucTestObject" + std::to_string(++round);
        platform::StoreLockHandle mutex =
            platform::StoreLockOpen((name + "Mutex").c_str(), platform::kSettingsDirectories);
        ASSERT_NE(nullptr, mutex);
        EXPECT_EQ(expected, AllowedSids(platform::win32::MutexObject(mutex)));

        HANDLE file = SharedFile(name + ".dat", 1172);
        ASSERT_NE(nullptr, file);
        HANDLE mapping = platform::win32::SectionCreate(file, (name + "Map").c_str());
        // The mapping keeps its own reference to the file, so this handle can go before the
        // mapping is used.
        CloseHandle(file);
        ASSERT_NE(nullptr, mapping);
        EXPECT_EQ(expected, AllowedSids(mapping));

        CloseHandle(mapping);
        platform::StoreLockClose(mutex);
    }
}

TEST_F(Win32Platform, HandlesAreInheritableButTheOpenedMappingIsNot) {
    DWORD flags = 0;
    platform::StoreLockHandle mutex =
        platform::StoreLockOpen("TucTestInheritMutex", platform::kSettingsDirectories);
    ASSERT_TRUE(GetHandleInformation(platform::win32::MutexObject(mutex), &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);

    HANDLE file = SharedFile("inherit.dat", 1172);
    HANDLE created = platform::win32::SectionCreate(file, "TucTestInheritMap");
    CloseHandle(file);
    ASSERT_TRUE(GetHandleInformation(created, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    // Opened while the first handle is still held, because a named mapping goes away with its last
    // reference. Inheritance belongs to the handle, not the object, so two handles to one mapping
    // can differ in it.
    HANDLE opened = platform::win32::SectionOpen("TucTestInheritMap");
    ASSERT_TRUE(GetHandleInformation(opened, &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);

    CloseHandle(opened);
    CloseHandle(created);
    platform::StoreLockClose(mutex);
}

}  // namespace
