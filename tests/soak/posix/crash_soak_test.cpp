// crash_soak_test.cpp - the crash soak: processes draw under the lock, and write the settings
// file, while a driver kills random ones of them with SIGKILL, many inside Lock and Unlock.
//
// What is checked, and why it is enough, is in docs/crash-safety.md. In short: the drawers keep
// a journal of their draws, and the ledger check (ledger.h) holds the final record to it; and
// no live process may stay in Lock, or anywhere else, longer than a generous bound.
// Run it alone with `ctest -L soak`; TUCMANAGER_SOAK_SECONDS sets its length.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "soak/ledger.h"
#include "support/child_process.h"
#include "support/test_dirs.h"

namespace {

using soak::AckRecord;
using soak::DrawRecord;
using soak::MakeAck;
using soak::MakeDraw;
using tuc_test::SpawnChild;
using tuc_test::WaitChildFor;

constexpr int kDrawers = 8;
constexpr int kWriters = 3;
constexpr int kCenter = 2000000000;
// Liveness, not speed: a process that stays in one step this long is blocked.
constexpr std::int64_t kBoundNs = 10LL * 1000 * 1000 * 1000;
constexpr int kBoundMs = static_cast<int>(kBoundNs / 1000000);

// ---- The board: what the driver sees of each child while it runs --------------------------

enum Phase : std::uint32_t {
    kStarting,   // spawned; init (or the account object) not done yet
    kOutside,    // between draws, or between writes
    kWaiting,    // inside Lock
    kHolding,    // between Lock and Unlock: reading, journalling, drawing
    kUnlocking,  // inside Unlock
    kWriting,    // inside a settings setter
    kEnding,     // inside fini
    kDone,
    kPhases
};

const char* PhaseName(std::uint32_t phase) {
    static const char* const names[] = {"starting",  "outside", "in Lock", "holding",
                                        "in Unlock", "writing", "in fini", "done"};
    return phase < kPhases ? names[phase] : "?";
}

struct Slot {
    std::atomic<std::uint32_t> phase;
    std::atomic<std::int64_t> since;  // monotonic ns at which the phase began
};

struct Board {
    std::atomic<std::uint32_t> stop;
    std::atomic<std::uint64_t> halfApplied;  // holds that found the remaining value stale
    std::atomic<std::uint64_t> progress;     // draws (or writes) done, by every child
    Slot slots[kDrawers > kWriters ? kDrawers : kWriters];
};

std::int64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SetPhase(Slot& slot, Phase phase) {
    slot.since.store(NowNs(), std::memory_order_relaxed);
    slot.phase.store(phase, std::memory_order_release);
}

Board* MapBoard(const std::string& path, bool create) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (fd < 0) return nullptr;
    if (create && ftruncate(fd, sizeof(Board)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return base == MAP_FAILED ? nullptr : static_cast<Board*>(base);
}

void SleepUs(long us) {
    struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool Append(int fd, const void* record, std::size_t size) {
    return write(fd, record, size) == static_cast<ssize_t>(size);
}

int SoakSeconds() {
    const char* setting = std::getenv("TUCMANAGER_SOAK_SECONDS");
    const int seconds = setting && *setting ? std::atoi(setting) : 60;
    return seconds > 0 ? seconds : 60;
}

// ---- Children --------------------------------------------------------------------------------

// soak_drawer ROOT SLOT DRAWER COST DRAWS: draws under the lock, journalling each draw before it
// and acknowledging it after Unlock. Exit codes: 0 done, 2 init failed, 3 a member failed,
// 4 the record moved while the lock was held, 5 a journal write failed, 6 Lock took longer
// than the bound.
TUC_CHILD(soak_drawer) {
    const std::string root = args.at(0);
    const int slotIndex = std::stoi(args.at(1));
    const std::uint32_t drawer = static_cast<std::uint32_t>(std::stoul(args.at(2)));
    const std::int32_t cost = std::stoi(args.at(3));
    const std::uint32_t draws = static_cast<std::uint32_t>(std::stoul(args.at(4)));
    Board* board = MapBoard(root + "/board", false);
    if (!board) return 2;
    Slot& me = board->slots[slotIndex];
    const int journal = open((root + "/draws").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int acks = open((root + "/acks").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (journal < 0 || acks < 0) return 5;
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return 2;
    std::minstd_rand rng(drawer * 2654435761u + 1);
    for (std::uint32_t seq = 0; seq < draws && !board->stop.load(); ++seq) {
        SetPhase(me, kWaiting);
        const std::int64_t asked = NowNs();
        store.Lock();
        if (NowNs() - asked > kBoundNs) return 6;
        SetPhase(me, kHolding);
        int total = 0, start = 0, last = 0, remain = 0;
        if (store.GetCostValue(total, start, last) != TUCRET_OK ||
            store.GetRemainValue(remain) != TUCRET_OK)
            return 3;
        // A holder killed between the two sums leaves the remaining value one draw behind;
        // the next draw recomputes it.
        if (remain != kCenter - total) board->halfApplied.fetch_add(1);
        const DrawRecord record = MakeDraw(drawer, seq, total, cost);
        if (!Append(journal, &record, sizeof record)) return 5;
        // Now and then a host that does some work while it holds the lock, before its draw or
        // after it, so that kills land on both sides of DecreaseValue.
        const unsigned work = rng() % 96;
        if (work == 0) SleepUs(500 + static_cast<long>(rng() % 1500));
        if (store.DecreaseValue(cost) != TUCRET_OK) return 3;
        if (work == 1) SleepUs(500 + static_cast<long>(rng() % 1500));
        int after = 0, remainAfter = 0;
        if (store.GetCostValue(after, start, last) != TUCRET_OK ||
            store.GetRemainValue(remainAfter) != TUCRET_OK)
            return 3;
        if (after != total + cost || remainAfter != kCenter - after) return 4;
        SetPhase(me, kUnlocking);
        store.Unlock();
        SetPhase(me, kOutside);
        board->progress.fetch_add(1);
        const AckRecord ack = MakeAck(drawer, seq);
        if (!Append(acks, &ack, sizeof ack)) return 5;
        SleepUs(100 + static_cast<long>(rng() % 200));
    }
    SetPhase(me, kEnding);
    store.fini();
    SetPhase(me, kDone);
    return 0;
}

// soak_probe: one more process that must get the lock at once after the soak.
TUC_CHILD(soak_probe) {
    (void)args;
    CTucManagerEx store;
    if (store.init() != TUCRET_OK) return 2;
    store.Lock();
    store.Unlock();
    store.fini();
    return 0;
}

// Settings values: fixed width, so that a cut value never passes for a whole one.
std::string SettingValue(char kind, std::uint32_t writer, std::uint32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%c%04" PRIu32 "-%08" PRIu32, kind, writer % 10000,
                  n % 100000000);
    return text;
}

bool IsSettingValue(const std::string& value, char kind) {
    if (value.size() != 14 || value[0] != kind || value[5] != '-') return false;
    for (std::size_t k = 1; k < value.size(); ++k) {
        if (k != 5 && (value[k] < '0' || value[k] > '9')) return false;
    }
    return true;
}

// soak_writer ROOT SLOT WRITER: sets the account id, the area code and the critical value in
// turn until told to stop. Exit codes: 0 stopped, 3 a setter failed.
TUC_CHILD(soak_writer) {
    const std::string root = args.at(0);
    const int slotIndex = std::stoi(args.at(1));
    const std::uint32_t writer = static_cast<std::uint32_t>(std::stoul(args.at(2)));
    Board* board = MapBoard(root + "/board", false);
    if (!board) return 2;
    Slot& me = board->slots[slotIndex];
    CTucAccount account;
    for (std::uint32_t n = 0; !board->stop.load(); ++n) {
        SetPhase(me, kWriting);
        int ok = 0;
        switch (n % 3) {
            case 0:
                ok = account.SetAccount(SettingValue('I', writer, n).c_str());
                break;
            case 1:
                ok = account.SetAreaCode(SettingValue('A', writer, n).c_str());
                break;
            default:
                ok = account.SetCriticalValue(static_cast<int>(n % 1000000));
                break;
        }
        SetPhase(me, kOutside);
        if (!ok) return 3;
        board->progress.fetch_add(1);
    }
    SetPhase(me, kDone);
    return 0;
}

// ---- The driver ------------------------------------------------------------------------------

class CrashSoak : public tuc_test::IsolatedDirs {
protected:
    struct Child {
        pid_t pid = -1;
        std::uint32_t id = 0;
    };

    void SetUp() override {
        IsolatedDirs::SetUp();
        board_ = MapBoard(root_ + "/board", true);
        ASSERT_NE(nullptr, board_);
        rng_ = std::minstd_rand(static_cast<std::uint32_t>(getpid()));
    }

    void TearDown() override {
        for (Child& child : children_) {
            if (child.pid > 0) tuc_test::KillChild(child.pid);
        }
        if (board_) munmap(board_, sizeof(Board));
        IsolatedDirs::TearDown();
    }

    // Fails the test when a live child has been in one step (other than between steps) for
    // longer than the bound, or when no child at all has got anything done for that long:
    // children killed while they wait would otherwise hide a lock that nobody can take.
    void CheckLiveness(const char* what) {
        const std::int64_t now = NowNs();
        const std::uint64_t progress = board_->progress.load();
        if (progress != lastProgress_ || lastProgressNs_ == 0) {
            lastProgress_ = progress;
            lastProgressNs_ = now;
        } else if (now - lastProgressNs_ > kBoundNs) {
            ADD_FAILURE() << "no " << what << " got anything done for "
                          << (now - lastProgressNs_) / 1000000 << " ms";
            blocked_ = true;
        }
        for (std::size_t k = 0; k < children_.size(); ++k) {
            if (children_[k].pid <= 0) continue;
            const std::uint32_t phase = board_->slots[k].phase.load(std::memory_order_acquire);
            const std::int64_t since = board_->slots[k].since.load(std::memory_order_relaxed);
            if (phase == kOutside || phase == kDone) continue;
            if (now - since > kBoundNs) {
                ADD_FAILURE() << what << " " << children_[k].id << " has been " << PhaseName(phase)
                              << " for " << (now - since) / 1000000 << " ms";
                blocked_ = true;
            }
        }
    }

    // Picks a live child, preferring one in `wanted` (any phase when none is given).
    int PickChild(std::initializer_list<Phase> wanted) {
        std::vector<int> matching;
        for (std::size_t k = 0; k < children_.size(); ++k) {
            if (children_[k].pid <= 0) continue;
            const std::uint32_t phase = board_->slots[k].phase.load();
            bool match = wanted.size() == 0;
            for (Phase p : wanted) match = match || phase == p;
            if (match) matching.push_back(static_cast<int>(k));
        }
        if (matching.empty()) return -1;
        return matching[rng_() % matching.size()];
    }

    // Kills the child in slot `k`; returns the phase it was seen in just before.
    std::uint32_t Kill(int k) {
        const std::uint32_t phase = board_->slots[k].phase.load();
        tuc_test::KillChild(children_[k].pid);
        children_[k].pid = -1;
        return phase;
    }

    // Reaps children that ended by themselves; false if one failed.
    template <typename OnExit>
    bool ReapEnded(OnExit onExit) {
        for (std::size_t k = 0; k < children_.size(); ++k) {
            if (children_[k].pid <= 0) continue;
            int code = 0;
            if (!tuc_test::PollChild(children_[k].pid, &code)) continue;
            children_[k].pid = -1;
            if (code != 0) {
                ADD_FAILURE() << "child " << children_[k].id << " exited with " << code;
                return false;
            }
            onExit(static_cast<int>(k));
        }
        return true;
    }

    // Tells every child to stop and waits for them all, within one bound for the lot. Each
    // child that ended by itself is handed to `onEnded`; one that did not, or failed, fails the
    // test. After a blocked child nobody waits: they are killed at once.
    template <typename OnEnded>
    void StopAll(const char* what, OnEnded onEnded) {
        board_->stop.store(1);
        const std::int64_t deadline = NowNs() + kBoundNs;
        for (Child& child : children_) {
            if (child.pid <= 0) continue;
            const std::int64_t left = blocked_ ? 0 : (deadline - NowNs()) / 1000000;
            const int code = WaitChildFor(child.pid, left > 0 ? static_cast<int>(left) : 0);
            if (code < 0) {
                tuc_test::KillChild(child.pid);
                if (!blocked_) ADD_FAILURE() << what << " " << child.id << " did not end";
            } else if (code != 0) {
                ADD_FAILURE() << what << " " << child.id << " exited with " << code;
            } else {
                onEnded(child.id);
            }
            child.pid = -1;
        }
    }

    Board* board_ = nullptr;
    std::vector<Child> children_;
    std::minstd_rand rng_;
    bool blocked_ = false;
    std::uint64_t lastProgress_ = 0;
    std::int64_t lastProgressNs_ = 0;
};

TEST_F(CrashSoak, DrawersKilledAtRandomLoseNoAcknowledgedDrawAndBlockNobody) {
    const std::int64_t duration = static_cast<std::int64_t>(SoakSeconds()) * 1000000000LL;
    ASSERT_TRUE(tuc_test::WriteFileBytes(root_ + "/draws", {}));
    ASSERT_TRUE(tuc_test::WriteFileBytes(root_ + "/acks", {}));
    {
        // One grant, and a period opened by a draw of 0, so that every later draw finds the
        // record counting and its total readable.
        CTucManagerEx host;
        ASSERT_EQ(TUCRET_OK, host.init());
        host.Lock();
        ASSERT_EQ(TUCRET_OK, host.SetCenterValue(kCenter, 1));
        ASSERT_EQ(TUCRET_OK, host.DecreaseValue(0));
        host.Unlock();
        host.fini();  // no view kept: at times nobody holds one, and the mapping is made anew
    }

    std::uint32_t nextId = 1;
    std::set<std::uint32_t> killed, ended;
    std::map<std::uint32_t, std::int32_t> costOf;
    std::uint64_t killsIn[kPhases] = {};
    children_.resize(kDrawers);
    auto spawn = [&](int k) {
        const std::uint32_t id = nextId++;
        const std::int32_t cost = 1 + static_cast<std::int32_t>(id % 7);
        const std::uint32_t draws = 200 + rng_() % 3000;
        costOf[id] = cost;
        SetPhase(board_->slots[k], kStarting);
        children_[k].id = id;
        children_[k].pid = SpawnChild("soak_drawer", {root_, std::to_string(k), std::to_string(id),
                                                      std::to_string(cost), std::to_string(draws)});
        ASSERT_GT(children_[k].pid, 0);
    };
    for (int k = 0; k < kDrawers; ++k) spawn(k);

    const std::int64_t end = NowNs() + duration;
    while (NowNs() < end && !blocked_ && !HasFailure()) {
        SleepUs(5000 + static_cast<long>(rng_() % 30000));
        if (!ReapEnded([&](int k) {
                ended.insert(children_[k].id);
                spawn(k);
            }))
            break;
        CheckLiveness("drawer");
        const unsigned roll = rng_() % 100;
        int k;
        if (roll < 30) {
            k = PickChild({});
        } else if (roll < 65) {
            k = PickChild({kHolding});
        } else if (roll < 85) {
            k = PickChild({kWaiting});
        } else {
            k = PickChild({kUnlocking, kStarting, kEnding});
        }
        if (k < 0) continue;
        const std::uint32_t id = children_[k].id;
        ++killsIn[Kill(k)];
        killed.insert(id);
        spawn(k);
    }

    // Stop: every live drawer must finish its draw and end within the bound.
    StopAll("drawer", [&](std::uint32_t id) { ended.insert(id); });
    ASSERT_FALSE(HasFailure());
    const pid_t probe = SpawnChild("soak_probe");
    ASSERT_GT(probe, 0);
    const int probeCode = WaitChildFor(probe, kBoundMs);
    if (probeCode < 0) tuc_test::KillChild(probe);
    ASSERT_EQ(0, probeCode) << "a last process could not take the lock";
    ASSERT_FALSE(HasFailure());

    CTucManagerEx host;
    ASSERT_EQ(TUCRET_OK, host.init());
    host.Lock();
    int finalTotal = 0, start = 0, last = 0, finalRemain = 0;
    ASSERT_EQ(TUCRET_OK, host.GetCostValue(finalTotal, start, last));
    ASSERT_EQ(TUCRET_OK, host.GetRemainValue(finalRemain));
    host.Unlock();
    host.fini();

    // ---- The ledger, against the record as a fresh process finds it ----
    soak::Run run;
    ASSERT_TRUE(soak::ReadRecords(root_ + "/draws", &run.journal)) << "a torn journal record";
    ASSERT_TRUE(soak::ReadRecords(root_ + "/acks", &run.acks)) << "a torn acknowledgement";
    ASSERT_FALSE(run.journal.empty());
    const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(StorePath());
    ASSERT_EQ(tuc::kStoreSize, bytes.size());
    std::memcpy(&run.record, bytes.data(), sizeof run.record);
    EXPECT_EQ(finalTotal, run.record.nTotalCost);
    EXPECT_EQ(finalRemain, run.record.nRemainValue);
    run.costOf = costOf;
    run.killed = killed;
    run.ended = ended;
    run.center = kCenter;
    const soak::Verdict verdict = soak::CheckLedger(run);
    for (const std::string& fault : verdict.faults) ADD_FAILURE() << fault;

    std::uint64_t kills = 0;
    for (std::uint64_t k : killsIn) kills += k;
    std::printf(
        "soak: %zu draws journalled by %zu drawers, total %d; %zu drawers ended by "
        "themselves (%" PRIu64 " draws, all counted); %zu killed: %" PRIu64 " holding, %" PRIu64
        " in Lock, %" PRIu64 " in Unlock, %" PRIu64 " starting, %" PRIu64 " in fini, %" PRIu64
        " outside; killed draws: %zu never reached the total, %" PRIu64
        " reached it unacknowledged; %" PRIu64 " holds found the remaining value stale\n",
        run.journal.size(), verdict.drawers, finalTotal, ended.size(), verdict.survivorDraws,
        killed.size(), killsIn[kHolding], killsIn[kWaiting], killsIn[kUnlocking],
        killsIn[kStarting], killsIn[kEnding], killsIn[kOutside], verdict.missing,
        verdict.countedUnacknowledged, static_cast<std::uint64_t>(board_->halfApplied.load()));
    EXPECT_GT(killsIn[kHolding], 0u) << "no drawer was killed while it held the lock";
    EXPECT_GT(killsIn[kWaiting], 0u) << "no drawer was killed inside Lock";
    EXPECT_LE(board_->halfApplied.load(), kills);
    RecordProperty("draws", static_cast<int>(run.journal.size()));
    RecordProperty("kills", static_cast<int>(kills));
}

// The settings file as it must always read: every line one of the entries the writers make,
// each key once, and all three there (the driver wrote them first).
void ExpectWholeSettings(const std::string& path, const std::string& context) {
    const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty()) << context << ": the settings file is empty or missing";
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_EQ('\n', text.back()) << context << ": the last line is cut: " << text;
    std::map<std::string, int> seen;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line == "[ACCOUNT]" || line == "[SYSTEM]") {
            ++seen[line];
            continue;
        }
        const std::size_t eq = line.find('=');
        ASSERT_NE(std::string::npos, eq) << context << ": " << text;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        ++seen[key];
        if (key == "id") {
            EXPECT_TRUE(IsSettingValue(value, 'I')) << context << ": " << text;
        } else if (key == "areacode") {
            EXPECT_TRUE(IsSettingValue(value, 'A')) << context << ": " << text;
        } else if (key == "CValue") {
            EXPECT_EQ(9u, value.size()) << context << ": " << text;
        } else {
            ADD_FAILURE() << context << ": an entry nobody writes: " << text;
        }
    }
    for (const char* key : {"[ACCOUNT]", "[SYSTEM]", "id", "areacode", "CValue"})
        EXPECT_EQ(1, seen[key]) << context << ": " << key << " in " << text;
}

TEST_F(CrashSoak, SettingsWritersKilledAtRandomNeverLeaveATornFile) {
    const int seconds = SoakSeconds() / 4 > 5 ? SoakSeconds() / 4 : 5;
    const std::int64_t duration = static_cast<std::int64_t>(seconds) * 1000000000LL;
    const std::string path = SettingsPath();
    {
        CTucAccount account;
        ASSERT_NE(0, account.SetAccount(SettingValue('I', 0, 0).c_str()));
        ASSERT_NE(0, account.SetAreaCode(SettingValue('A', 0, 0).c_str()));
        ASSERT_NE(0, account.SetCriticalValue(100));
    }
    ExpectWholeSettings(path, "before the writers");

    std::uint32_t nextId = 1;
    std::uint64_t kills = 0, ends = 0;
    children_.resize(kWriters);
    auto spawn = [&](int k) {
        SetPhase(board_->slots[k], kStarting);
        children_[k].id = nextId++;
        children_[k].pid =
            SpawnChild("soak_writer", {root_, std::to_string(k), std::to_string(children_[k].id)});
        ASSERT_GT(children_[k].pid, 0);
    };
    for (int k = 0; k < kWriters; ++k) spawn(k);
    const std::int64_t end = NowNs() + duration;
    while (NowNs() < end && !blocked_ && !HasFailure()) {
        SleepUs(1000 + static_cast<long>(rng_() % 15000));
        if (!ReapEnded([&](int k) {
                ++ends;
                spawn(k);
            }))
            break;
        CheckLiveness("writer");
        const int k = rng_() % 4 == 0 ? PickChild({}) : PickChild({kWriting});
        if (k < 0) continue;
        Kill(k);
        ++kills;
        ExpectWholeSettings(path, "after a writer was killed");
        spawn(k);
    }
    StopAll("writer", [&](std::uint32_t) { ++ends; });
    ASSERT_FALSE(HasFailure());
    ExpectWholeSettings(path, "at the end");

    // What killed writers leave: every writer removes the temporaries of dead ones before it
    // makes its own, so at most the last killed writer's is left, when nobody wrote after it.
    std::size_t leftovers = 0;
    if (DIR* dir = opendir(hostDir_.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(".tuclient.ini.", 0) == 0 && name != ".tuclient.ini.lock") ++leftovers;
        }
        closedir(dir);
    }
    EXPECT_LE(leftovers, 1u);
    std::printf("soak: %" PRIu64
                " settings writers killed, the file read whole after each; %zu "
                "temporary files left by killed writers\n",
                kills, leftovers);
    EXPECT_GT(kills, 0u);
    // Writers end only when told to: each of the last ones did, and none before.
    EXPECT_EQ(static_cast<std::uint64_t>(kWriters), ends);
}

}  // namespace
