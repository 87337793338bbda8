// dead_temps_test.cpp - temporaries of writers that died (a new store, a backup, a settings
// file) are removed by the next writer beside them; a live writer's temporary is left alone.
// Writers die or wait at a fault point in the system-call table: the flush of their finished
// temporary, just before it would be renamed into place.
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/syscalls.h"
#include "platform/syscalls.h"
#include "store/tuc_info.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

namespace platform = tuc::platform;
namespace syscall = tuc::platform::syscall;

enum class Writer { kStore, kBackup, kSettings };

// One write of `writer` from `from` (the store, for a backup) to `to`; true on success.
bool Write(Writer writer, const std::string& from, const std::string& to) {
    switch (writer) {
        case Writer::kStore: {
            const std::vector<unsigned char> image(tuc::kStoreSize, 0);
            return platform::FileWriteWhole(to.c_str(), image.data(), image.size());
        }
        case Writer::kBackup:
            return platform::FileCopy(from.c_str(), to.c_str());
        case Writer::kSettings:
            return platform::ProfileWriteString("ACCOUNT", "id", "42", to.c_str()) != 0;
    }
    return false;
}

// What the writer child does at the fault point; the parent's pipe when it waits.
std::string gWaitNotice;

int DieAtFlush(int) {
    raise(SIGKILL);
    return -1;
}

int WaitAtFlush(int) {
    tuc_test::Signal::Notify(gWaitNotice);
    tuc_test::WaitForever();
}

// args: the writer's number, "die" or the pipe to tell the parent it waits, from, to.
TUC_CHILD(temp_writer) {
    const bool die = args[1] == "die";
    gWaitNotice = args[1];
    syscall::Override("fsync",
                      reinterpret_cast<syscall::Function>(die ? &DieAtFlush : &WaitAtFlush));
    Write(static_cast<Writer>(std::stoi(args[0])), args[2], args[3]);
    return 1;  // not reached: the fault point is always met
}

// Kills a child that is still running when the scope ends, so that a failed check leaves no
// waiting writer behind.
struct KillAtEnd {
    pid_t pid = -1;
    ~KillAtEnd() {
        if (pid > 0) tuc_test::KillChild(pid);
    }
};

class PlatformDeadTemps : public tuc_test::IsolatedDirs {
protected:
    // The temporaries beside `path` (".name." and six characters).
    static std::vector<std::string> TempsBeside(const std::string& path) {
        const std::string::size_type slash = path.rfind('/');
        const std::string prefix = "." + path.substr(slash + 1) + ".";
        std::vector<std::string> found;
        for (const std::string& name : tuc_test::DirectoryNames(path.substr(0, slash)))
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
                found.push_back(name);
        return found;
    }
};

TEST_F(PlatformDeadTemps, TheNextWriterRemovesOnlyTheTemporariesOfDeadWriters) {
    struct Case {
        const char* what;
        Writer writer;
        std::string to;
        bool concurrent;  // another writer can be at work meanwhile (settings writers take turns)
    };
    const Case cases[] = {
        {"a new store", Writer::kStore, StorePath(), true},
        {"a backup", Writer::kBackup, BackupPath(), true},
        {"a settings file", Writer::kSettings, hostDir_ + "/tuclient.ini", false},
    };
    {
        const std::vector<unsigned char> image(tuc::kStoreSize, 1);
        ASSERT_TRUE(platform::FileWriteWhole(StorePath().c_str(), image.data(), image.size()));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string number = std::to_string(static_cast<int>(c.writer));
        // The waiting writer first: every writer clears the dead temporaries before it makes
        // its own.
        tuc_test::Signal waiting;
        KillAtEnd live;
        std::vector<std::string> liveTemp;
        if (c.concurrent) {
            live.pid = tuc_test::SpawnChild("temp_writer",
                                            {number, waiting.WriteEnd(), StorePath(), c.to});
            ASSERT_GT(live.pid, 0);
            ASSERT_TRUE(waiting.Wait(10000));
            liveTemp = TempsBeside(c.to);
            ASSERT_EQ(1u, liveTemp.size());
        }
        const pid_t killed =
            tuc_test::SpawnChild("temp_writer", {number, "die", StorePath(), c.to});
        ASSERT_GT(killed, 0);
        ASSERT_EQ(128 + SIGKILL, tuc_test::WaitChild(killed));
        ASSERT_EQ(liveTemp.size() + 1, TempsBeside(c.to).size())
            << "the killed writer left its temporary";

        EXPECT_TRUE(Write(c.writer, StorePath(), c.to));
        EXPECT_EQ(liveTemp, TempsBeside(c.to)) << "only a live writer's temporary stays";
        if (live.pid > 0) {
            tuc_test::KillChild(live.pid);
            live.pid = -1;
            EXPECT_TRUE(Write(c.writer, StorePath(), c.to));
            EXPECT_TRUE(TempsBeside(c.to).empty()) << TempsBeside(c.to).front();
        }
    }
}

}  // namespace
