// store_seam_test.cpp - the contract of the store's seam in platform.h (StoreMap, the store's
// lock, StoreShare, StoreRelease, StoreReleaseAfterLock), as one table of scenarios run against
// the seam itself on every platform.
//
// A row is a list of steps on up to two objects of the process, each a lock handle and a view
// as a CTucManagerEx holds them; each step is a call made by the test's thread or by a second
// thread, and what must hold after it. Every row runs as a test of its own, in a store and an
// object directory of its own.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "common/last_error.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/host.h"
#include "support/last_error.h"
#include "support/test_dirs.h"

namespace {

namespace platform = tuc::platform;

constexpr std::size_t kRecordSize = 148;  // what every view must hold whole
constexpr std::size_t kStoreSize = 1172;  // a new store file's length
constexpr char kLockName[] = "TucSeamLock";
constexpr char kStoreName[] = "TucSeamStore";
constexpr char kStoreFile[] = "seam.dat";
constexpr int kObjects = 2;

enum Who { kMain, kOther };  // the test's thread, or a second thread of the test's

enum Call {
    kOpen,      // the object's lock opened: a handle
    kMap,       // the store mapped under the object's lock; the view holds the record
    kCopy,      // the object copied: its view and its lock shared (StoreShare, StoreLockShare)
    kLock,      // StoreLock, which waits without limit
    kTry,       // StoreTryLock within `ms`
    kStartTry,  // the same, left waiting while the next steps run; kAwait has its result
    kAwait,     // the started try's result
    kUnlock,    // StoreUnlock
    kClose,     // StoreLockClose: whether the caller is done with the handle
    kReady,     // StoreLockReady: a handle to lock through; a refusal says why
    kRelease,   // StoreRelease of the object's view
    kReleaseAfterLock,  // StoreReleaseAfterLock of the object's lock and view, as a fini does
    kWrite,             // a byte of the record changed through the object's view
    kViewed,            // the view is mapped and holds the record as last written (fails: gone)
    kFileHolds,         // the store file has its whole length and the record as last written
    kFree,              // a thread of its own gets the lock at once, through a handle of its own
};

const char* const kCallNames[] = {"Open",  "Map",      "Copy",      "Lock",
                                  "Try",   "StartTry", "Await",     "Unlock",
                                  "Close", "Ready",    "Release",   "ReleaseAfterLock",
                                  "Write", "Viewed",   "FileHolds", "Free"};
static_assert(sizeof kCallNames / sizeof *kCallNames == kFree + 1, "a name for every call");

constexpr bool kHolds = true;
constexpr bool kFails = false;

struct Step {
    Who who;
    Call call;
    int object = 0;     // which of the row's objects
    bool holds = true;  // the call's result, or what it checks (kStartTry: none, see kAwait)
    int ms = 0;         // kTry, kStartTry: the limit
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// clang-format off
const Scenario kScenarios[] = {
    // The view holds the record whole, as a new store holds it; a write through it reaches the
    // file with no further call; another object of the process joins the live mapping and sees
    // what the first wrote, and each view lives until its own release.
    {"MapAndViewTheRecordWhole",
     {{kMain, kOpen}, {kMain, kMap}, {kMain, kFileHolds}, {kMain, kWrite}, {kMain, kFileHolds},
      {kMain, kOpen, 1}, {kMain, kMap, 1}, {kMain, kWrite, 1}, {kMain, kViewed, 0},
      {kMain, kRelease, 0}, {kMain, kViewed, 0, kFails}, {kMain, kViewed, 1},
      {kMain, kRelease, 1}, {kMain, kViewed, 1, kFails}, {kMain, kClose, 0}, {kMain, kClose, 1}}},

    // A copy shares the handle: the first close leaves it to the copy, with the levels another
    // thread took through it; the copy still locks through it, and its close is the last,
    // giving up its own levels.
    {"ACopySharesTheLock",
     {{kMain, kOpen}, {kMain, kMap}, {kMain, kCopy}, {kOther, kLock},
      {kMain, kClose}, {kMain, kFree, 0, kFails}, {kOther, kUnlock}, {kMain, kFree},
      {kMain, kLock}, {kMain, kLock}, {kMain, kFree, 0, kFails},
      {kMain, kClose}, {kMain, kFree},
      {kMain, kRelease}, {kMain, kViewed}, {kMain, kRelease}, {kMain, kViewed, 0, kFails}}},

    // A copy shares the view: the release of one copy leaves the other's view mapped and
    // written through to the file; the last release unmaps it.
    {"ReleaseOfOneCopyKeepsTheOthersView",
     {{kMain, kOpen}, {kMain, kMap}, {kMain, kCopy}, {kMain, kRelease}, {kMain, kViewed},
      {kMain, kWrite}, {kMain, kFileHolds}, {kOther, kViewed},
      {kMain, kRelease}, {kMain, kViewed, 0, kFails}, {kMain, kClose}, {kMain, kClose}}},

    // The holder locks again, by Lock and by TryLock, and needs as many unlocks; another thread
    // gets nothing through the same handle meanwhile.
    {"LockIsRecursiveForItsThreadOnly",
     {{kMain, kOpen}, {kMain, kLock}, {kMain, kLock}, {kMain, kTry, 0, kHolds, 0},
      {kOther, kTry, 0, kFails, 0}, {kMain, kFree, 0, kFails},
      {kMain, kUnlock}, {kMain, kUnlock}, {kMain, kFree, 0, kFails},
      {kMain, kUnlock}, {kMain, kFree}, {kMain, kClose}}},

    // Another thread's try gives up after its limit while the lock is held, and obtains the
    // lock when the holder lets go within it; it then holds the lock itself.
    {"AnotherThreadsTryFailsWhileHeldAndSucceedsAfter",
     {{kMain, kOpen}, {kMain, kLock}, {kOther, kTry, 0, kFails, 200},
      {kOther, kStartTry, 0, kHolds, 20000}, {kMain, kUnlock}, {kOther, kAwait},
      {kMain, kTry, 0, kFails, 0}, {kMain, kFree, 0, kFails},
      {kOther, kUnlock}, {kMain, kFree}, {kMain, kClose}}},

    // A close while another thread holds through the handle leaves the handle to it: the holder
    // still locks through it and draws on the view that StoreReleaseAfterLock kept for it; its
    // last unlock lets the lock, the handle and the view go.
    {"CloseWhileAnotherThreadHoldsLeavesTheHandleToIt",
     {{kMain, kOpen}, {kMain, kMap}, {kOther, kLock}, {kOther, kLock},
      {kMain, kClose, 0, kFails}, {kMain, kReleaseAfterLock},
      {kOther, kTry, 0, kHolds, 0}, {kOther, kUnlock},
      {kOther, kViewed}, {kOther, kWrite}, {kMain, kFileHolds}, {kMain, kFree, 0, kFails},
      {kOther, kUnlock}, {kMain, kViewed}, {kMain, kFree, 0, kFails},
      {kOther, kUnlock}, {kMain, kViewed, 0, kFails}, {kMain, kFree}}},

    // StoreLockReady gives an object without a handle one; it refuses a left handle, saying
    // why, while the thread it was left to holds through it, and takes nothing from that
    // thread; once the holder lets go it opens a new handle; a handle in use it keeps.
    {"ReadyRenewsALeftHandleOnceItsHolderLetsGo",
     {{kMain, kReady}, {kOther, kLock}, {kMain, kClose, 0, kFails},
      {kMain, kReady, 0, kFails}, {kMain, kFree, 0, kFails},
      {kOther, kUnlock}, {kMain, kFree}, {kMain, kReady},
      {kMain, kLock}, {kOther, kTry, 0, kFails, 0}, {kMain, kFree, 0, kFails},
      {kMain, kReady}, {kMain, kUnlock}, {kMain, kFree}, {kMain, kClose}}},

    // An unlock by a thread that holds nothing releases nothing: not by a thread that never
    // locked, nor by one that did and let go, while another thread holds the lock; nor, when
    // it is free, so that the next lock would not exclude.
    {"AnUnlockByAThreadThatHoldsNothingReleasesNothing",
     {{kMain, kOpen}, {kMain, kLock}, {kOther, kUnlock}, {kMain, kFree, 0, kFails},
      {kMain, kUnlock}, {kOther, kLock}, {kOther, kUnlock}, {kMain, kLock},
      {kOther, kUnlock}, {kOther, kUnlock}, {kMain, kFree, 0, kFails},
      {kOther, kTry, 0, kFails, 0},
      {kMain, kUnlock}, {kMain, kFree}, {kOther, kUnlock},
      {kMain, kLock}, {kMain, kFree, 0, kFails}, {kMain, kUnlock}, {kMain, kFree},
      {kMain, kClose}}},

    // The holder's unlock through a handle it took no level through releases nothing.
    {"AnUnlockThroughAHandleTheThreadTookNothingThroughReleasesNothing",
     {{kMain, kOpen, 0}, {kMain, kOpen, 1}, {kMain, kLock, 0}, {kMain, kUnlock, 1},
      {kMain, kFree, 0, kFails}, {kMain, kUnlock, 0}, {kMain, kFree},
      {kMain, kClose, 0}, {kMain, kClose, 1}}},

    // The last close of a handle gives up the levels its thread took through it, and none of
    // those taken through another handle.
    {"CloseGivesUpOnlyTheLevelsTakenThroughItsHandle",
     {{kMain, kOpen, 0}, {kMain, kOpen, 1}, {kMain, kLock, 0}, {kMain, kLock, 1},
      {kMain, kLock, 1}, {kMain, kClose, 1}, {kMain, kFree, 0, kFails},
      {kMain, kUnlock, 0}, {kMain, kFree}, {kMain, kClose, 0}}},

    // StoreReleaseAfterLock of a handle that no other thread was left releases the view at once.
    {"ReleaseAfterLockOfAHandleNotLeftReleasesAtOnce",
     {{kMain, kOpen}, {kMain, kMap}, {kMain, kReleaseAfterLock}, {kMain, kViewed, 0, kFails},
      {kMain, kClose}}},
};
// clang-format on

// What a step found: whether it holds, and what must never be, whatever the row expects.
struct Outcome {
    Outcome(bool holds = true, std::string says = std::string(), bool sound = true)
        : holds(holds), says(std::move(says)), sound(sound) {}
    bool holds;
    std::string says;  // shown with any failure of the step
    bool sound;        // false: a fault in itself (a refusal without a reason, a wrong record)
};

// Whether `view` is still the start of a view of the store file.
bool IsViewOfTheStore(const void* view) {
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION region = {};
    return VirtualQuery(view, &region, sizeof region) == sizeof region &&
           region.AllocationBase == view && region.State == MEM_COMMIT && region.Type == MEM_MAPPED;
#else
    char start[32];
    std::snprintf(start, sizeof start, "%lx-",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(view)));
    const std::string tail = std::string("/") + kStoreFile;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.compare(0, std::strlen(start), start) == 0 && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
#endif
}

// A second thread that makes one step at a time, as the test's thread asks.
class OtherThread {
public:
    OtherThread() : thread_([this] { Serve(); }) {}
    ~OtherThread() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    OtherThread(const OtherThread&) = delete;
    OtherThread& operator=(const OtherThread&) = delete;

    void Start(std::function<Outcome()> job) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        changed_.notify_all();
    }
    Outcome Await() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return done_; });
        return outcome_;
    }
    Outcome Run(std::function<Outcome()> job) {
        Start(std::move(job));
        return Await();
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            changed_.wait(hold, [this] { return quit_ || job_; });
            if (!job_) return;
            std::function<Outcome()> job = std::move(job_);
            job_ = nullptr;
            hold.unlock();
            const Outcome outcome = job();
            hold.lock();
            outcome_ = outcome;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<Outcome()> job_;  // the step to make next
    Outcome outcome_;               // the last step's
    bool done_ = true;
    bool quit_ = false;
    std::thread thread_;  // last: it starts on the members above
};

class StoreSeam : public tuc_test::IsolatedDirs, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        if (HasFatalFailure()) return;
#ifdef _WIN32
        // The real system directory holds the library's own store; this one lies in the test's
        // own tree, and its lock file beside it.
        path_ = root_ + "\\" + kStoreFile;
#else
        path_ = systemDir_ + "/" + kStoreFile;
#endif
        image_ = tuc_test::MarkedBytes(kStoreSize, 7);
        record_.assign(image_.begin(), image_.begin() + kRecordSize);
    }

    // The two calls that name the store's lock.
    static platform::StoreLockHandle OpenLock() {
        return platform::StoreLockOpen(kLockName, platform::kSettingsDirectories);
    }
    static bool ReadyLock(platform::StoreLockHandle* lock) {
        return platform::StoreLockReady(lock, kLockName, platform::kSettingsDirectories);
    }

    // Makes `step` on the calling thread.
    Outcome Make(const Step& step) {
        platform::StoreLockHandle& lock = locks_[step.object];
        void*& view = views_[step.object];
        switch (step.call) {
            case kOpen:
                lock = OpenLock();
                return {lock != nullptr, tuc_test::LastError()};
            case kMap: {
                const platform::StoreShape store = {
                    path_.c_str(), nullptr,     kStoreName, image_.data(),
                    image_.size(), kRecordSize, nullptr,    platform::kSettingsDirectories};
                const platform::StoreResult result = platform::StoreMap(store, lock, &view);
                if (result != platform::StoreResult::kOk)
                    return {false, "StoreMap gave " + std::to_string(static_cast<int>(result)) +
                                       ": " + tuc_test::LastError()};
                return Viewed(view);
            }
            case kCopy:
                return {platform::StoreShare(view) && platform::StoreLockShare(lock)};
            case kLock:
                platform::StoreLock(lock);
                return {};
            case kTry:
            case kStartTry:
                return {platform::StoreTryLock(lock, step.ms)};
            case kUnlock:
                platform::StoreUnlock(lock);
                return {};
            case kClose:
                return {platform::StoreLockClose(lock)};
            case kReady: {
                tuc::ClearLastFailure();
                const bool ready = ReadyLock(&lock);
                const std::string reason = tuc_test::LastError();
                return {ready, reason, ready || !reason.empty()};
            }
            case kRelease:
                platform::StoreRelease(view);
                return {};
            case kReleaseAfterLock:
                platform::StoreReleaseAfterLock(lock, view);
                return {};
            case kWrite: {
                if (!IsViewOfTheStore(view)) return {false, "the view is gone"};
                const std::size_t at = (writes_++ * 37 + 5) % kRecordSize;
                record_[at] = static_cast<std::uint8_t>(record_[at] + 1);
                static_cast<volatile std::uint8_t*>(view)[at] = record_[at];
                return {};
            }
            case kViewed:
                return Viewed(view);
            case kFileHolds: {
                const std::vector<std::uint8_t> file = tuc_test::ReadFileBytes(path_);
                const bool whole = file.size() == kStoreSize &&
                                   std::memcmp(file.data(), record_.data(), kRecordSize) == 0;
                return {whole, "the file has " + std::to_string(file.size()) + " bytes"};
            }
            case kFree:
                return Free();
            case kAwait:
                break;
        }
        return {false, "not a step of its own"};
    }

    Outcome Viewed(const void* view) const {
        if (!view || !IsViewOfTheStore(view)) return {false, "the view is gone"};
        const bool same = std::memcmp(view, record_.data(), kRecordSize) == 0;
        return {true, same ? "" : "the view holds another record", same};
    }

    static Outcome Free() {
        Outcome outcome{false};
        std::thread([&outcome] {
            platform::StoreLockHandle mine = OpenLock();
            if (!mine) {
                outcome = {false, "no lock of its own: " + tuc_test::LastError(), false};
                return;
            }
            outcome.holds = platform::StoreTryLock(mine, 0);
            if (outcome.holds) platform::StoreUnlock(mine);
            if (!platform::StoreLockClose(mine)) {
                outcome = {outcome.holds, "its own handle was not closed", false};
            }
        }).join();
        return outcome;
    }

    std::string path_;                  // the store file
    std::vector<std::uint8_t> image_;   // what a new store file holds
    std::vector<std::uint8_t> record_;  // the record as last written
    std::size_t writes_ = 0;
    platform::StoreLockHandle locks_[kObjects] = {};
    void* views_[kObjects] = {};
};

std::string Describe(std::size_t index, const Step& step) {
    std::string text = "step " + std::to_string(index + 1) + ": " +
                       (step.who == kMain ? "this thread" : "the other thread") + " " +
                       kCallNames[step.call] + "(object " + std::to_string(step.object);
    if (step.call == kTry || step.call == kStartTry) text += ", " + std::to_string(step.ms) + " ms";
    return text + ") must " + (step.holds ? "hold" : "fail");
}

TEST_P(StoreSeam, Scenario) {
    const std::vector<Step>& steps = GetParam().steps;
    OtherThread other;
    for (std::size_t k = 0; k < steps.size() && !HasFailure(); ++k) {
        const Step step = steps[k];
        SCOPED_TRACE(Describe(k, step));
        Outcome outcome;
        if (step.call == kAwait) {
            outcome = other.Await();
        } else if (step.who == kMain) {
            outcome = Make(step);
        } else if (step.call == kStartTry) {
            other.Start([this, step] { return Make(step); });
            tuc_test::SleepMs(100);  // time to be waiting in it; nothing depends on that
            continue;
        } else {
            outcome = other.Run([this, step] { return Make(step); });
        }
        EXPECT_EQ(step.holds, outcome.holds) << outcome.says;
        EXPECT_TRUE(outcome.sound) << outcome.says;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreSeam, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
