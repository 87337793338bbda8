// counter.cpp - opening the counter for a command, and the library's paths as texts.
#include "counter.h"

#include <climits>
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

}  // namespace

int Counter::Open() {
    const TUCRET_TYPE opened = counter_.init();
    if (opened == TUCRET_OK) return kExitOk;
    const char* objects = std::getenv("TUCMANAGER_OBJECT_DIR");
    const std::string where =
        opened == TUCRET_OPEN_FILE
            ? "the store file " + Shown(StorePath(counter_)) + " (TUCMANAGER_SYSTEM_DIR)"
            : std::string("the named objects in ") +
                  (objects && *objects ? objects + std::string(" (TUCMANAGER_OBJECT_DIR)")
                                       : "the system directory (TUCMANAGER_SYSTEM_DIR)");
    return FailOutcome(opened, "cannot open " + where);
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
