// profile_test.cpp - ProfileGetString / ProfileWriteString on real files: what is written,
// what is kept, and the two guarantees over the Windows calls: no lost update between
// concurrent writers (processes and threads), and no torn file for readers or after a crash.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"

namespace {

using tuc::platform::ProfileGetString;
using tuc::platform::ProfileWriteString;
using tuc_test::FileExists;

using tuc_test::ReadText;
using tuc_test::WriteText;

std::string Get(const std::string& path, const char* section, const char* key,
                const char* fallback = "<absent>", int capacity = 256) {
    std::vector<char> out(static_cast<std::size_t>(capacity), '#');
    const int n = ProfileGetString(section, key, fallback, out.data(), capacity, path.c_str());
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(out.data()));
    return std::string(out.data());
}

using tuc_test::DirectoryNames;

using tuc_test::SleepMs;

class AccountProfile : public tuc_test::IsolatedDirs {};

TEST_F(AccountProfile, MissingFileReadsTheDefaultAndIsNotCreated) {
    EXPECT_EQ("dflt", Get(SettingsPath(), "ACCOUNT", "id", "dflt"));
    EXPECT_EQ("", Get(SettingsPath(), "ACCOUNT", "id", ""));
    EXPECT_FALSE(FileExists(SettingsPath()));
    EXPECT_EQ("dflt", Get(hostDir_ + "/no/such/dir/tuclient.ini", "ACCOUNT", "id", "dflt"));
}

TEST_F(AccountProfile, FirstWriteCreatesTheFileWithLfAndKeyEqualsValue) {
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "u1", SettingsPath().c_str()));
    EXPECT_EQ("[ACCOUNT]\nid=u1\n", ReadText(SettingsPath()));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "areacode", "021", SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("SYSTEM", "CValue", "000000100", SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "u2", SettingsPath().c_str()));
    EXPECT_EQ("[ACCOUNT]\nid=u2\nareacode=021\n\n[SYSTEM]\nCValue=000000100\n",
              ReadText(SettingsPath()));
    EXPECT_EQ("u2", Get(SettingsPath(), "account", "ID"));
    EXPECT_EQ("000000100", Get(SettingsPath(), "SYSTEM", "CValue"));
}

TEST_F(AccountProfile, RemovingFromAMissingFileSucceedsWithoutCreatingIt) {
    EXPECT_EQ(1, ProfileWriteString("ACCOUNT", "id", nullptr, SettingsPath().c_str()));
    EXPECT_FALSE(FileExists(SettingsPath()));
}

TEST_F(AccountProfile, HandWrittenFileKeepsEveryOtherLine) {
    const std::string before =
        "; written by hand\r\n[ACCOUNT]\r\n  ID = old \r\n# note\r\nareacode=1\r\n\r\n"
        "[Other]\r\nkeep=me\r\n";
    ASSERT_TRUE(WriteText(SettingsPath(), before));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "new", SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("SYSTEM", "CValue", "7", SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "areacode", nullptr, SettingsPath().c_str()));
    EXPECT_EQ(
        "; written by hand\r\n[ACCOUNT]\r\n  ID = new\r\n# note\r\n\r\n"
        "[Other]\r\nkeep=me\r\n\r\n[SYSTEM]\r\nCValue=7\r\n",
        ReadText(SettingsPath()));
}

TEST_F(AccountProfile, ReadCutsToCapacity) {
    ASSERT_EQ(1, ProfileWriteString("S", "k", "abcdef", SettingsPath().c_str()));
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(3, ProfileGetString("S", "k", "", out, 4, SettingsPath().c_str()));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ('#', out[4]);
    EXPECT_EQ(0, ProfileGetString("S", "k", "", out, 0, SettingsPath().c_str()));
    EXPECT_EQ(0, ProfileGetString("S", "k", "", nullptr, 8, SettingsPath().c_str()));
}

// A small file is read by one call into a fixed buffer, a larger one goes on from there: the
// last entry is found, and a write keeps every byte, on both sides of that buffer's edge.
TEST_F(AccountProfile, AFileIsReadWholeOnEitherSideOfTheReadBuffer) {
    const std::string head = "[PAD]\n";
    const std::string tail = "[ACCOUNT]\nid=last\n";
    const std::size_t edge = 4096;
    const std::size_t sizes[] = {edge - 1, edge, edge + 1, 3 * edge, 1024 * 1024};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string text = head;
        while (text.size() + tail.size() < size) {
            const std::string line = "pad=" + std::string(60, 'x') + "\n";
            text += line.substr(0, std::min(line.size(), size - tail.size() - text.size()));
        }
        if (text.back() != '\n') text.back() = '\n';
        text += tail;
        ASSERT_EQ(size, text.size());
        ASSERT_TRUE(WriteText(SettingsPath(), text));
        EXPECT_EQ("last", Get(SettingsPath(), "ACCOUNT", "id"));
        ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "name", "n", SettingsPath().c_str()));
        EXPECT_EQ(text + "name=n\n", ReadText(SettingsPath()));
    }
}

// A settings file of more than 16 MiB is not read; so a write that would take the file past
// that is refused, with a reason, and the file stays as it was and readable. A write that
// brings it to the limit exactly is taken.
TEST_F(AccountProfile, AWriteThatWouldPassTheReadLimitIsRefusedWithAReason) {
    const std::size_t limit = 16u * 1024u * 1024u;
    std::string text = "[PAD]\n";
    const std::string line = "pad=" + std::string(1000, 'x') + "\n";
    const std::string added = "name=n\n";
    while (text.size() + line.size() + added.size() <= limit) text += line;
    text += "pad=" + std::string(limit - added.size() - text.size() - 5, 'y') + "\n";
    ASSERT_EQ(limit, text.size() + added.size());
    ASSERT_TRUE(WriteText(SettingsPath(), text));
    ASSERT_EQ(1, ProfileWriteString("PAD", "name", "n", SettingsPath().c_str()));
    EXPECT_EQ(limit, ReadText(SettingsPath()).size());
    EXPECT_EQ("n", Get(SettingsPath(), "PAD", "name"));
    const std::string atTheLimit = ReadText(SettingsPath());

    tuc::ClearLastFailure();
    EXPECT_EQ(0, ProfileWriteString("PAD", "name", "nn", SettingsPath().c_str()));  // one byte past
    char failure[512] = {};
    tuc::FormatLastFailure(failure, sizeof failure);
    EXPECT_NE(nullptr, std::strstr(failure, "16 MiB")) << failure;
    EXPECT_TRUE(ReadText(SettingsPath()) == atTheLimit) << "the file was changed";
    EXPECT_EQ("n", Get(SettingsPath(), "PAD", "name"));
    EXPECT_EQ(1, ProfileWriteString("PAD", "name", "m", SettingsPath().c_str()));
    EXPECT_EQ("m", Get(SettingsPath(), "PAD", "name"));
}

// A FIFO in the file's place that has a writer with settings text queued in it is no settings
// file either: a read gives the defaults and a write is refused, and neither takes the text.
TEST_F(AccountProfile, AFifoWithAWriterAndTextQueuedIsNoSettingsFile) {
    ASSERT_EQ(0, mkfifo(SettingsPath().c_str(), 0600));
    const int writer =
        open(SettingsPath().c_str(), O_RDWR | O_NONBLOCK);  // a writer, never waiting
    ASSERT_GE(writer, 0);
    const std::string queued = "[ACCOUNT]\nid=fifo\n";
    ASSERT_EQ(static_cast<ssize_t>(queued.size()), write(writer, queued.data(), queued.size()));
    EXPECT_EQ("<absent>", Get(SettingsPath(), "ACCOUNT", "id"));
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "areacode", "021", SettingsPath().c_str()));
    char left[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(queued.size()), read(writer, left, sizeof left));
    EXPECT_EQ(queued, std::string(left));
    close(writer);
    struct stat st;
    ASSERT_EQ(0, lstat(SettingsPath().c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A device in the file's place is no settings file, even one that reads without end.
TEST_F(AccountProfile, ADeviceReadsAsNoFile) {
    ASSERT_EQ(0, symlink("/dev/zero", SettingsPath().c_str()));
    EXPECT_EQ("<absent>", Get(SettingsPath(), "ACCOUNT", "id"));
}

TEST_F(AccountProfile, RefusedWritesLeaveTheFile) {
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "u1", SettingsPath().c_str()));
    const std::string before = ReadText(SettingsPath());
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "two\nlines", SettingsPath().c_str()));
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "a=b", "v", SettingsPath().c_str()));
    EXPECT_EQ(0, ProfileWriteString(nullptr, "id", "v", SettingsPath().c_str()));
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", nullptr, "v", SettingsPath().c_str()));
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "v", nullptr));
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "v", ""));
    EXPECT_EQ(before, ReadText(SettingsPath()));
}

TEST_F(AccountProfile, WriteFailsWhereNoFileCanBe) {
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "v", (hostDir_ + "/missing/x.ini").c_str()));
    ASSERT_EQ(0, mkdir(SettingsPath().c_str(), 0700));  // a directory where the file should be
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "v", SettingsPath().c_str()));
    EXPECT_EQ("<absent>", Get(SettingsPath(), "ACCOUNT", "id"));
}

TEST_F(AccountProfile, NothingIsLeftBesideTheFileButItsLock) {
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", std::to_string(k).c_str(),
                                        SettingsPath().c_str()));
    }
    std::vector<std::string> names = DirectoryNames(hostDir_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".tuclient.ini.lock", "tuclient.ini"}), names);
}

TEST_F(AccountProfile, ModeOfAnExistingFileIsKept) {
    ASSERT_TRUE(WriteText(SettingsPath(), "[ACCOUNT]\nid=1\n"));
    ASSERT_EQ(0, chmod(SettingsPath().c_str(), 0640));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "2", SettingsPath().c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(SettingsPath().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// A new settings file and its lock file belong to the share group and are open to it. A group
// of its own, not the test's, so that a file that merely kept its creator's group fails.
TEST_F(AccountProfile, NewFilesBelongToTheShareGroup) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
    const int written = ProfileWriteString("ACCOUNT", "id", "1", SettingsPath().c_str());
    tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
    ASSERT_EQ(1, written);
    for (const std::string& path : {SettingsPath(), hostDir_ + "/.tuclient.ini.lock"}) {
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
        EXPECT_EQ(0660u, st.st_mode & 07777) << path;
        EXPECT_EQ(group.gid(), st.st_gid) << path;
    }
}

TEST_F(AccountProfile, ASymbolicLinkStaysALink) {
    const std::string real = root_ + "/real.ini";
    ASSERT_TRUE(WriteText(real, "[ACCOUNT]\nid=1\n"));
    ASSERT_EQ(0, symlink(real.c_str(), SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "2", SettingsPath().c_str()));
    struct stat st;
    ASSERT_EQ(0, lstat(SettingsPath().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("[ACCOUNT]\nid=2\n", ReadText(real));
}

// A write through links of our own (a chain of them, or one named relative to its own
// directory) replaces the file at their end and leaves every link a link; through a dangling
// one it fails and makes nothing.
TEST_F(AccountProfile, AWriteFollowsEachLinkToTheFileAtTheEnd) {
    const std::string real = root_ + "/real.ini";
    const std::string middle = root_ + "/middle.ini";
    struct Case {
        const char* what;
        std::string link;  // what tuclient.ini names
        bool chained;      // middle.ini is a link to real.ini
        bool written;
    };
    const Case cases[] = {
        {"a link to a link", middle, true, true},
        {"a link relative to its own directory", "../real.ini", false, true},
        {"a dangling link", root_ + "/missing.ini", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteText(real, "[ACCOUNT]\nid=1\n"));
        if (c.chained) {
            ASSERT_EQ(0, symlink(real.c_str(), middle.c_str()));
        }
        ASSERT_EQ(0, symlink(c.link.c_str(), SettingsPath().c_str()));
        EXPECT_EQ(c.written ? 1 : 0,
                  ProfileWriteString("ACCOUNT", "id", "2", SettingsPath().c_str()));
        EXPECT_EQ(c.written ? "[ACCOUNT]\nid=2\n" : "[ACCOUNT]\nid=1\n", ReadText(real));
        EXPECT_FALSE(FileExists(root_ + "/missing.ini"));
        for (const std::string& link : {SettingsPath(), middle}) {
            struct stat st;
            if (lstat(link.c_str(), &st) != 0) continue;  // middle.ini, when not chained
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        }
        ASSERT_EQ(0, unlink(SettingsPath().c_str()));
        unlink(middle.c_str());
    }
}

// As the user of id args[0] and group args[1]: a symbolic link at args[2] to args[3].
TUC_CHILD(profile_plant_link) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    return symlink(args[3].c_str(), args[2].c_str()) == 0 ? 0 : 4;
}

// A write follows a link only where the caller could have made it: a link of its own or
// root's, in a directory that nobody else may write. Otherwise it is refused, and neither the
// file linked to nor anything beside it is touched.
TEST_F(AccountProfile, AWriteFollowsOnlyALinkTheCallerCouldHaveMade) {
    tuc_test::ThrowawayUser other;
    if (!other.made()) GTEST_SKIP() << other.why();
    ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    const std::string rootsFile = root_ + "/roots.ini";
    const std::string original = "[ACCOUNT]\nid=root\n";
    struct Case {
        const char* what;
        mode_t directory;  // the host directory's mode
        bool othersLink;   // the link is the other user's
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a directory every user may write", 01777, true, false},
        {"our own link in a directory every user may write", 0777, false, false},
        {"our own link in a directory its group may write", 0770, false, false},
        {"our own link in our own directory", 0700, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteText(rootsFile, original));
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.othersLink ? 01777 : 0700));
        if (c.othersLink) {
            ASSERT_EQ(0, tuc_test::RunChildWithSetting(
                             "profile_plant_link", "TUCMANAGER_SHARE_GROUP", nullptr,
                             {std::to_string(other.uid()), std::to_string(other.gid()),
                              SettingsPath(), rootsFile}));
        } else {
            ASSERT_EQ(0, symlink(rootsFile.c_str(), SettingsPath().c_str()));
        }
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.directory));
        EXPECT_EQ(c.followed ? 1 : 0,
                  ProfileWriteString("ACCOUNT", "id", "written", SettingsPath().c_str()));
        if (c.followed) {
            EXPECT_EQ("[ACCOUNT]\nid=written\n", ReadText(rootsFile));
        } else {
            EXPECT_EQ(original, ReadText(rootsFile));
            EXPECT_FALSE(FileExists(root_ + "/.roots.ini.lock"));
        }
        struct stat st;
        ASSERT_EQ(0, lstat(SettingsPath().c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(0, unlink(SettingsPath().c_str()));
        unlink((root_ + "/.roots.ini.lock").c_str());
        ASSERT_EQ(0, chmod(hostDir_.c_str(), 0700));
    }
}

TEST_F(AccountProfile, UnchangedValueDoesNotRewriteTheFile) {
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "1", SettingsPath().c_str()));
    struct stat before, after;
    ASSERT_EQ(0, stat(SettingsPath().c_str(), &before));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "1", SettingsPath().c_str()));
    ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "gone", nullptr, SettingsPath().c_str()));
    ASSERT_EQ(0, stat(SettingsPath().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// ---- The exclusive lock ---------------------------------------------------------------------

// Writes args[1] = args[2] into [S] of args[0], then signals args[3].
TUC_CHILD(profile_write_one) {
    const int r = ProfileWriteString("S", args[1].c_str(), args[2].c_str(), args[0].c_str());
    tuc_test::Signal::Notify(args[3]);
    return r == 1 ? 0 : 1;
}

TEST_F(AccountProfile, AWriterWaitsForTheLock) {
    ASSERT_EQ(1, ProfileWriteString("S", "first", "1", SettingsPath().c_str()));
    const std::string lockPath = hostDir_ + "/.tuclient.ini.lock";
    const int fd = open(lockPath.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    tuc_test::Signal done;
    const pid_t pid =
        tuc_test::SpawnChild("profile_write_one", {SettingsPath(), "second", "2", done.WriteEnd()});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(done.Wait(300));  // held up by our lock
    EXPECT_EQ("<absent>", Get(SettingsPath(), "S", "second"));
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_TRUE(done.Wait(10000));
    EXPECT_EQ(0, tuc_test::WaitChild(pid));
    EXPECT_EQ("2", Get(SettingsPath(), "S", "second"));
    EXPECT_EQ("1", Get(SettingsPath(), "S", "first"));
}

// Holds a flock on the file args[0] (args[1]: "exclusive" or "shared"), tells args[2], and
// keeps it until killed: a writer that stopped, or a user who holds the lock on purpose.
TUC_CHILD(profile_hold_lock_file) {
    const int fd = open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, args[1] == "shared" ? LOCK_SH : LOCK_EX) != 0) return 2;
    tuc_test::Signal::Notify(args[2]);
    tuc_test::WaitForever();
}

// A lock file that another process holds and never lets go of, shared or exclusive, holds a
// writer no longer than TUCMANAGER_SETUP_TIMEOUT_MS: the write is refused with the lock file
// and its holder named, and the file stays as it was. (A writer that waited without end would
// get through once the holder is killed, after 10 s.)
TEST_F(AccountProfile, AWriterGivesUpOnAHeldLockAfterItsBoundNamingTheHolder) {
    ASSERT_EQ(1, ProfileWriteString("S", "first", "1", SettingsPath().c_str()));
    const std::string lockPath = hostDir_ + "/.tuclient.ini.lock";
    tuc_test::SetSetting("TUCMANAGER_SETUP_TIMEOUT_MS", "300");
    for (const char* hold : {"exclusive", "shared"}) {
        SCOPED_TRACE(hold);
        tuc_test::Signal held;
        const pid_t holder =
            tuc_test::SpawnChild("profile_hold_lock_file", {lockPath, hold, held.WriteEnd()});
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(held.Wait(10000));
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int k = 0; k < 100 && !done; ++k) SleepMs(100);
            if (!done) kill(holder, SIGKILL);
        });
        tuc::ClearLastFailure();
        const auto start = std::chrono::steady_clock::now();
        const int written = ProfileWriteString("S", "first", "2", SettingsPath().c_str());
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        done = true;
        watchdog.join();
        EXPECT_EQ(0, written);
        EXPECT_GE(waited, 300) << "it waited its bound";
        EXPECT_LT(waited, 5000);
        char text[1024] = {};
        tuc::FormatLastFailure(text, sizeof text);
        const std::string failure = text;
        for (const std::string& part :
             {"taking the settings lock " + lockPath, "pid " + std::to_string(holder),
              std::string("TUCMANAGER_SETUP_TIMEOUT_MS")})
            EXPECT_NE(std::string::npos, failure.find(part)) << failure;
        EXPECT_EQ("1", Get(SettingsPath(), "S", "first"));
        tuc_test::KillChild(holder);
    }
    tuc_test::RemoveSetting("TUCMANAGER_SETUP_TIMEOUT_MS");
    EXPECT_EQ(1, ProfileWriteString("S", "first", "3", SettingsPath().c_str()));
}

// ---- No lost update --------------------------------------------------------------------------

constexpr int kWriters = 8;
constexpr int kKeysEach = 40;

// Waits at the gate args[1], then writes kKeysEach keys of its own ("w<n>_<k>") into
// args[0], in the section args[3]. Exit 0 when every write succeeded.
TUC_CHILD(profile_many_keys) {
    tuc_test::Gate::Wait(args[1]);
    int failures = 0;
    for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "w" + args[2] + "_" + std::to_string(k);
        const std::string value = "v" + args[2] + "." + std::to_string(k);
        if (ProfileWriteString(args[3].c_str(), key.c_str(), value.c_str(), args[0].c_str()) != 1) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Starts kWriters profile_many_keys children at once, writer w into paths[w % paths.size()]
// and section `section(w)`, and expects every one of their keys in `file`.
void ExpectConcurrentWritersLoseNothing(const std::vector<std::string>& paths,
                                        const std::string& file,
                                        const std::function<std::string(int)>& section) {
    tuc_test::Gate gate;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = tuc_test::SpawnChild(
            "profile_many_keys", {paths[static_cast<std::size_t>(w) % paths.size()], gate.ReadEnd(),
                                  std::to_string(w), section(w)});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    gate.Open();
    for (pid_t pid : pids) EXPECT_EQ(0, tuc_test::WaitChild(pid));
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kKeysEach; ++k) {
            const std::string key = "w" + std::to_string(w) + "_" + std::to_string(k);
            EXPECT_EQ("v" + std::to_string(w) + "." + std::to_string(k),
                      Get(file, section(w).c_str(), key.c_str()))
                << key;
        }
    }
}

TEST_F(AccountProfile, ConcurrentProcessesWritingDifferentKeysLoseNothing) {
    ExpectConcurrentWritersLoseNothing({SettingsPath()}, SettingsPath(),
                                       [](int w) { return (w % 2) ? "ACCOUNT" : "SYSTEM"; });
    // Each section was created once.
    const std::string text = ReadText(SettingsPath());
    EXPECT_EQ(text.find("[ACCOUNT]"), text.rfind("[ACCOUNT]"));
    EXPECT_EQ(text.find("[SYSTEM]"), text.rfind("[SYSTEM]"));
}

// A writer through a symbolic link and one naming the real file take the same lock.
TEST_F(AccountProfile, WritersThroughALinkAndThroughTheFileLoseNothing) {
    const std::string real = root_ + "/real.ini";
    ASSERT_TRUE(WriteText(real, "[ACCOUNT]\nid=1\n"));
    ASSERT_EQ(0, symlink(real.c_str(), SettingsPath().c_str()));
    ExpectConcurrentWritersLoseNothing({SettingsPath(), real}, real, [](int) { return "ACCOUNT"; });
    struct stat st;
    ASSERT_EQ(0, lstat(SettingsPath().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(AccountProfile, ConcurrentThreadsWritingDifferentKeysLoseNothing) {
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    std::atomic<int> failures(0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < 25; ++k) {
                const std::string key = "t" + std::to_string(t) + "_" + std::to_string(k);
                if (ProfileWriteString("S", key.c_str(), "x", SettingsPath().c_str()) != 1)
                    ++failures;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    for (int t = 0; t < 6; ++t) {
        for (int k = 0; k < 25; ++k) {
            const std::string key = "t" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ("x", Get(SettingsPath(), "S", key.c_str())) << key;
        }
    }
}

// ---- No torn file -----------------------------------------------------------------------------

constexpr int kPadLength = 6000;

// Every version of the file in the torn-file tests: [A] pad = 6000 copies of one letter,
// [B] tail=end. All versions have the same length.
std::string Version(char letter) {
    return "[A]\npad=" + std::string(kPadLength, letter) + "\n\n[B]\ntail=end\n";
}

// Whether `text` is one whole version of the file.
bool IsWholeVersion(const std::string& text) {
    if (text.size() != Version('a').size()) return false;
    const char letter = text[8];
    return letter >= 'a' && letter <= 'z' && text == Version(letter);
}

// Rewrites the pad of args[0] with letters cycling from args[1], args[2] times.
TUC_CHILD(profile_rewriter) {
    const int rounds = std::atoi(args[2].c_str());
    int failures = 0;
    for (int r = 0; r < rounds || rounds == 0; ++r) {
        const char letter = static_cast<char>('a' + (args[1][0] - 'a' + r) % 26);
        const std::string pad(kPadLength, letter);
        if (ProfileWriteString("A", "pad", pad.c_str(), args[0].c_str()) != 1) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// Rewrites args[0] in place, the way a naive writer does: truncate, write half, pause, write
// the rest. For checking that the torn-file test notices torn files at all.
TUC_CHILD(profile_naive_rewriter) {
    for (int r = 0;; ++r) {
        const std::string text = Version(static_cast<char>('a' + r % 26));
        const int fd = open(args[0].c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return 1;
        const std::size_t half = text.size() / 2;
        if (write(fd, text.data(), half) != static_cast<ssize_t>(half)) return 1;
        SleepMs(1);
        if (write(fd, text.data() + half, text.size() - half) !=
            static_cast<ssize_t>(text.size() - half)) {
            return 1;
        }
        close(fd);
    }
}

struct ReadStats {
    int reads = 0;
    int torn = 0;
    int versionsSeen = 0;
};

// Reads the file whole and through ProfileGetString until `running` says stop.
ReadStats CheckReads(const std::string& path, const std::function<bool()>& running) {
    ReadStats stats;
    std::vector<bool> seen(26, false);
    std::vector<char> pad(kPadLength + 100);
    while (running()) {
        const std::string text = ReadText(path);
        ++stats.reads;
        if (!IsWholeVersion(text)) {
            ++stats.torn;
            continue;
        }
        const int letter = text[8] - 'a';
        if (!seen[static_cast<std::size_t>(letter)]) {
            seen[static_cast<std::size_t>(letter)] = true;
            ++stats.versionsSeen;
        }
        const int n = ProfileGetString("A", "pad", "", pad.data(), static_cast<int>(pad.size()),
                                       path.c_str());
        char tail[8] = {};
        ProfileGetString("B", "tail", "", tail, sizeof tail, path.c_str());
        if (n != kPadLength ||
            std::strspn(pad.data(), std::string(1, pad[0]).c_str()) !=
                static_cast<std::size_t>(kPadLength) ||
            std::strcmp(tail, "end") != 0) {
            ++stats.torn;
        }
    }
    return stats;
}

bool AnyRunning(std::vector<pid_t>& pids, std::vector<int>& codes) {
    bool any = false;
    for (std::size_t k = 0; k < pids.size(); ++k) {
        if (pids[k] <= 0) continue;
        if (tuc_test::PollChild(pids[k], &codes[k])) {
            pids[k] = 0;
        } else {
            any = true;
        }
    }
    return any;
}

TEST_F(AccountProfile, ReadersNeverSeeATornFileWhileWritersRewriteIt) {
    ASSERT_TRUE(WriteText(SettingsPath(), Version('a')));
    std::vector<pid_t> pids;
    for (const char* start : {"b", "k", "t"}) {
        pids.push_back(tuc_test::SpawnChild("profile_rewriter", {SettingsPath(), start, "150"}));
        ASSERT_GT(pids.back(), 0);
    }
    std::vector<int> codes(pids.size(), -1);
    const ReadStats stats = CheckReads(SettingsPath(), [&] { return AnyRunning(pids, codes); });
    for (int code : codes) EXPECT_EQ(0, code);
    EXPECT_EQ(0, stats.torn) << "of " << stats.reads << " reads";
    EXPECT_GT(stats.reads, 20);
    EXPECT_GT(stats.versionsSeen, 1);  // the reads did overlap the rewriting
    EXPECT_TRUE(IsWholeVersion(ReadText(SettingsPath())));
}

// The check above would notice torn files: against an in-place writer it does.
TEST_F(AccountProfile, TornFileCheckNoticesAnInPlaceWriter) {
    ASSERT_TRUE(WriteText(SettingsPath(), Version('a')));
    const pid_t pid = tuc_test::SpawnChild("profile_naive_rewriter", {SettingsPath()});
    ASSERT_GT(pid, 0);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int reads = 0;
    const ReadStats stats = CheckReads(SettingsPath(), [&] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed = (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        return elapsed < 10.0 && reads++ < 2000;
    });
    tuc_test::KillChild(pid);
    EXPECT_GT(stats.torn, 0) << "of " << stats.reads << " reads";
}

// A writer killed at any moment leaves the old file or the new one, never a part of one.
TEST_F(AccountProfile, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    ASSERT_TRUE(WriteText(SettingsPath(), Version('a')));
    for (int round = 0; round < 25; ++round) {
        const pid_t pid = tuc_test::SpawnChild("profile_rewriter", {SettingsPath(), "c", "0"});
        ASSERT_GT(pid, 0);
        SleepMs(5 + (round * 7) % 23);
        tuc_test::KillChild(pid);
        ASSERT_TRUE(IsWholeVersion(ReadText(SettingsPath()))) << "round " << round;
        // The next writer is not stopped by anything the killed one left (its lock went with
        // it; a temporary file it left is ignored).
        ASSERT_EQ(1, ProfileWriteString("B", "tail", "end", SettingsPath().c_str()));
    }
}

}  // namespace
