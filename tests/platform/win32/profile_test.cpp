// profile_test.cpp - the settings file under the system's profile calls, with real
// processes: readers never see a value vanish while others write, and a writer killed in the
// middle of a write leaves the file whole and its copy to be removed by the next writer.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "common/last_error.h"

#include "platform/platform.h"
#include "platform/win32/win32_util.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

using tuc::platform::ProfileGetString;
using tuc::platform::ProfileWriteString;

constexpr int kPadding = 400;  // keys that make each rewrite of the file take a while

std::string Read(const std::string& path, const char* section, const std::string& key) {
    char out[256] = {};
    ProfileGetString(section, key.c_str(), "<absent>", out, sizeof out, path.c_str());
    return out;
}

// A settings file with `shared` in [S] and kPadding long values in [Pad].
std::string PaddedFile(const std::string& shared) {
    std::string text = "[S]\r\nshared=" + shared + "\r\n[Pad]\r\n";
    for (int k = 0; k < kPadding; ++k) {
        text += "p" + std::to_string(k) + "=" + std::string(100, 'a' + k % 26) + "\r\n";
    }
    return text;
}

// Writes [S] shared and its own key args[2] args[1] times, reading its own key back after
// each write; waits at the gate args[0] first. The exit status counts read-backs that differ.
TUC_CHILD(settings_writer) {
    tuc_test::Gate::Wait(args.at(0));
    const std::string path = args.at(3);
    const int rounds = std::stoi(args.at(1));
    int wrong = 0;
    for (int k = 0; k < rounds; ++k) {
        const std::string value = args.at(2) + "-" + std::to_string(k);
        if (ProfileWriteString("S", "shared", value.c_str(), path.c_str()) != 1) ++wrong;
        if (ProfileWriteString("S", args.at(2).c_str(), value.c_str(), path.c_str()) != 1) ++wrong;
        if (Read(path, "S", args.at(2)) != value) ++wrong;
    }
    return wrong > 100 ? 100 : wrong;
}

// Reads [S] shared args[1] times after the gate args[0]; the exit status counts reads that
// came back empty or missing.
TUC_CHILD(settings_reader) {
    tuc_test::Gate::Wait(args.at(0));
    const std::string path = args.at(2);
    const int rounds = std::stoi(args.at(1));
    int empty = 0;
    for (int k = 0; k < rounds; ++k) {
        const std::string value = Read(path, "S", "shared");
        if (value.empty() || value == "<absent>") ++empty;
    }
    return empty > 100 ? 100 : empty;
}

// Writes [S] shared without end; tells args[0] after its first write.
TUC_CHILD(settings_write_forever) {
    const std::string path = args.at(1);
    for (long k = 0;; ++k) {
        ProfileWriteString("S", "shared", ("forever-" + std::to_string(k)).c_str(), path.c_str());
        if (k == 0) tuc_test::Signal::Notify(args.at(0));
    }
}

// ---- Two sessions over one settings file (two_sessions_settings.sh) ----------------------

// Sets the account id or the area code (args[1]: "id" or "areacode") of the settings file in
// TUCMANAGER_HOST_DIR args[2] times, once the file args[0] exists; after each write reads it
// back, and the other value too, which must never be missing. The exit status counts what
// went wrong; the last value written is "<args[1]>-<args[2] - 1>".
TUC_CHILD(session_settings_writer) {
    while (GetFileAttributesA(args.at(0).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
    const bool id = args.at(1) == "id";
    const int count = std::stoi(args.at(2));
    CTucAccount account;
    int failed = 0, lost = 0, missing = 0;
    for (int k = 0; k < count; ++k) {
        const std::string value = args.at(1) + "-" + std::to_string(k);
        if ((id ? account.SetAccount(value.c_str()) : account.SetAreaCode(value.c_str())) != 1) {
            ++failed;
            continue;
        }
        char own[64] = {};
        char other[64] = {};
        id ? account.GetAccount(own, sizeof own) : account.GetAreaCode(own, sizeof own);
        id ? account.GetAreaCode(other, sizeof other) : account.GetAccount(other, sizeof other);
        if (value != own) ++lost;
        if (!other[0]) ++missing;
    }
    std::printf("%s: %d failed, %d read back otherwise, %d saw the other missing\n",
                args.at(1).c_str(), failed, lost, missing);
    const int wrong = failed + lost + missing;
    return wrong > 100 ? 100 : wrong;
}

// Sets both values to "first" (args empty), or exits 0 when the id is args[0] and the area code
// args[1], saying what it found.
TUC_CHILD(session_settings_check) {
    CTucAccount account;
    if (args.empty())
        return account.SetAccount("first") == 1 && account.SetAreaCode("first") == 1 ? 0 : 1;
    char id[64] = {};
    char area[64] = {};
    account.GetAccount(id, sizeof id);
    account.GetAreaCode(area, sizeof area);
    std::printf("id %s, area code %s\n", id, area);
    return args.at(0) == id && args.at(1) == area ? 0 : 1;
}

// ---- A read-only settings file, as an ordinary user (read_only_settings_as_user.sh) -------

// Makes the settings file in the directory args[0] read-only and writes it, then makes it
// writable and writes again: the first write lands or is refused naming the file as
// read-only; no copy is left in the way either way, and the second write lands. Run as an
// ordinary user: Wine as root writes into read-only files, which hid the copy left behind.
TUC_CHILD(read_only_settings) {
    const std::string path = args.at(0) + "\\tuclient.ini";
    char lock[MAX_PATH] = {};
    if (ProfileWriteString("Account", "ID", "old", path.c_str()) != 1 ||
        !tuc::platform::win32::SettingsLockPath(path.c_str(), lock) ||
        !SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
        std::printf("the settings file could not be set up\n");
        return 2;
    }
    int failures = 0;
    const auto expect = [&failures](bool ok, const std::string& what) {
        if (!ok) std::printf("%s\n", what.c_str());
        failures += ok ? 0 : 1;
    };
    std::string last(1024, '\0');
    const int first = ProfileWriteString("Account", "ID", "first", path.c_str());
    last.resize(tuc::FormatLastFailure(&last[0], static_cast<int>(last.size())));
    expect(first == 1 || last == "replacing the settings file " + path + ": the file is read-only",
           "the read-only file was refused with: " + last);
    const std::vector<std::string> names = tuc_test::DirectoryNames(args.at(0));
    const std::vector<std::string> expected = {"tuclient.ini",
                                               std::string(lock).substr(args.at(0).size() + 1)};
    expect(names == expected, "left beside the file: " + ::testing::PrintToString(names));
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    last.assign(1024, '\0');
    const int second = ProfileWriteString("Account", "ID", "second", path.c_str());
    last.resize(tuc::FormatLastFailure(&last[0], static_cast<int>(last.size())));
    expect(second == 1, "the write after the file became writable failed: " + last);
    expect(Read(path, "Account", "ID") == "second", "read back: " + Read(path, "Account", "ID"));
    return failures;
}

class Win32Settings : public tuc_test::IsolatedDirs {};

// Opens the lock file args[0] for writing, locks its byte (args[1]: "exclusive" or "shared"),
// tells args[2], and keeps it for args[3] ms: a writer that stopped, or a program of an account
// that may write the settings and holds the lock on purpose.
TUC_CHILD(settings_hold_lock) {
    HANDLE lock = CreateFileA(args.at(0).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED range = {};
    range.OffsetHigh = 1;  // the byte at 4 GiB
    if (lock == INVALID_HANDLE_VALUE ||
        !LockFileEx(lock, args.at(1) == "shared" ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range))
        return 2;
    tuc_test::Signal::Notify(args.at(2));
    Sleep(static_cast<DWORD>(std::stoul(args.at(3))));
    CloseHandle(lock);
    return 0;
}

// A settings lock that another process holds (its byte locked, shared or exclusive) holds a
// writer no longer than TUCMANAGER_SETUP_TIMEOUT_MS: the write is refused, naming the lock
// file, and the file stays as it was; a reader under an exclusive hold reads the file without
// the lock after the same bound. (A wait without end would last the holder's 15 s.)
TEST_F(Win32Settings, AHeldSettingsLockHoldsWritersAndReadersNoLongerThanItsBound) {
    ASSERT_EQ(1, ProfileWriteString("S", "shared", "old", SettingsPath().c_str()));
    char lock[MAX_PATH] = {};
    ASSERT_TRUE(tuc::platform::win32::SettingsLockPath(SettingsPath().c_str(), lock));
    tuc_test::SetSetting("TUCMANAGER_SETUP_TIMEOUT_MS", "500");
    for (const char* hold : {"exclusive", "shared"}) {
        SCOPED_TRACE(hold);
        tuc_test::Signal held;
        const pid_t holder =
            tuc_test::SpawnChild("settings_hold_lock", {lock, hold, held.WriteEnd(), "15000"});
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(held.Wait(20000));
        tuc::ClearLastFailure();
        DWORD start = GetTickCount();
        EXPECT_EQ(0, ProfileWriteString("S", "shared", "new", SettingsPath().c_str()));
        DWORD waited = GetTickCount() - start;
        EXPECT_GE(waited, 450u) << "it waited its bound";
        EXPECT_LT(waited, 8000u);
        std::string last(1024, '\0');
        last.resize(tuc::FormatLastFailure(&last[0], static_cast<int>(last.size())));
        for (const std::string& part : {"taking the settings lock " + std::string(lock),
                                        std::string("TUCMANAGER_SETUP_TIMEOUT_MS")})
            EXPECT_NE(std::string::npos, last.find(part)) << last;
        start = GetTickCount();
        EXPECT_EQ("old", Read(SettingsPath(), "S", "shared"));
        waited = GetTickCount() - start;
        EXPECT_LT(waited, 8000u) << "a reader waits no longer than its bound";
        tuc_test::KillChild(holder);
    }
    tuc_test::RemoveSetting("TUCMANAGER_SETUP_TIMEOUT_MS");
    EXPECT_EQ(1, ProfileWriteString("S", "shared", "new", SettingsPath().c_str()));
}

TEST_F(Win32Settings, ReadersNeverSeeAValueVanishWhileOthersWrite) {
    ASSERT_TRUE(tuc_test::WriteText(SettingsPath(), PaddedFile("first")));
    tuc_test::Gate gate;
    std::vector<pid_t> writers;
    std::vector<pid_t> readers;
    for (int w = 0; w < 4; ++w) {
        writers.push_back(tuc_test::SpawnChild(
            "settings_writer", {gate.ReadEnd(), "40", "w" + std::to_string(w), SettingsPath()}));
    }
    for (int r = 0; r < 2; ++r) {
        readers.push_back(
            tuc_test::SpawnChild("settings_reader", {gate.ReadEnd(), "150", SettingsPath()}));
    }
    gate.Open();
    for (pid_t pid : writers) EXPECT_EQ(0, tuc_test::WaitChild(pid)) << "read-backs that differ";
    for (pid_t pid : readers) EXPECT_EQ(0, tuc_test::WaitChild(pid)) << "reads that saw nothing";
    EXPECT_EQ(std::string(100, 'a'), Read(SettingsPath(), "Pad", "p0"));
    EXPECT_EQ(std::string(100, 'a' + (kPadding - 1) % 26),
              Read(SettingsPath(), "Pad", "p" + std::to_string(kPadding - 1)));
}

// Each round kills a writer at another moment of its write. The file is then the old one or a
// new one, whole; the copy that the killed writer left is gone after the next write.
TEST_F(Win32Settings, AWriterKilledMidWriteLeavesTheFileWhole) {
    ASSERT_TRUE(tuc_test::WriteText(SettingsPath(), PaddedFile("first")));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        tuc_test::Signal started;
        const pid_t writer =
            tuc_test::SpawnChild("settings_write_forever", {started.WriteEnd(), SettingsPath()});
        ASSERT_TRUE(started.Wait(20000));
        tuc_test::SleepMs(3 * round);
        tuc_test::KillChild(writer);

        const std::string shared = Read(SettingsPath(), "S", "shared");
        EXPECT_EQ(0u, shared.rfind("forever-", 0)) << shared;
        for (int k : {0, kPadding / 2, kPadding - 1}) {
            EXPECT_EQ(std::string(100, 'a' + k % 26),
                      Read(SettingsPath(), "Pad", "p" + std::to_string(k)))
                << "p" << k;
        }
    }
    ASSERT_EQ(1, ProfileWriteString("S", "shared", "last", SettingsPath().c_str()));
    EXPECT_EQ("last", Read(SettingsPath(), "S", "shared"));
    char lock[MAX_PATH] = {};
    ASSERT_TRUE(tuc::platform::win32::SettingsLockPath(SettingsPath().c_str(), lock));
    EXPECT_EQ(
        (std::vector<std::string>{"tuclient.ini", std::string(lock).substr(hostDir_.size() + 1)}),
        tuc_test::DirectoryNames(hostDir_))
        << "the lock file stays; the killed writers' copies are gone";
}

// The settings lock is a file beside the settings file, which TUCMANAGER_SHARE_SID (the
// access of the named objects) does not govern: a setting that the named objects refuse
// leaves the settings working, and their reason is not put in place of an earlier one. (With
// the named mutex as the lock, a bad entry made every write fail with "taking the settings
// lock for ..." and every read record the entry's refusal.)
TEST_F(Win32Settings, ABadShareSettingLeavesTheSettingsAndTheLastFailureAlone) {
    tuc_test::SetSetting("TUCMANAGER_SHARE_SID", "bad(x)");
    CTucAccount account;
    char text[16] = {};
    for (int round = 0; round < 2; ++round) {  // without a file, then with one
        tuc::RecordFailureReason("an earlier step", nullptr, "its own reason");
        EXPECT_EQ(round == 0 ? 0 : 4, account.GetAccount(text, sizeof text));
        std::string last(1024, '\0');
        last.resize(tuc::FormatLastFailure(&last[0], static_cast<int>(last.size())));
        EXPECT_EQ("an earlier step: its own reason", last);
        EXPECT_EQ(1, account.SetAccount("user")) << last;
    }
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_SID");
}

}  // namespace
