// settings_trust_test.cpp - what a write on a host's behalf gives the files it makes, and which
// files and paths it refuses, when other users share the host directory, own it, own the file
// or a link on the way to it: real throwaway users and real processes, run as root (skipped
// otherwise).
//
// - The new file carries read and write bits only, whatever the file it replaces carried.
// - root writing another user's file leaves that user's file, owner and group kept; root
//   making the files in a user's directory makes them that user's.
// - In a directory that its group or everyone may write, a settings file, lock file or restore
//   source that is neither the caller's, root's nor the directory owner's is refused.
// - A link swapped in for the file while root writes it never makes root copy the file it
//   points to; a link anywhere on the path (the host directory itself, a directory above it,
//   a link that a link names) is followed only where the caller could have made it.
// - A default access list of the directory gives nobody access to what the library makes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "store/store_probe.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/posix/group.h"
#include "support/test_dirs.h"

namespace {

using tuc::platform::ProfileWriteString;
using tuc_test::FileExists;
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
    void TearDown() override {
        // A case that stopped early leaves no setting for the next test.
        tuc_test::RemoveSetting("TUCMANAGER_SHARE_GROUP");
        IsolatedDirs::TearDown();
    }
    // A directory at `path` of `mode`, whatever the umask.
    static void MakeDirectory(const std::string& path, mode_t mode) {
        ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
        ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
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
// or directory, and a link to args[4]) over and over, telling args[5] after the first
// exchanges, until killed or a minute has passed. A write that renames its file over the link
// leaves two files; the link is then made again.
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

// ---- Planting, as another user ---------------------------------------------------------------

// As the user of id args[0] and group args[1]: puts at args[3] what args[2] names: "file" (a
// regular file of settings text, mode 0644), "link" (a symbolic link to args[4]), "fifo", or
// "dir" (a directory, mode 0755).
TUC_CHILD(trust_plant) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    const std::string& kind = args[2];
    const char* path = args[3].c_str();
    if (kind == "file") return tuc_test::WriteText(args[3], "[ACCOUNT]\nid=planted\n") ? 0 : 4;
    if (kind == "link") return symlink(args[4].c_str(), path) == 0 ? 0 : 4;
    if (kind == "fifo") return mkfifo(path, 0644) == 0 ? 0 : 4;
    if (kind == "dir") return mkdir(path, 0755) == 0 ? 0 : 4;
    return 5;
}

// As the user of id args[0] and group args[1]: writes id=args[3] into the settings file
// args[2]; exit 0 when it was written.
TUC_CHILD(trust_write_as) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    return ProfileWriteString("ACCOUNT", "id", args[3].c_str(), args[2].c_str()) == 1 ? 0 : 4;
}

// As the user of id args[0] and group args[1]: tries to open each of args[2...] for reading;
// exit 0 when none opens, 10 + the index of the first that does.
TUC_CHILD(trust_try_read) {
    if (!tuc_test::BecomeUser(static_cast<uid_t>(std::stoul(args[0])),
                              static_cast<gid_t>(std::stoul(args[1])), 022))
        return 3;
    for (std::size_t k = 2; k < args.size(); ++k) {
        const int fd = open(args[k].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return static_cast<int>(10 + k - 2);
        }
    }
    return 0;
}

// Plants `kind` at `path` as `user` (see trust_plant).
void PlantAs(const tuc_test::ThrowawayUser& user, const char* kind, const std::string& path,
             const std::string& target = std::string()) {
    ASSERT_EQ(0, tuc_test::RunChildWithSetting(
                     "trust_plant", "TUCMANAGER_SHARE_GROUP", nullptr,
                     {std::to_string(user.uid()), std::to_string(user.gid()), kind, path, target}))
        << kind << " at " << path;
}

// ---- The lock file ------------------------------------------------------------------------

// The lock file beside the settings file is taken as the settings file is: where others may
// write the directory, one that another user planted (that user could hold it for good, or
// read the lock's file as root's), a link or anything but a regular file in its place is
// refused, with the reason, and nothing is written. A user's lock file in that user's own
// directory, and root's own anywhere, are taken.
TEST_F(AccountSettingsTrust, ALockFileThatAnotherUserPlantedWhereOthersMayWriteIsRefused) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string lockPath = hostDir_ + "/.tuclient.ini.lock";
    const std::string rootsFile = root_ + "/roots.ini";
    struct Case {
        const char* what;
        bool usersDirectory;  // the host directory is the user's, 0755; else root's, 01777
        const char* planted;  // what the user plants as the lock file; null: root's own file
        const char* reason;   // in the refusal; null: the write goes through
    };
    const Case cases[] = {
        {"another user's lock file in a sticky directory", false, "file",
         "belongs to another user"},
        {"another user's link as the lock file", false, "link", "symbolic link"},
        {"another user's FIFO as the lock file", false, "fifo", "not a regular file"},
        {"root's own lock file in a sticky directory", false, nullptr, nullptr},
        {"the directory owner's lock file in that user's directory", true, "file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteText(rootsFile, "[ACCOUNT]\nid=root\n"));
        ASSERT_EQ(0, chown(hostDir_.c_str(), c.usersDirectory ? user.uid() : 0,
                           c.usersDirectory ? user.gid() : 0));
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.usersDirectory ? 0755 : 01777));
        if (c.planted)
            PlantAs(user, c.planted, lockPath, rootsFile);
        else
            MakeFile(lockPath, "", 0, 0, 0600);
        tuc::ClearLastFailure();
        EXPECT_EQ(c.reason ? 0 : 1,
                  ProfileWriteString("ACCOUNT", "id", "root", SettingsPath().c_str()));
        if (c.reason) {
            const std::string failure = Failure();
            EXPECT_NE(std::string::npos, failure.find(lockPath)) << failure;
            EXPECT_NE(std::string::npos, failure.find(c.reason)) << failure;
            EXPECT_FALSE(FileExists(SettingsPath()));
        } else {
            EXPECT_EQ("[ACCOUNT]\nid=root\n", ReadText(SettingsPath()));
        }
        EXPECT_EQ("[ACCOUNT]\nid=root\n", ReadText(rootsFile));
        EXPECT_TRUE(Temporaries().empty());
        unlink(SettingsPath().c_str());
        ASSERT_EQ(0, unlink(lockPath.c_str()));
    }
}

// ---- What root makes in a user's directory ----------------------------------------------

// root writing settings in a directory that a user owns (tucctl --host-dir), with no settings
// file there yet, makes the settings file and its lock file the user's, with the library's
// mode; the user's next write works, and so does root's.
TEST_F(AccountSettingsTrust, RootWritingInAUsersDirectoryMakesTheNewFilesTheUsers) {
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::ThrowawayUser user(group.name());
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string lockPath = hostDir_ + "/.tuclient.ini.lock";
    struct Case {
        const char* what;
        bool shared;       // TUCMANAGER_SHARE_GROUP is the throwaway group, the directory's
        mode_t directory;  // the host directory's mode
        const char* mode;  // of both new files
    };
    const Case cases[] = {
        {"the user's own directory", false, 0755, "0600"},
        {"the user's directory shared with the share group", true, 02770, "0660"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gid_t directoryGroup = c.shared ? group.gid() : user.gid();
        ASSERT_EQ(0, chown(hostDir_.c_str(), user.uid(), directoryGroup));
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.directory));
        if (c.shared) tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
        ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "root", SettingsPath().c_str()))
            << Failure();
        for (const std::string& path : {SettingsPath(), lockPath}) {
            const struct stat st = StatusOf(path);
            EXPECT_EQ(user.uid(), st.st_uid) << path;
            EXPECT_EQ(directoryGroup, st.st_gid) << path;
            EXPECT_EQ(c.mode, Mode(st)) << path;
        }
        EXPECT_EQ(
            0,
            tuc_test::RunChildWithSetting(
                "trust_write_as", "TUCMANAGER_SHARE_GROUP", c.shared ? group.name().c_str() : "",
                {std::to_string(user.uid()), std::to_string(user.gid()), SettingsPath(), "user"}))
            << "the user's next write";
        EXPECT_EQ("[ACCOUNT]\nid=user\n", ReadText(SettingsPath()));
        EXPECT_EQ(1, ProfileWriteString("ACCOUNT", "id", "root again", SettingsPath().c_str()))
            << Failure();
        EXPECT_EQ(user.uid(), StatusOf(SettingsPath()).st_uid);
        tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", "");  // none, whatever the build's default
        ASSERT_EQ(0, unlink(SettingsPath().c_str()));
        ASSERT_EQ(0, unlink(lockPath.c_str()));
    }
}

// ---- Links on the way ------------------------------------------------------------------------

// A directory that only root may reach, with a settings file and a backup of root's in it:
// what a link of someone else's must never lead root's writes into.
class HostPathTrust : public AccountSettingsTrust {
protected:
    void SetUp() override {
        AccountSettingsTrust::SetUp();
        private_ = root_ + "/private";
        MakeDirectory(private_, 0700);
        MakeFile(private_ + "/tuclient.ini", kSecret, 0, 0, 0600);
        MakeFile(private_ + "/wevtucinfohistory.dat", Image(), 0, 0, 0600);
        source_ = root_ + "/source.dat";
        MakeFile(source_, Image(), 0, 0, 0600);
    }
    // The private directory as it was made: its two files, unchanged, and nothing else.
    void ExpectPrivateUntouched() {
        std::vector<std::string> names = tuc_test::DirectoryNames(private_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"tuclient.ini", "wevtucinfohistory.dat"}), names);
        EXPECT_EQ(kSecret, ReadText(private_ + "/tuclient.ini"));
        EXPECT_EQ(Image(), ReadText(private_ + "/wevtucinfohistory.dat"));
    }
    // A store's bytes, all of them 'r' but those a marked record starts with.
    static std::string Image() { return std::string(tuc::kStoreSize, 'r'); }

    // A settings write, a backup and a restore's read of the directory `directory`: each
    // written (or read) when `followed`, otherwise refused with `reason`.
    void ExpectEachUse(const std::string& directory, bool followed, const std::string& reason) {
        const std::string ini = directory + "/tuclient.ini";
        const std::string backup = directory + "/wevtucinfohistory.dat";
        tuc::ClearLastFailure();
        EXPECT_EQ(followed ? 1 : 0, ProfileWriteString("ACCOUNT", "id", "root", ini.c_str()))
            << Failure();
        if (!followed) ExpectReason(reason);
        tuc::ClearLastFailure();
        EXPECT_EQ(followed, tuc::platform::FileCopy(source_.c_str(), backup.c_str())) << Failure();
        if (!followed) ExpectReason(reason);
        char image[tuc::kStoreSize];
        std::uint64_t length = 0;
        tuc::ClearLastFailure();
        const tuc::platform::FileLookup read =
            tuc::platform::FileReadSmall(backup.c_str(), image, sizeof image, &length);
        EXPECT_EQ(followed ? tuc::platform::FileLookup::kFound : tuc::platform::FileLookup::kError,
                  read);
        if (!followed) ExpectReason(reason);
    }
    void ExpectReason(const std::string& reason) {
        const std::string failure = Failure();
        EXPECT_NE(std::string::npos, failure.find(reason)) << failure;
    }

    static constexpr const char* kSecret = "[ACCOUNT]\nid=only-root\n";
    std::string private_;
    std::string source_;
};

// A link on the way to the host directory is followed only where the caller could have made
// it, as one at the file's own name is: the user's host directory replaced with a link of
// theirs to a directory that only root may reach, or a root's link that leads to that one, or
// a root's link in a directory that every user may write, leads root's settings write, backup
// and restore's read nowhere; root's own link in root's own directory is followed.
TEST_F(HostPathTrust, ALinkOnTheWayIsFollowedOnlyWhereTheCallerCouldHaveMadeIt) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string home = root_ + "/home";  // the user's, with the host directory in it
    const std::string opt = root_ + "/opt";    // root's, links of root's in it
    const std::string sticky = root_ + "/sticky";
    MakeDirectory(home, 0755);
    ASSERT_EQ(0, chown(home.c_str(), user.uid(), user.gid()));
    MakeDirectory(opt, 0755);
    MakeDirectory(sticky, 01777);
    PlantAs(user, "link", home + "/app", private_);
    PlantAs(user, "dir", home + "/real");
    ASSERT_EQ(0, symlink((home + "/app").c_str(), (opt + "/app").c_str()));
    ASSERT_EQ(0, symlink((home + "/real").c_str(), (opt + "/real").c_str()));
    ASSERT_EQ(0, symlink((home + "/real").c_str(), (sticky + "/real").c_str()));
    const std::string usersLink =
        home + "/app, a directory on its path, is a symbolic link of another user";
    struct Case {
        const char* what;
        std::string directory;  // the host directory as root names it
        bool followed;
        std::string reason;
    };
    const Case cases[] = {
        {"the user's link as the host directory", home + "/app", false, usersLink},
        {"root's link to the user's link", opt + "/app", false, usersLink},
        {"the user's link above the host directory", home + "/app/.", false, usersLink},
        {"root's link in a directory every user may write", sticky + "/real", false,
         "a symbolic link in a directory that other users may write"},
        {"root's link in root's directory to the user's directory", opt + "/real", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectEachUse(c.directory, c.followed, c.reason);
        ExpectPrivateUntouched();
    }
}

// A write follows a chain of links at the file's name only as far as each link of it is one
// the caller could have made: root's link in root's directory that names a link a user put in
// a directory every user may write stops there.
TEST_F(HostPathTrust, EveryLinkOfAChainAtTheFilesNameIsJudged) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string sticky = root_ + "/sticky";
    MakeDirectory(sticky, 01777);
    PlantAs(user, "link", sticky + "/tuclient.ini", private_ + "/tuclient.ini");
    ASSERT_EQ(0, chmod(hostDir_.c_str(), 0755));
    ASSERT_EQ(0, symlink((sticky + "/tuclient.ini").c_str(), SettingsPath().c_str()));
    tuc::ClearLastFailure();
    EXPECT_EQ(0, ProfileWriteString("ACCOUNT", "id", "root", SettingsPath().c_str()));
    ExpectReason("it is a symbolic link of another user");
    ExpectReason(sticky + "/tuclient.ini");
    ExpectPrivateUntouched();
    EXPECT_FALSE(FileExists(sticky + "/.tuclient.ini.lock"));
    // The same chain of root's own links is followed to its end.
    ASSERT_EQ(0, unlink((sticky + "/tuclient.ini").c_str()));
    const std::string end = root_ + "/end.ini";
    ASSERT_EQ(0, symlink(end.c_str(), (hostDir_ + "/middle.ini").c_str()));
    ASSERT_EQ(0, unlink(SettingsPath().c_str()));
    ASSERT_EQ(0, symlink((hostDir_ + "/middle.ini").c_str(), SettingsPath().c_str()));
    MakeFile(end, "[ACCOUNT]\nid=old\n", 0, 0, 0600);
    EXPECT_EQ(1, ProfileWriteString("ACCOUNT", "id", "root", SettingsPath().c_str())) << Failure();
    EXPECT_EQ("[ACCOUNT]\nid=root\n", ReadText(end));
}

// A user who keeps exchanging their host directory with a link to a directory that only root
// may reach, while root writes settings and backups there many times: nothing is ever written
// into that directory; the writes get through whenever they meet the real one.
TEST_F(HostPathTrust, AHostDirectoryExchangedWithALinkNeverLeadsAWriteAway) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    const std::string home = root_ + "/home";
    MakeDirectory(home, 0755);
    ASSERT_EQ(0, chown(home.c_str(), user.uid(), user.gid()));
    const std::string app = home + "/app";
    PlantAs(user, "dir", app);
    PlantAs(user, "link", home + "/bait", private_);
    tuc_test::Signal swapping;
    KillAtEnd swapper;
    swapper.pid = tuc_test::SpawnChild("settings_swap_names",
                                       {std::to_string(user.uid()), std::to_string(user.gid()), app,
                                        home + "/bait", private_, swapping.WriteEnd()});
    ASSERT_GT(swapper.pid, 0);
    ASSERT_TRUE(swapping.Wait(10000)) << "the names were not exchanged within 10 s";
    int written = 0;
    int refused = 0;
    const time_t end = time(nullptr) + 10;
    for (int k = 1; k <= 3000 && time(nullptr) < end; ++k) {
        const std::string value = std::to_string(k);
        const bool wrote = ProfileWriteString("ACCOUNT", "id", value.c_str(),
                                              (app + "/tuclient.ini").c_str()) == 1;
        const bool copied =
            tuc::platform::FileCopy(source_.c_str(), (app + "/wevtucinfohistory.dat").c_str());
        written += wrote + copied;
        refused += !wrote + !copied;
    }
    int code = 0;
    if (tuc_test::PollChild(swapper.pid, &code)) {
        swapper.pid = -1;
        ADD_FAILURE() << "the names stopped being exchanged (exit " << code << ")";
    }
    ExpectPrivateUntouched();
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
}

// ---- The restore's source ----------------------------------------------------------------

// restore takes its source under the rule of the settings file: in a directory that others may
// write, a file that is neither root's nor the directory owner's is refused with the reason,
// and the record is left as it was; so is a link in the source's place. root's own backup
// there, and the user's in the user's own directory, are put back.
TEST_F(AccountSettingsTrust, ARestoreSourceThatAnotherUserPlantedIsRefused) {
    tuc_test::ThrowawayUser user;
    if (!user.made()) GTEST_SKIP() << user.why();
    StoreProbe store;
    ASSERT_EQ(TUCRET_OK, store.init()) << Failure();
    const std::string backup = BackupPath();
    const std::string rootsStore = root_ + "/roots.dat";
    struct Case {
        const char* what;
        bool usersDirectory;  // the host directory is the user's, 0755; else root's, 01777
        const char* planted;  // "file" or "link" by the user; null: root's own backup
        const char* reason;   // null: restored
    };
    const Case cases[] = {
        {"another user's backup in a sticky directory", false, "file", "belongs to another user"},
        {"another user's link as the backup", false, "link", "symbolic link"},
        {"root's own backup in a sticky directory", false, nullptr, nullptr},
        {"the directory owner's backup in that user's directory", true, "file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Lock();
        store.SetCenterValue(700, 1);
        store.Unlock();
        ASSERT_EQ(0, chown(hostDir_.c_str(), c.usersDirectory ? user.uid() : 0,
                           c.usersDirectory ? user.gid() : 0));
        ASSERT_EQ(0, chmod(hostDir_.c_str(), c.usersDirectory ? 0755 : 01777));
        // A planted record: remaining 999999999, id 4242.
        TUC_INFO planted;
        std::memcpy(&planted, store.info(), sizeof planted);
        planted.nCenterId = 4242;
        planted.nRemainValue = 999999999;
        std::string bytes(reinterpret_cast<const char*>(&planted), sizeof planted);
        bytes.resize(tuc::kStoreSize, '\0');
        MakeFile(rootsStore, bytes, 0, 0, 0600);
        if (!c.planted) {
            MakeFile(backup, bytes, 0, 0, 0600);
        } else if (std::string(c.planted) == "link") {
            PlantAs(user, "link", backup, rootsStore);
        } else {
            PlantAs(user, "file", backup);
            ASSERT_TRUE(WriteText(backup, bytes));  // root fills it; the owner stays the user
        }
        tuc::ClearLastFailure();
        EXPECT_EQ(c.reason ? TUCRET_BACKUP_FAILED : TUCRET_OK, store.RestoreFile(nullptr));
        EXPECT_EQ(c.reason ? 1 : 4242, store.info()->nCenterId);
        if (c.reason) {
            const std::string failure = Failure();
            EXPECT_NE(std::string::npos, failure.find(backup)) << failure;
            EXPECT_NE(std::string::npos, failure.find(c.reason)) << failure;
        }
        ASSERT_EQ(0, unlink(backup.c_str()));
    }
    store.fini();
}

// ---- Default access lists ------------------------------------------------------------------

// A directory whose default access list names a user outside the share group (as a user who
// owns their host directory may set with setfacl -d) gives that user nothing of what root
// makes there: the settings file, its lock file and the backup get exactly the library's mode,
// with no entry of the list, with a share group and without.
TEST_F(AccountSettingsTrust, ADefaultAccessListGivesAnOutsiderNothingOfWhatIsMade) {
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setfacl (the acl package) is not installed";
    tuc_test::ThrowawayGroup group;
    if (!group.made()) GTEST_SKIP() << group.why();
    tuc_test::ThrowawayUser outsider;
    if (!outsider.made()) GTEST_SKIP() << outsider.why();
    ASSERT_EQ(0, chmod(hostDir_.c_str(), 0755));
    const std::string entries = "u:" + outsider.name() + ":rwx,d:u:" + outsider.name() + ":rw";
    if (std::system(("setfacl -m " + entries + " '" + hostDir_ + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the test directory's file system keeps no access lists";
    const std::string source = root_ + "/source.dat";
    const std::vector<std::string> made = {SettingsPath(), hostDir_ + "/.tuclient.ini.lock",
                                           BackupPath()};
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "with a share group" : "without one");
        // The store's copy, as the library takes it with and without the group.
        MakeFile(source, std::string(tuc::kStoreSize, 's'), 0, shared ? group.gid() : 0,
                 shared ? 0660 : 0600);
        if (shared) tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", group.name());
        ASSERT_EQ(1, ProfileWriteString("ACCOUNT", "id", "root", SettingsPath().c_str()))
            << Failure();
        ASSERT_TRUE(tuc::platform::FileCopy(source.c_str(), BackupPath().c_str())) << Failure();
        tuc_test::SetSetting("TUCMANAGER_SHARE_GROUP", "");  // none, whatever the build's default
        for (const std::string& path : made) {
            const struct stat st = StatusOf(path);
            EXPECT_EQ(shared ? "0660" : "0600", Mode(st)) << path;
            EXPECT_EQ(shared ? group.gid() : 0u, st.st_gid) << path;
            EXPECT_GT(0, getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0))
                << path << " has entries of its own";
        }
        std::vector<std::string> args = {std::to_string(outsider.uid()),
                                         std::to_string(outsider.gid())};
        args.insert(args.end(), made.begin(), made.end());
        EXPECT_EQ(
            0, tuc_test::RunChildWithSetting("trust_try_read", "TUCMANAGER_SHARE_GROUP", "", args))
            << "10 + the index of the first file that the outsider could read";
        for (const std::string& path : made) ASSERT_EQ(0, unlink(path.c_str())) << path;
    }
}

}  // namespace
