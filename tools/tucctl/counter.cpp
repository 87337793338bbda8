// counter.cpp - opening the counter for a command, and the store's paths as texts.
#include "counter.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <signal.h>

#include "cli.h"

namespace tucctl {

namespace {

// Room for any path the system can name; the library's own are shorter.
using PathBuffer = char[PATH_MAX];

std::string PathOf(const CTucManagerEx& counter, int (CTucManagerEx::*query)(char*, int) const) {
    PathBuffer path = {0};
    return (counter.*query)(path, sizeof path) > 0 ? std::string(path) : std::string();
}

using Clock = std::chrono::steady_clock;

long long g_lockTimeoutMs = -1;
Clock::time_point g_firstDeadline;  // of the set-up and the first hold
bool g_firstHold = true;
bool g_saidWaiting = false;  // once per command, also for draw --repeat's many holds
volatile std::sig_atomic_t g_stopSignal = 0;

// A wait shorter than this is not worth a word.
constexpr int kQuietWaitMs = 1000;
// A wait looks at the stop signal this often: a TryLock is not cut short by a signal.
constexpr int kSliceMs = 200;

// The setting through which the library's own wait for its set-up lock gets the bound.
constexpr char kSetupTimeoutSetting[] = TUC_SETTING_SETUP_TIMEOUT_MS;

void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

long long MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

// Milliseconds as the seconds --timeout takes: "5", "1.5", "0.25".
std::string Seconds(long long milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (milliseconds % 1000 == 0) return text;
    char thousandths[8];
    std::snprintf(thousandths, sizeof thousandths, ".%03lld", milliseconds % 1000);
    text += thousandths;
    return text.substr(0, text.find_last_not_of('0') + 1);
}

}  // namespace

void SetLockTimeout(long long milliseconds) {
    g_lockTimeoutMs = milliseconds;
    g_firstDeadline = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    // The library waits for the settings lock by itself, bounded by the same setting.
    if (milliseconds >= 0) setenv(kSetupTimeoutSetting, std::to_string(milliseconds).c_str(), 1);
}

std::string LockBoundRanOut() {
    if (g_lockTimeoutMs < 0 || MillisecondsUntil(g_firstDeadline) > 0) return std::string();
    return "--timeout " + Seconds(g_lockTimeoutMs);
}

void StopOnSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopAsked() {
    return g_stopSignal != 0;
}

Hold::Hold(CTucManagerEx& counter) : counter_(counter) {
    const bool bounded = g_lockTimeoutMs >= 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        g_firstHold ? g_firstDeadline : start + std::chrono::milliseconds(g_lockTimeoutMs);
    g_firstHold = false;
    for (;;) {
        const long long left = bounded ? MillisecondsUntil(deadline) : kSliceMs;
        const long long slice = left < kSliceMs ? left : kSliceMs;
        const Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(slice);
        if (counter_.TryLock(static_cast<int>(slice)) == 1) return;
        // A TryLock that fails before its time (a mutex it cannot wait on) must not spin.
        std::this_thread::sleep_until(sliceEnd);
        if (g_stopSignal) {
            // Said by the command that asked for the stop, if it has anything to say.
            failed_ = 128 + g_stopSignal;
            return;
        }
        if (bounded && MillisecondsUntil(deadline) == 0) break;
        if (!g_saidWaiting && Clock::now() - start >= std::chrono::milliseconds(kQuietWaitMs)) {
            if (bounded)
                std::fprintf(stderr,
                             "tucctl: waiting for the lock: another process holds it; giving "
                             "up after %s seconds\n",
                             Seconds(g_lockTimeoutMs).c_str());
            else
                std::fputs(
                    "tucctl: waiting for the lock: another process holds it (--timeout "
                    "SECONDS bounds the wait)\n",
                    stderr);
            g_saidWaiting = true;
        }
    }
    failed_ = Fail(kExitLockTimeout, "gave up waiting for the lock after --timeout " +
                                         Seconds(g_lockTimeoutMs) + ": another process holds it");
}

int Counter::Open() {
    // The library waits for its set-up lock by itself; --timeout bounds that wait too.
    const bool bounded = g_lockTimeoutMs >= 0;
    if (bounded)
        setenv(kSetupTimeoutSetting, std::to_string(MillisecondsUntil(g_firstDeadline)).c_str(), 1);
    const TUCRET_TYPE opened = counter_.init();
    if (opened == TUCRET_OK) return kExitOk;
    // Refused after the whole bound: the wait for the set-up lock ran it out (the library's
    // reason names the holder).
    if (bounded && opened == TUCRET_CREATE_MAPPING && MillisecondsUntil(g_firstDeadline) == 0)
        return Fail(kExitLockTimeout, "gave up waiting for the store's set-up after --timeout " +
                                          Seconds(g_lockTimeoutMs) +
                                          ": another process holds its lock");
    const Subject storeFile = StoreSubject(counter_);
    const std::string store = "the store file " + Shown(storeFile.file);
    switch (opened) {
        case TUCRET_OPEN_FILE:
            return FailOutcome(opened, "cannot open " + store + " (" TUC_SETTING_SYSTEM_DIR ")",
                               storeFile);
        case TUCRET_MAP_VIEW:
            // The file and the mapping are there; it is the view of the record that failed.
            return FailOutcome(opened, "cannot map the record of " + store, storeFile);
        default:
            // The mapping or the mutex. Which directory failed, and why, is the library's to
            // say (tuc_last_error); the hint looks at the store's directory, which the named
            // objects share unless they were given one of their own.
            return FailOutcome(opened,
                               "cannot open the store's named objects (" TUC_SETTING_OBJECT_DIR
                               ", else " TUC_SETTING_SYSTEM_DIR ")",
                               storeFile);
    }
}

Subject StoreSubject(const CTucManagerEx& counter) {
    Subject subject;
    subject.place = Place::kStore;
    subject.file = StorePath(counter);
    // Where the library cannot work the path out, its directory is still the setting.
    const char* setting = std::getenv(TUC_SETTING_SYSTEM_DIR);
    if (subject.file.empty() && setting) subject.dir = setting;
    return subject;
}

std::string JoinAsTheLibrary(std::string directory, const char* name) {
    if (directory.empty() || directory[0] != '/') return std::string();
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    const std::string path = directory + "/" + name;
    return path.size() < TUC_PATH_MAX_BYTES ? path : std::string();
}

std::string StoreFileFromSettings() {
    const char* setting = std::getenv(TUC_SETTING_SYSTEM_DIR);
    return JoinAsTheLibrary(setting && *setting ? setting : TUCCTL_DEFAULT_SYSTEM_DIR,
                            kStoreFileName);
}

std::string StorePath(const CTucManagerEx& counter) {
    return PathOf(counter, &CTucManagerEx::GetStorePath);
}

std::string BackupPath(const CTucManagerEx& counter) {
    return PathOf(counter, &CTucManagerEx::GetBackupPath);
}

std::string Shown(const std::string& path) {
    return path.empty() ? "<path unknown>" : path;
}

}  // namespace tucctl
