// tucmanager_c.cpp - the C interface: each call forwards to the member of the same meaning.
//
// Divided as the header is: the version, the counter, the parser, the account settings. The
// handles are the classes themselves inside a struct of the C name, so a call costs one
// forwarding and the draw path stays as it is. Refusals of null handles (one guard, Guarded)
// and outputs are recorded under the call's own name, so that tuc_last_error names the call and
// what it lacked.
// A counter opened at given directories keeps its copy of them and hands them to each member
// that finds a path (common/opened_at.h); the lock and the counting calls find none and pay
// nothing for it. An account finds its one path, the settings file's, when it is made.
#include "tucmanager_c.h"

#include <cstring>
#include <memory>
#include <new>

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "common/last_error.h"
#include "common/opened_at.h"
#include "platform/platform.h"
#include "store/parser.h"
#include "tucmanager_version.h"

namespace {

// The directories that a handle was opened at: its own copies of the caller's texts, each null
// where the setting answers.
class GivenDirectories {
public:
    // Copies the three texts; false, keeping none, when there is no memory for them.
    bool Take(const char* system, const char* object, const char* host) {
        return Copy(system, &system_) && Copy(object, &object_) && Copy(host, &host_);
    }
    tuc::platform::Directories Get() const { return {system_.get(), object_.get(), host_.get()}; }

private:
    // `*kept` becomes a copy of `text` (null for null); false when it cannot be had.
    static bool Copy(const char* text, std::unique_ptr<char[]>* kept) {
        if (!text) return true;
        const std::size_t size = std::strlen(text) + 1;
        kept->reset(new (std::nothrow) char[size]);
        if (!*kept) return false;
        std::memcpy(kept->get(), text, size);
        return true;
    }

    std::unique_ptr<char[]> system_;  // TUCMANAGER_SYSTEM_DIR's stand-in, or null
    std::unique_ptr<char[]> object_;  // TUCMANAGER_OBJECT_DIR's stand-in, or null
    std::unique_ptr<char[]> host_;    // TUCMANAGER_HOST_DIR's stand-in, or null
};

}  // namespace

struct tuc_counter {
    explicit tuc_counter(GivenDirectories&& given)
        : directories(std::move(given)), manager(TucOpenedAt::Counter(directories.Get())) {}

    GivenDirectories directories;  // where tuc_counter_open_at put it
    CTucManagerEx manager;         // constructed with the handle, inited by tuc_counter_open_at
};

struct tuc_account {
    explicit tuc_account(const GivenDirectories& given)
        : account(TucOpenedAt::Account(given.Get())) {}

    CTucAccount account;  // its settings path worked out once, at construction
};

namespace {

struct ResultText {
    const char* name;
    const char* text;
};

// Indexed by the TUCRET value, which never changes.
const ResultText kResults[] = {
    {"TUCRET_OK", "done"},
    {"TUCRET_OPEN_FILE", "opening or creating the store file failed"},
    {"TUCRET_CREATE_MAPPING", "creating the shared mapping failed"},
    {"TUCRET_MAP_VIEW", "mapping the record into this process failed"},
    {"TUCRET_COUNTING",
     "a counting period is open, so a grant with a new id is refused; end the period with a "
     "reset first"},
    {"TUCRET_BAD_STATE",
     "the record's counting state is none of the known states; a reset "
     "clears it"},
    {"TUCRET_NO_CENTER", "no grant has been recorded yet; record one first"},
    {"TUCRET_NOT_COUNTING", "no counting period is open"},
    {"TUCRET_BACKUP_FAILED", "the backup copy failed"},
    {"TUCRET_NOT_INITIALISED",
     "the counter is not initialised (no successful init, or after "
     "fini); nothing was read or written"},
    {"TUCRET_CREATE_MUTEX", "the machine-wide mutex could not be made, so nothing may count"},
};
constexpr int kResultCount = static_cast<int>(sizeof kResults / sizeof kResults[0]);
static_assert(kResultCount == TUCRET_CREATE_MUTEX + 1, "one entry per TUCRET value");

constexpr int kRefusedCounting = TUCRET_NOT_INITIALISED;  // a TUCRET call given null
constexpr int kRefusedParse = -1;
constexpr int kSettingsPathBytes = TUC_PATH_MAX_BYTES;  // always enough for GetSettingsPath

// Records the refusal of a null argument and returns `result`.
int Refuse(const char* call, const char* what, int result) {
    tuc::RecordFailureReason(call, nullptr, what);
    return result;
}

// What a handle's absence is recorded as.
inline const char* Missing(const tuc_counter*) {
    return "no counter";
}
inline const char* Missing(const tuc_account*) {
    return "no account";
}

// The one guard of every call on a handle: `use(*handle)` when there is a handle; otherwise
// the refusal `refused`, its reason ("no counter", "no account") recorded under `call`.
template <typename Handle, typename Use>
int Guarded(const char* call, Handle* handle, int refused, Use use) {
    if (handle == nullptr) return Refuse(call, Missing(handle), refused);
    return use(*handle);
}

// The keys that CTucAccount has no member to remove: their section and name in the settings
// file (docs/settings-file.md), as tuc_account.cpp writes them.
struct SettingKey {
    const char* section;
    const char* name;
};
constexpr SettingKey kPasswordKey = {"ACCOUNT", "pwd"};
constexpr SettingKey kCriticalValueKey = {"SYSTEM", "CValue"};

// Removes `key` from the account's settings file, as a null text removes the id.
int RemoveSetting(tuc_account* account, const char* call, const SettingKey& key) {
    return Guarded(call, account, 0, [&](tuc_account& handle) {
        char path[kSettingsPathBytes];
        if (handle.account.GetSettingsPath(path, sizeof path) == 0) {
            return Refuse(call, "no settings path", 0);
        }
        return tuc::platform::ProfileWriteString(key.section, key.name, nullptr, path);
    });
}

// Makes a handle of type `Handle` whose object is constructed at `directories` (which a counter
// then keeps for its later calls); null when there is no memory for it, recorded under `call`.
template <typename Handle>
Handle* MakeHandle(GivenDirectories& directories, const char* call) {
    // The object's constructor already finds paths (the mutex's, the settings file's).
    Handle* made = new (std::nothrow) Handle(std::move(directories));
    if (made == nullptr) Refuse(call, "no memory for the handle", 0);
    return made;
}

// tuc_counter_open_at, its refusals recorded under `call`.
int OpenCounter(const char* call, tuc_counter** counter, const char* system_dir,
                const char* object_dir, const char* host_dir) {
    if (counter == nullptr) return Refuse(call, "no place for the handle", kRefusedCounting);
    *counter = nullptr;
    GivenDirectories directories;
    if (!directories.Take(system_dir, object_dir, host_dir)) {
        return Refuse(call, "no memory for the directories", kRefusedCounting);
    }
    tuc_counter* made = MakeHandle<tuc_counter>(directories, call);
    if (made == nullptr) return kRefusedCounting;
    const int result = TucOpenedAt::Init(made->manager, made->directories.Get());
    if (result != TUCRET_OK) {
        made->manager.fini();  // the mutex that the constructor opened
        delete made;
        return result;
    }
    *counter = made;
    return TUCRET_OK;
}

// tuc_account_open_at, its refusals recorded under `call`.
int OpenAccount(const char* call, tuc_account** account, const char* host_dir) {
    if (account == nullptr) return Refuse(call, "no place for the handle", 0);
    *account = nullptr;
    GivenDirectories directories;
    if (!directories.Take(nullptr, nullptr, host_dir)) {
        return Refuse(call, "no memory for the directories", 0);
    }
    tuc_account* made = MakeHandle<tuc_account>(directories, call);
    if (made == nullptr) return 0;
    char path[kSettingsPathBytes];
    if (made->account.GetSettingsPath(path, sizeof path) == 0) {
        delete made;
        return Refuse(call,
                      "no settings path (the host directory cannot be had, or the path is "
                      "too long)",
                      0);
    }
    *account = made;
    return 1;
}

}  // namespace

extern "C" {

const char* tuc_version(void) {
    return TUCMANAGER_VERSION_STRING;
}

// ---- the counter ----

int tuc_counter_open(tuc_counter** counter) {
    return OpenCounter("tuc_counter_open", counter, nullptr, nullptr, nullptr);
}

int tuc_counter_open_at(tuc_counter** counter, const char* system_dir, const char* object_dir,
                        const char* host_dir) {
    return OpenCounter("tuc_counter_open_at", counter, system_dir, object_dir, host_dir);
}

void tuc_counter_close(tuc_counter* counter) {
    if (counter == nullptr) return;
    counter->manager.fini();
    delete counter;
}

void tuc_counter_lock(tuc_counter* counter) {
    if (counter != nullptr) counter->manager.Lock();
}

void tuc_counter_unlock(tuc_counter* counter) {
    if (counter != nullptr) counter->manager.Unlock();
}

int tuc_counter_try_lock(tuc_counter* counter, int milliseconds) {
    return Guarded("tuc_counter_try_lock", counter, 0,
                   [&](tuc_counter& handle) { return handle.manager.TryLock(milliseconds); });
}

int tuc_counter_grant(tuc_counter* counter, int value, int id) {
    return Guarded("tuc_counter_grant", counter, kRefusedCounting,
                   [&](tuc_counter& handle) { return handle.manager.SetCenterValue(value, id); });
}

int tuc_counter_draw(tuc_counter* counter, int cost) {
    return Guarded("tuc_counter_draw", counter, kRefusedCounting,
                   [&](tuc_counter& handle) { return handle.manager.DecreaseValue(cost); });
}

int tuc_counter_cost(tuc_counter* counter, int* total, int* period_start, int* last_draw) {
    return Guarded("tuc_counter_cost", counter, kRefusedCounting, [&](tuc_counter& handle) {
        if (total == nullptr || period_start == nullptr || last_draw == nullptr) {
            return Refuse("tuc_counter_cost", "a null output", kRefusedCounting);
        }
        return handle.manager.GetCostValue(*total, *period_start, *last_draw);
    });
}

int tuc_counter_remaining(tuc_counter* counter, int* remaining) {
    return Guarded("tuc_counter_remaining", counter, kRefusedCounting, [&](tuc_counter& handle) {
        if (remaining == nullptr) {
            return Refuse("tuc_counter_remaining", "a null output", kRefusedCounting);
        }
        return handle.manager.GetRemainValue(*remaining);
    });
}

int tuc_counter_center(tuc_counter* counter, int* value, int* id, int* granted_at) {
    return Guarded("tuc_counter_center", counter, kRefusedCounting, [&](tuc_counter& handle) {
        if (value == nullptr || id == nullptr || granted_at == nullptr) {
            return Refuse("tuc_counter_center", "a null output", kRefusedCounting);
        }
        return handle.manager.GetCenterValue(*value, *id, *granted_at);
    });
}

int tuc_counter_state(tuc_counter* counter, int* state) {
    return Guarded("tuc_counter_state", counter, kRefusedCounting, [&](tuc_counter& handle) {
        if (state == nullptr) return Refuse("tuc_counter_state", "a null output", kRefusedCounting);
        return handle.manager.GetCountState(*state);
    });
}

int tuc_counter_reset(tuc_counter* counter) {
    return Guarded("tuc_counter_reset", counter, kRefusedCounting,
                   [&](tuc_counter& handle) { return handle.manager.ResetRecord(); });
}

int tuc_counter_set_strategy(tuc_counter* counter, const char* text) {
    return Guarded("tuc_counter_set_strategy", counter, 0, [&](tuc_counter& handle) {
        if (text == nullptr) return Refuse("tuc_counter_set_strategy", "a null text", 0);
        // The size is not read by SetTucStrategy; the field's 99 bytes bound the copy.
        return handle.manager.SetTucStrategy(text, TUC_STRATEGY_MAX_CHARS + 1);
    });
}

int tuc_counter_strategy(tuc_counter* counter, char* text, int size) {
    return Guarded("tuc_counter_strategy", counter, 0, [&](tuc_counter& handle) {
        if (text == nullptr) return Refuse("tuc_counter_strategy", "a null output", 0);
        return handle.manager.GetTucStrategy(text, size);
    });
}

int tuc_counter_backup(tuc_counter* counter) {
    return Guarded("tuc_counter_backup", counter, kRefusedCounting, [&](tuc_counter& handle) {
        return TucOpenedAt::Backup(handle.directories.Get());
    });
}

// ---- the parser ----

int tuc_parse_status(const char* status, char* message, int message_size, tuc_status_info* info) {
    if (status == nullptr) return Refuse("tuc_parse_status", "a null status", kRefusedParse);
    if (info == nullptr) return Refuse("tuc_parse_status", "a null output", kRefusedParse);
    // Through the library's own record, so that what the parser leaves alone stays as it was.
    ST_COUNT_INFOtag record;
    record.nItem4 = info->item4;
    record.nItem2 = info->item2;
    record.lItem3 = info->item3;
    for (unsigned k = 0; k < sizeof record.szItem5; ++k) record.szItem5[k] = info->item5[k];
    const int result = tuc::ParseStatusSized(status, message, message_size, record);
    info->item4 = record.nItem4;
    info->item2 = record.nItem2;
    info->item3 = static_cast<int>(record.lItem3);
    for (unsigned k = 0; k < sizeof record.szItem5; ++k) info->item5[k] = record.szItem5[k];
    return result;
}

// ---- the account settings ----

int tuc_account_open(tuc_account** account) {
    return OpenAccount("tuc_account_open", account, nullptr);
}

int tuc_account_open_at(tuc_account** account, const char* host_dir) {
    return OpenAccount("tuc_account_open_at", account, host_dir);
}

void tuc_account_close(tuc_account* account) {
    delete account;
}

int tuc_account_id(tuc_account* account, char* text, int size) {
    return Guarded("tuc_account_id", account, 0, [&](tuc_account& handle) {
        if (text == nullptr) return Refuse("tuc_account_id", "a null output", 0);
        return handle.account.GetAccount(text, size);
    });
}

int tuc_account_set_id(tuc_account* account, const char* text) {
    return Guarded("tuc_account_set_id", account, 0,
                   [&](tuc_account& handle) { return handle.account.SetAccount(text); });
}

int tuc_account_area_code(tuc_account* account, char* text, int size) {
    return Guarded("tuc_account_area_code", account, 0, [&](tuc_account& handle) {
        if (text == nullptr) return Refuse("tuc_account_area_code", "a null output", 0);
        return handle.account.GetAreaCode(text, size);
    });
}

int tuc_account_set_area_code(tuc_account* account, const char* text) {
    return Guarded("tuc_account_set_area_code", account, 0,
                   [&](tuc_account& handle) { return handle.account.SetAreaCode(text); });
}

int tuc_account_password(tuc_account* account, char* text, int size) {
    return Guarded("tuc_account_password", account, 0, [&](tuc_account& handle) {
        if (text == nullptr) return Refuse("tuc_account_password", "a null output", 0);
        return handle.account.GetPassword(text, size);
    });
}

int tuc_account_set_password(tuc_account* account, const char* text) {
    return Guarded("tuc_account_set_password", account, 0, [&](tuc_account& handle) {
        if (text == nullptr) return Refuse("tuc_account_set_password", "a null password", 0);
        return handle.account.SetPassword(text);
    });
}

int tuc_account_critical_value(tuc_account* account, int* value) {
    return Guarded("tuc_account_critical_value", account, 0, [&](tuc_account& handle) {
        if (value == nullptr) return Refuse("tuc_account_critical_value", "a null output", 0);
        return handle.account.GetCriticalValue(*value);
    });
}

int tuc_account_set_critical_value(tuc_account* account, int value) {
    return Guarded("tuc_account_set_critical_value", account, 0,
                   [&](tuc_account& handle) { return handle.account.SetCriticalValue(value); });
}

// ---- result names, paths and the settings key ----

const char* tuc_result_name(int result) {
    return result >= 0 && result < kResultCount ? kResults[result].name : nullptr;
}

const char* tuc_result_text(int result) {
    return result >= 0 && result < kResultCount ? kResults[result].text
                                                : "a result this library does not know";
}

int tuc_counter_store_path(tuc_counter* counter, char* path, int size) {
    return Guarded("tuc_counter_store_path", counter, 0, [&](tuc_counter& handle) {
        if (path == nullptr) return Refuse("tuc_counter_store_path", "a null output", 0);
        return TucOpenedAt::StorePath(path, size, handle.directories.Get());
    });
}

int tuc_counter_backup_path(tuc_counter* counter, char* path, int size) {
    return Guarded("tuc_counter_backup_path", counter, 0, [&](tuc_counter& handle) {
        if (path == nullptr) return Refuse("tuc_counter_backup_path", "a null output", 0);
        return TucOpenedAt::BackupPath(path, size, handle.directories.Get());
    });
}

int tuc_account_settings_path(tuc_account* account, char* path, int size) {
    return Guarded("tuc_account_settings_path", account, 0, [&](tuc_account& handle) {
        if (path == nullptr) return Refuse("tuc_account_settings_path", "a null output", 0);
        return handle.account.GetSettingsPath(path, size);
    });
}

int tuc_account_key_usable(tuc_account* account) {
    return Guarded("tuc_account_key_usable", account, 0,
                   [&](tuc_account& handle) { return handle.account.IsSettingsKeyUsable(); });
}

int tuc_account_remove_password(tuc_account* account) {
    return RemoveSetting(account, "tuc_account_remove_password", kPasswordKey);
}

int tuc_account_remove_critical_value(tuc_account* account) {
    return RemoveSetting(account, "tuc_account_remove_critical_value", kCriticalValueKey);
}

// ---- putting a record back ----

int tuc_counter_restore(tuc_counter* counter, const char* path) {
    return Guarded("tuc_counter_restore", counter, kRefusedCounting, [&](tuc_counter& handle) {
        return TucOpenedAt::Restore(handle.manager, path, handle.directories.Get());
    });
}

}  // extern "C"
