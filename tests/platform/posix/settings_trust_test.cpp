// settings_trust_test.cpp - what a settings write gives the file it makes, and which files
// it refuses, when other users share the host directory or own the file: real throwaway users
// and real processes, run as root (skipped otherwise).
//
// - The new file carries read and write bits only, whatever the file it replaces carried.
// - root writing another user's file leaves that user's file, owner and group kept.
// - In a directory that its group or everyone may write, a file that is neither the caller's
//   nor root's is refused.
// - A link swapped in for the file while root writes it never makes root copy the file it
//   points to.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"

namespace {

using tuc::platform::ProfileWriteString;
using tuc_test::ReadText;
using tuc_test::WriteText;

// What tuc_last_error says now.
std::string Failure() {
    char text[1024] = {};
    tuc::FormatLastFailure(text, sizeof text);
    return text;
}

// The permission bits of `st` in octal, as ls and chmod show them.
std::string Mode(const struct stat& st) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

struct stat StatusOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

// A file of `text` at `path`, of `uid` and `gid` with `mode` (set after the owner, which a
// change of owner would clear of its set-user-id bit).
void MakeFile(const std::string& path, const std::string& text, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_TRUE(WriteText(path, text)) << path;
    ASSERT_EQ(0, chown(path.c_str(), uid, gid)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// Kills a child that is still running when the scope ends.
struct KillAtEnd {
    pid_t pid = -1;
    ~KillAtEnd() {
        if (pid > 0) tuc_test::KillChild(pid);
    }
};

class AccountSettingsTrust : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        // Other users may pass through to the host directory, as to any host's.
        ASSERT_EQ(0, chmod(root_.c_str(), 0711));
    }
    // The temporaries a write leaves beside the file (none once it is done).
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : tuc_test::DirectoryNames(hostDir_))
            if (name.compare(0, 14, ".tuclient.ini.") == 0 && name != ".tuclient.ini.lock")
                found.push_back(name);
        return found;
    }
};

// Whatever bits the file it replaces carried, the file a write makes has its read and write
// bits alone: no set-user-id, set-group-id, sticky or execute bit.
TEST_F(AccountSettingsTrust, TheNewFileCarriesReadAndWriteBitsOnly) {
    struct Case {
        mode_t before;
        const char* after;
    };
    const Case cases[] = {
        {04750, "0640"}, {02770, "0660"}, {06755, "0644"}, {01644, "0644"},
        {0755, "0644"},  {0600, "0600"},  {0640, "0640"},
    };
    for (const Case& c : cases) {
        MakeFile(SettingsPath(), "[ACCOUNT]\nid=old\n", getuid(), getgid(), c.before);
        SCOPED_TRACE(Mode(StatusOf(SettingsPath())));
        ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "new", SettingsPath().c_str()))
            << Failure();
        EXPECT_EQ("[ACCOUNT]\nid=new\n", ReadText(SettingsPath()));
        EXPECT_EQ(c.after, Mode(StatusOf(SettingsPath())));
    }
}

// root working a user's settings in that user's own directory (as `tucctl --host-dir` does):
// the user's program copied to tuclient.ini with mode 4750 stays the user's, and no longer
// runs as anyone but its runner.
TEST_F(AccountSettingsTrust, RootWritingAUsersFileKeepsItsOwnerAndGroup) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    ASSERT_EQ(0, chown(hostDir_.c_str(), user.uid(), user.gid()));
    ASSERT_EQ(0, chmod(hostDir_.c_str(), 0755));
    MakeFile(SettingsPath(), "[ACCOUNT]\nid=old\n", user.uid(), user.gid(), 04750);
    CTucAccount account;
    ASSERT_EQ(1, account.SetAccount("x")) << Failure();
    EXPECT_EQ("[ACCOUNT]\nid=x\n", ReadText(SettingsPath()));
    const struct stat st = StatusOf(SettingsPath());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(user.uid(), st.st_uid);
    EXPECT_EQ(user.gid(), st.st_gid);
    EXPECT_EQ("0640", Mode(st));
    EXPECT_TRUE(Temporaries().empty());
}

// In a directory that its group or every user may write, a file that is neither the caller's
// nor root's is refused and left as it was: the values written would land in a file its
// owner controls. The caller's own file there, and another user's in a directory nobody else
// may write, are written.
TEST_F(AccountSettingsTrust, AnotherUsersFileWhereOthersMayWriteIsRefused) {
    tuc_test::ThrowawayUser other;
    if (!other.made()) GTEST_SKIP() << other.why();
    struct Case {
        const char* what;
        mode_t directory;
        bool othersFile;
        bool written;
    };
    const Case cases[] = {
        {"another user's file in a sticky directory every user may write", 01777, true, false},
        {"another user's file in a directory every user may write", 0777, true, false},
        {"another user's file in a directory its group may write", 0770, true, false},
        {"our own file in a sticky directory every user may write", 01777, false, true},
        {"another user's file in a directory nobody else may write", 0755, true, true},
    };
    const std::string before = "[ACCOUNT]\nid=planted\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.directory));
        const uid_t owner = c.othersFile ? other.uid() : getuid();
        const gid_t group = c.othersFile ? other.gid() : getgid();
        MakeFile(SettingsPath(), before, owner, group, 04750);
        tuc::ClearLastFailure();
        EXPECT_EQ(c.written ? 1 : 0,
                  ProfileWriteString("ACCOUNT", "id", "mine", SettingsPath().c_str()));
        const struct stat st = StatusOf(SettingsPath());
        EXPECT_EQ(owner, st.st_uid);
        EXPECT_EQ(group, st.st_gid);
        if (c.written) {
            EXPECT_EQ("[ACCOUNT]\nid=mine\n", ReadText(SettingsPath()));
            EXPECT_EQ("0640", Mode(st));
        } else {
            EXPECT_EQ(before, ReadText(SettingsPath()));
            EXPECT_EQ("4750", Mode(st));
            const std::string failure = Failure();
            EXPECT_NE(std::string::npos, failure.find(SettingsPath())) << failure;
            EXPECT_NE(std::string::npos, failure.find("belongs to another user")) << failure;
        }
        EXPECT_TRUE(Temporaries().empty());
        ASSERT_EQ(0, unlink(SettingsPath().c_str()));
    }
}

// As the user of id args[0] and group args[1]: exchanges the names args[2] and args[3] (a file
// and a link to args[4]) over and over, telling args[5] after the first exchanges, until killed
// or a minute has passed. A write that renames its file over the link leaves two files; the
// link is then made again.
TUC_CHILD(settings_swap_names) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    const char* ini = args[2].c_str();
    const char* bait = args[3].c_str();
    const time_t end = time(nullptr) + 60;
    for (long n = 0; time(nullptr) < end; ++n) {
        for (int k = 0; k < 100; ++k) {
            if (renameat2(AT_FDCWD, ini, AT_FDCWD, bait, RENAME_EXCHANGE) != 0) return 4;
        }
        struct stat a, b;
        if (lstat(ini, &a) == 0 && lstat(bait, &b) == 0 && !S_ISLNK(a.st_mode) &&
            !S_ISLNK(b.st_mode) && (unlink(bait) != 0 || symlink(args[4].c_str(), bait) != 0))
            return 5;
        if (n == 0) tuc_test::Signal::Notify(args[5]);
    }
    return 0;
}

// A user who keeps exchanging their tuclient.ini with a link to a file that only root may
// reach (a 0644 file in a 0700 directory) while root writes settings many times: the file
// behind the link is never read into a file the user can read, nor written.
TEST_F(AccountSettingsTrust, ALinkSwappedInDuringAWriteNeverLeaksTheFileItNames) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string secretDir = root_ + "/private";
    const std::string secretFile = secretDir + "/secret.ini";
    const std::string secret = "[SECRET]\nkey=not-for-the-user\n";
    ASSERT_EQ(0, mkdir(secretDir.c_str(), 0700));
    MakeFile(secretFile, secret, 0, 0, 0644);
    ASSERT_EQ(0, chown(hostDir_.c_str(), user.uid(), user.gid()));
    ASSERT_EQ(0, chmod(hostDir_.c_str(), 0755));
    MakeFile(SettingsPath(), "[ACCOUNT]\nid=0\n", user.uid(), user.gid(), 0644);
    const std::string bait = hostDir_ + "/bait";
    ASSERT_EQ(0, symlink(secretFile.c_str(), bait.c_str()));
    ASSERT_EQ(0, lchown(bait.c_str(), user.uid(), user.gid()));

    tuc_test::Signal swapping;
    KillAtEnd swapper;
    swapper.pid = tuc_test::SpawnChild("settings_swap_names",
                                       {std::to_string(user.uid()), std::to_string(user.gid()),
                                        SettingsPath(), bait, secretFile, swapping.WriteEnd()});
    ASSERT_GT(swapper.pid, 0);
    ASSERT_TRUE(swapping.Wait(10000)) << "the names were not exchanged within 10 s";
    // Each file is read without following a link, since the names change under the check too.
    const auto leaked = [&]() {
        for (const std::string& name : tuc_test::DirectoryNames(hostDir_)) {
            const int fd = open((hostDir_ + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd < 0) continue;
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            close(fd);
            if (text.find("not-for-the-user") != std::string::npos) return true;
        }
        return false;
    };
    int written = 0;
    int refused = 0;
    const time_t end = time(nullptr) + 20;
    for (int k = 1; k <= 2000 && time(nullptr) < end; ++k) {
        const std::string value = std::to_string(k);
        tuc::ClearLastFailure();
        if (ProfileWriteString("ACCOUNT", "id", value.c_str(), SettingsPath().c_str()) == 1) {
            ++written;
        } else {
            ++refused;
            ASSERT_NE("", Failure()) << "a refusal without a reason";
        }
        ASSERT_FALSE(leaked()) << "after " << k << " writes";
    }
    int code = 0;
    if (tuc_test::PollChild(swapper.pid, &code)) {
        swapper.pid = -1;
        ADD_FAILURE() << "the names stopped being exchanged (exit " << code << ")";
    }
    EXPECT_EQ(secret, ReadText(secretFile));
    const struct stat st = StatusOf(secretFile);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ("0644", Mode(st));
    // The writes did meet the link now and then, and got through between times.
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
}

}  // namespace
