// counter.cpp - opening the counter for a command, and the library's paths as texts.
#include "counter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cli.h"

namespace tucctl {

namespace {

// Room for any path the system can name; the library's own are shorter.
using PathBuffer = char[PATH_MAX];

template <class Object>
std::string PathOf(const Object& object, int (Object::*query)(char*, int) const) {
    PathBuffer path = {0};
    return (object.*query)(path, sizeof path) > 0 ? std::string(path) : std::string();
}

long long g_lockTimeoutMs = -1;
bool g_saidWaiting = false;  // once per command, also for draw --repeat's many holds

// A wait shorter than this is not worth a word.
constexpr int kQuietWaitMs = 1000;

}  // namespace

void SetLockTimeout(long long milliseconds) {
    g_lockTimeoutMs = milliseconds;
}

Hold::Hold(CTucManagerEx& counter) : counter_(counter) {
    const bool bounded = g_lockTimeoutMs >= 0;
    const long long first =
        bounded && g_lockTimeoutMs < kQuietWaitMs ? g_lockTimeoutMs : kQuietWaitMs;
    if (counter_.TryLock(static_cast<int>(first)) == 1) return;
    if (!bounded) {
        if (!g_saidWaiting) {
            std::fputs(
                "tucctl: waiting for the lock: another process holds it (--timeout "
                "SECONDS bounds the wait)\n",
                stderr);
            g_saidWaiting = true;
        }
        counter_.Lock();
        return;
    }
    if (first < g_lockTimeoutMs) {
        if (!g_saidWaiting) {
            std::fprintf(stderr,
                         "tucctl: waiting for the lock: another process holds it; giving "
                         "up after %lld seconds\n",
                         g_lockTimeoutMs / 1000);
            g_saidWaiting = true;
        }
        // The bound is at most a day, well within TryLock's int of milliseconds.
        if (counter_.TryLock(static_cast<int>(g_lockTimeoutMs - first)) == 1) return;
    }
    failed_ = Fail(kExitLockTimeout, "gave up waiting for the lock after --timeout " +
                                         std::to_string(g_lockTimeoutMs / 1000) +
                                         ": another process holds it");
}

int Counter::Open() {
    const TUCRET_TYPE opened = counter_.init();
    if (opened == TUCRET_OK) return kExitOk;
    const Subject storeFile = StoreSubject(counter_);
    const std::string store = "the store file " + Shown(storeFile.file);
    const char* objects = std::getenv("TUCMANAGER_OBJECT_DIR");
    const bool objectsSet = objects && *objects;
    switch (opened) {
        case TUCRET_OPEN_FILE:
            return FailOutcome(opened, "cannot open " + store + " (TUCMANAGER_SYSTEM_DIR)",
                               storeFile);
        case TUCRET_MAP_VIEW:
            // The file and the mapping are there; it is the view of the record that failed.
            return FailOutcome(opened, "cannot map the record of " + store, storeFile);
        default: {  // the mapping or the mutex
            Subject objectDir = storeFile;
            if (objectsSet) objectDir = {Place::kObjects, std::string(), objects, std::string()};
            return FailOutcome(opened,
                               std::string("cannot open the named objects in ") +
                                   (objectsSet ? objects + std::string(" (TUCMANAGER_OBJECT_DIR)")
                                               : "the system directory (TUCMANAGER_SYSTEM_DIR)"),
                               objectDir);
        }
    }
}

Subject StoreSubject(const CTucManagerEx& counter) {
    Subject subject;
    subject.place = Place::kStore;
    subject.file = StorePath(counter);
    // Where the library cannot work the path out, its directory is still the setting.
    const char* setting = std::getenv("TUCMANAGER_SYSTEM_DIR");
    if (subject.file.empty() && setting) subject.dir = setting;
    return subject;
}

std::string StorePath(const CTucManagerEx& counter) {
    return PathOf(counter, &CTucManagerEx::GetStorePath);
}

std::string BackupPath(const CTucManagerEx& counter) {
    return PathOf(counter, &CTucManagerEx::GetBackupPath);
}

std::string SettingsPath(const CTucAccount& settings) {
    return PathOf(settings, &CTucAccount::GetSettingsPath);
}

std::string Shown(const std::string& path) {
    return path.empty() ? "<path unknown>" : path;
}

}  // namespace tucctl
