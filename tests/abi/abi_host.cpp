// abi_host.cpp - a host built in Microsoft's C++ ABI that uses tucmanager.dll through its
// import library: constructs both classes, calls every member and every function of the C
// interface, and checks the results.
//
// Built by clang++ --target=i686-pc-windows-msvc from the public headers alone and linked by
// lld-link with no C run-time (none of Microsoft's libraries are at hand), so it brings its own
// entry point, memory helpers and output; the few kernel32 calls come from kernel32.def.
#include "tucmanager/tucmanager.h"

// The 16 bytes are the four pointers m_hMutex, m_hMapping, m_pView and m_pInfo at 4 bytes each on
// this 32-bit target. A new data member or a first virtual function would change the size that
// hosts have compiled into their own objects.
static_assert(sizeof(CTucManagerEx) == 16, "four machine words");
static_assert(sizeof(CTucAccount) == 260, "the settings path alone");
// Three 4-byte integers and szItem5 make 12 + 100 = 112; long is 32 bits on Windows, so lItem3
// takes no more than its neighbours.
static_assert(sizeof(ST_COUNT_INFOtag) == 112, "three integers and 100 bytes");
static_assert(TUC_STATE_NEW == 0 && TUC_STATE_COUNTING == 1 && TUC_STATE_RESET == 2,
              "the states GetCountState reports");
static_assert(TUCMANAGER_VERSION_MAJOR >= 0, "the version header is reached");
static_assert(TUCRET_NOT_INITIALISED == 9 && TUCRET_CREATE_MUTEX == 10,
              "result values never change");

extern "C" {
// Declared by hand because no Windows header is included. Under __stdcall on x86 the callee pops
// the arguments and the symbol name carries their byte count, so a wrong parameter list here would
// break the link or the stack.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) unsigned long __stdcall GetTempPathA(unsigned long size, char* out);
__declspec(dllimport) int __stdcall CreateDirectoryA(const char* path, void* security);
__declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);

// What the compiler may call for copies and zero-filling, with no run-time to supply it; C
// functions whatever the default convention of the build (-mrtd in the stdcall variant).
void* __cdecl memset(void* to, int value, decltype(sizeof 0) count) {
    // Writing through volatile keeps the compiler from recognising the loop as a zero-fill and
    // replacing it with a call to memset, which would be this function calling itself without end.
    auto* p = static_cast<volatile unsigned char*>(to);
    while (count--) *p++ = static_cast<unsigned char>(value);
    return to;
}
void* __cdecl memcpy(void* to, const void* from, decltype(sizeof 0) count) {
    // Volatile on the destination alone is enough to stop the loop from being turned back into a
    // memcpy call. Bytes go in ascending order, so overlapping ranges are not catered for.
    auto* p = static_cast<volatile unsigned char*>(to);
    auto* q = static_cast<const unsigned char*>(from);
    while (count--) *p++ = *q++;
    return to;
}
// Microsoft's ABI expects the C run-time to define this symbol once a program contains
// floating-point code; with no run-time it is supplied here so that a reference to it can link.
int _fltused = 0;
}

// The decorated default constructor, called directly to see what it hands back.
extern "C" __declspec(dllimport) CTucManagerEx* __thiscall ConstructManagerImport(
    void* self) __asm__("??0CTucManagerEx@@QAE@XZ");
// C++ gives no way to read a constructor's result, so the decorated symbol is bound to an ordinary
// function. __thiscall passes `self` in ECX, as a member call would, and the returned pointer is
// what the constructor left in EAX.
extern "C" __declspec(dllimport)
    CTucAccount* __thiscall ConstructAccountImport(void* self) __asm__("??0CTucAccount@@QAE@XZ");

namespace {

// Both counts change only in Check; HostMain prints them and takes the exit code from g_failed.
int g_passed = 0;
int g_failed = 0;

unsigned Length(const char* text) {
    unsigned n = 0;
    while (text[n]) ++n;
    return n;
}

// The loop stops at the first difference or at the end of `a`, so the last comparison is true only
// when both texts end together: "ab" against "abc" stops at NUL against 'c' and gives false.
bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool EndsWith(const char* text, const char* end) {
    const unsigned n = Length(text), m = Length(end);
    // The length test must come first: n - m is unsigned and would wrap to a huge offset if `end`
    // were the longer text.
    return n >= m && Same(text + (n - m), end);
}

bool StartsWith(const char* text, const char* start) {
    while (*start && *start == *text) ++start, ++text;
    // True only if the whole of `start` was matched. A text that runs out early stops the loop on
    // its NUL with `start` still unfinished; an empty `start` matches everything.
    return *start == '\0';
}

void Print(const char* text) {
    // WriteFile needs somewhere to put the count when no overlapped structure is given, although
    // the count is not looked at afterwards.
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, Length(text), &written, nullptr);
}

void PrintNumber(int value) {
    // The longest result, -2147483648, takes 11 characters and a terminator, so 16 bytes hold any
    // int.
    char digits[16];
    int i = 15;
    digits[i] = '\0';
    // Negating in unsigned arithmetic is defined even for the smallest int, whose magnitude no int
    // can hold: -5 becomes 0 - 4294967291, which wraps to 5.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : value;
    // Digits are written from the right end towards the left, lowest first. The body runs at least
    // once, so 0 prints as "0" and not as an empty text.
    do {
        digits[--i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[--i] = '-';
    Print(digits + i);
}

// A failure is counted and printed but does not stop the run, so later checks still execute and
// may fail as a consequence of the first.
void Check(bool ok, const char* what) {
    if (ok) {
        ++g_passed;
        return;
    }
    ++g_failed;
    Print("FAILED: ");
    Print(what);
    Print("\n");
}

void CheckEqual(int expected, int actual, const char* what) {
    // Check does the counting and prints its FAILED line first, so the two values below appear
    // under the name they belong to and each comparison counts once.
    Check(expected == actual, what);
    if (expected != actual) {
        Print("  expected ");
        PrintNumber(expected);
        Print(", got ");
        PrintNumber(actual);
        Print("\n");
    }
}

// Reaches the protected members, as a host's derived class would.
class ManagerProbe : public CTucManagerEx {
public:
    // Walks the protected steps one at a time, each call starting from the state the one before it
    // left. No other object may still hold the view when this begins, because LoadParaminfo
    // prefers a live mapping to the path it is given; TestManager therefore calls fini on its
    // objects first.
    void Run() {
        CheckEqual(-5, EncodeInt4(-5), "EncodeInt4");
        CheckEqual(0x7fffffff, DecodeInt4(0x7fffffff), "DecodeInt4");
        CheckEqual(TUCRET_OK, LockInit(), "LockInit");
        Check(m_hMutex != nullptr, "LockInit opens the mutex");
        LockFini();
        // LockFini clears the member only when MutexClose succeeds, which it can here because no
        // thread holds the lock through this handle.
        Check(m_hMutex == nullptr, "LockFini closes the mutex");
        // Unlike init, FileInit does not insist on a mutex: m_hMutex is null at this point and is
        // passed on as it is.
        CheckEqual(TUCRET_OK, FileInit(), "FileInit");
        Check(m_pInfo != nullptr && m_hMapping != nullptr, "FileInit maps the record");
        FileFini();
        Check(m_pView == nullptr && m_hMapping == nullptr, "FileFini unmaps");
        // With the view just released there is no mapping to fall back on, so the path is really
        // opened; its directory does not exist, and the failed open comes back as TUCRET_OPEN_FILE
        // with the members still null.
        CheckEqual(TUCRET_OPEN_FILE, LoadParaminfo("C:\\no-such-dir\\x.dat"),
                   "LoadParaminfo without a mapping opens the path");
        // LockFini left no mutex and FileFini no view, so this init has to make both again.
        CheckEqual(TUCRET_OK, init(), "init again");
        // Drops the view but leaves the mutex that init made, which is why fini still follows.
        UnLoadParaminfo();
        Check(m_pView == nullptr, "UnLoadParaminfo unmaps");
        fini();
    }
};

void TestManager() {
    // The constructor's own result: `this`, in EAX.
    alignas(CTucManagerEx) unsigned char raw[sizeof(CTucManagerEx)] = {};
    // The storage is raw bytes, so no constructor has run on it before this call.
    Check(ConstructManagerImport(raw) == reinterpret_cast<CTucManagerEx*>(raw),
          "constructor hands back this");
    // The destructor releases nothing, and none runs for raw storage anyway; fini closes the mutex
    // that the constructor made.
    reinterpret_cast<CTucManagerEx*>(raw)->fini();

    CTucManagerEx store;
    int value = -1;
    CheckEqual(TUCRET_OK, store.init(), "init");
    // Finds m_pView already set and returns at once, without mapping the store again.
    CheckEqual(TUCRET_OK, store.init(), "second init");
    // The counting members take no lock themselves, so the host holds it across the whole sequence
    // of reads, grant and draw.
    store.Lock();
    // Refused because tCenterSet is still 0. This and the next checks need a store in which no
    // grant was ever recorded; one that already holds a grant would answer TUCRET_OK.
    CheckEqual(TUCRET_NO_CENTER, store.GetRemainValue(value), "GetRemainValue on a new store");
    int center = -1, id = -1, set = -1, state = -1;
    CheckEqual(TUCRET_NO_CENTER, store.GetCenterValue(center, id, set),
               "GetCenterValue on a new store");
    // Asks only for an initialised object, not for a grant, so it succeeds where the two getters
    // above were refused.
    CheckEqual(TUCRET_OK, store.GetCountState(state), "GetCountState");
    CheckEqual(TUC_STATE_NEW, state, "a new store's state");
    // Id 7 differs from the 0 in a new record, so the grant is stored instead of being ignored as
    // a repeat, and the state is not yet counting, so it is not refused.
    CheckEqual(TUCRET_OK, store.SetCenterValue(1000, 7), "SetCenterValue");
    CheckEqual(TUCRET_OK, store.GetCenterValue(center, id, set), "GetCenterValue");
    CheckEqual(1000, center, "center value");
    CheckEqual(7, id, "center id");
    Check(set > 0, "grant time is stamped");
    CheckEqual(1, store.SetTucStrategy("plan A", 6), "SetTucStrategy");
    // The first draw moves the state from new to counting: nTotalCost becomes 0 + 30 and
    // nRemainValue 1000 - 30 = 970.
    CheckEqual(TUCRET_OK, store.DecreaseValue(30), "DecreaseValue");
    CheckEqual(TUCRET_OK, store.GetRemainValue(value), "GetRemainValue");
    CheckEqual(970, value, "remaining value");
    CheckEqual(TUCRET_OK, store.GetCountState(state), "GetCountState while counting");
    CheckEqual(TUC_STATE_COUNTING, state, "counting state");
    int total = -1, start = -1, last = -1;
    CheckEqual(TUCRET_OK, store.GetCostValue(total, start, last), "GetCostValue");
    CheckEqual(30, total, "total cost");
    // DecreaseValue stamps the period's start before it stamps the draw, so on a clock that does
    // not step back `last` cannot be earlier than `start`.
    Check(start > 0 && last >= start, "count start and last decrease are stamped");
    // Zeroed because GetTucStrategy writes nSize - 1 bytes, here 99, and leaves the last one to
    // the caller.
    char strategy[100] = {};
    CheckEqual(1, store.GetTucStrategy(strategy, sizeof strategy), "GetTucStrategy");
    Check(Same("plan A", strategy), "strategy text");
    // The id has to be a new one: 7 would be taken as a repeat and answered with TUCRET_OK before
    // the state is looked at.
    CheckEqual(TUCRET_COUNTING, store.SetCenterValue(5, 8), "grant refused while counting");
    // Sets the state and clears nTotalCost, but leaves nRemainValue at 970 and the grant in place;
    // the reads through `copy` further down depend on that.
    CheckEqual(TUCRET_OK, store.ResetRecord(), "ResetRecord");
    CheckEqual(TUCRET_OK, store.GetCountState(state), "GetCountState after reset");
    CheckEqual(TUC_STATE_RESET, state, "reset state");
    // The grant is still recorded, so the test for a missing grant passes and the state decides
    // the result.
    CheckEqual(TUCRET_NOT_COUNTING, store.GetCostValue(total, start, last),
               "GetCostValue after reset");
    store.Unlock();
    // The backup now holds "plan A", the reset state and the remaining value 970.
    CheckEqual(TUCRET_OK, store.BakFile(), "BakFile");
    // The backup put back through the mapping, under the lock, while this view is live.
    store.Lock();
    // Makes the live record differ from the backup, so that the restore below has a visible
    // effect.
    CheckEqual(1, store.SetTucStrategy("plan B", 7), "SetTucStrategy before a restore");
    store.Unlock();
    // A null path selects the object's own backup path. RestoreFile takes the lock itself around
    // the copy into the shared view.
    CheckEqual(TUCRET_OK, store.RestoreFile(nullptr), "RestoreFile of the backup");
    char restored[100] = {};
    store.GetTucStrategy(restored, sizeof restored);
    Check(Same("plan A", restored), "RestoreFile puts the backup's record back");
    // The file is looked up before anything is copied, so the live record stays as the previous
    // restore left it.
    CheckEqual(TUCRET_BACKUP_FAILED, store.RestoreFile("C:\\no-such-dir\\x.dat"),
               "RestoreFile of no file");
    char path[260] = {};
    const int storeLength = store.GetStorePath(path, sizeof path);
    Check(storeLength > 0 && Length(path) == static_cast<unsigned>(storeLength) &&
              EndsWith(path, "\\wevtucinfo.dat"),
          "GetStorePath");
    // The directory in this path is the one HostMain put into TUCMANAGER_HOST_DIR.
    const int backupLength = store.GetBackupPath(path, sizeof path);
    Check(backupLength > 0 && EndsWith(path, "\\tuc-abi-host\\wevtucinfohistory.dat"),
          "GetBackupPath");
    // backupLength does not count the terminator, so a buffer of exactly that size is one byte
    // short.
    CheckEqual(0, store.GetBackupPath(path, backupLength), "GetBackupPath without room");
    Check(path[0] == '\0', "a path that does not fit leaves an empty text");

    CTucManagerEx copy;
    copy.fini();  // drops its own mutex; it takes the other's below
    // The assignment adds `copy` as a further holder of the mutex and the view. It would not
    // release a mutex `copy` held before, hence the fini above.
    Check(&(copy = store) == &copy, "operator= returns the object assigned to");
    value = -1;
    copy.Lock();
    CheckEqual(TUCRET_OK, copy.GetRemainValue(value), "copy reads the same record");
    CheckEqual(970, value, "copy sees the remaining value");
    // The lock is counted per thread, so taking it again succeeds at once and adds a second level;
    // the two Unlock calls below give back one level each.
    CheckEqual(1, copy.TryLock(0), "TryLock by the owning thread");
    copy.Unlock();
    copy.Unlock();
    Check(copy.try_lock(), "try_lock by a thread that holds nothing");
    copy.unlock();
    {
        tuc::ScopedLock hold(copy);  // lock and unlock, through the guard
        CheckEqual(TUCRET_OK, copy.GetRemainValue(value), "a read under the guard");
    }
    copy.lock();
    copy.unlock();
    copy.fini();  // the copy holds the view too, until its own fini

    CTucManagerEx unopened;
    // init was never called, so m_pView is null and the draw is refused before any record is
    // touched.
    CheckEqual(TUCRET_NOT_INITIALISED, unopened.DecreaseValue(1), "draw before init");
    char why[128] = {};
    // The reason starts with the step name that DecreaseValue passes to Refuse.
    Check(tuc_last_error(why, sizeof why) > 0 && StartsWith(why, "drawing"),
          "tuc_last_error says why the draw failed");
    unopened.fini();

    // Zeroing supplies the terminators the parser leaves out: it never writes byte 99 of szItem5,
    // and the unsized form stores a message without a NUL.
    ST_COUNT_INFOtag info = {};
    char message[64] = {};
    // Status 1 fills the members from items 2 to 5 and returns 0; the message buffer is not
    // written.
    CheckEqual(0, store.ParserTucString("1|22|333|4444|text", message, info), "ParserTucString");
    CheckEqual(22, info.nItem2, "item 2");
    CheckEqual(333, info.lItem3, "item 3");
    CheckEqual(4444, info.nItem4, "item 4");
    Check(Same("text", info.szItem5), "item 5");
    // Any status other than 1 makes item 2 a message and returns 1, provided a separator closes
    // it: "0|hello" alone would return 0 and write nothing.
    CheckEqual(1, store.ParserTucString("0|hello|x", message, info), "ParserTucString message");
    Check(Same("hello", message), "message text");
    char small[4] = {};
    // A capacity of 4 leaves room for 3 message bytes and the terminator, so "hello" becomes
    // "hel".
    CheckEqual(1, store.ParserTucString("0|hello|x", small, sizeof small, info),
               "sized ParserTucString");
    Check(Same("hel", small), "message cut to the buffer");
    // Gives up the last hold on the view in this function, so the probe starts without a live
    // mapping.
    store.fini();

    ManagerProbe probe;
    probe.Run();
}

void TestAccount() {
    alignas(CTucAccount) unsigned char raw[sizeof(CTucAccount)] = {};
    Check(ConstructAccountImport(raw) == reinterpret_cast<CTucAccount*>(raw),
          "account constructor hands back this");

    CTucAccount account;
    char text[64] = {};
    // Has to run before the first SetAccount, while no settings file exists yet.
    CheckEqual(0, account.GetAccount(text, sizeof text), "GetAccount with no file");
    int critical = -1;
    // Unlike the account id, a missing critical value is not a failure: the call returns 1 and
    // delivers the default, 100.
    CheckEqual(1, account.GetCriticalValue(critical), "GetCriticalValue with no file");
    CheckEqual(100, critical, "critical value default");
    Check(account.SetAccount("user-01") != 0, "SetAccount");
    // The result is the length of the text, 7 for "user-01", whereas GetPassword below returns a
    // plain 1.
    CheckEqual(7, account.GetAccount(text, sizeof text), "GetAccount");
    Check(Same("user-01", text), "account id");
    Check(account.SetPassword("secret pass") != 0, "SetPassword");
    char password[32] = {};
    CheckEqual(1, account.GetPassword(password, sizeof password), "GetPassword");
    Check(Same("secret pass", password), "password");
    Check(account.SetAreaCode("0755") != 0, "SetAreaCode");
    CheckEqual(4, account.GetAreaCode(text, sizeof text), "GetAreaCode");
    Check(Same("0755", text), "area code");
    // A negative number shows that the sign survives storing and that the value read back is not
    // the default.
    Check(account.SetCriticalValue(-5) != 0, "SetCriticalValue");
    CheckEqual(1, account.GetCriticalValue(critical), "GetCriticalValue");
    CheckEqual(-5, critical, "critical value");

    char path[260] = {};
    Check(account.GetSettingsPath(path, sizeof path) > 0 &&
              EndsWith(path, "\\tuc-abi-host\\tuclient.ini"),
          "GetSettingsPath");
    CheckEqual(1, account.IsSettingsKeyUsable(), "IsSettingsKeyUsable with the default key");

    CTucAccount other;
    Check(&(other = account) == &other, "account operator= returns the object assigned to");
    // The object holds nothing but the settings path, so assigning it makes `other` read the same
    // file; the id itself is not copied between them.
    CheckEqual(7, other.GetAccount(text, sizeof text), "assigned object reads the same file");
}

// The C interface through its plain names: each function once, and a draw that the classes
// see.
void TestCInterface() {
    Check(Same(TUCMANAGER_VERSION_STRING, tuc_version()), "tuc_version");
    tuc_counter* counter = nullptr;
    CheckEqual(TUCRET_OK, tuc_counter_open(&counter), "tuc_counter_open");
    // Every call below needs the handle, so without one the rest of this function is skipped.
    if (counter == nullptr) return;
    int value = -1, id = -1, at = -1, total = -1, start = -1, last = -1, state = -1;
    tuc_counter_lock(counter);
    CheckEqual(1, tuc_counter_try_lock(counter, 0), "tuc_counter_try_lock by the owning thread");
    tuc_counter_unlock(counter);
    tuc_counter_lock(counter);
    // Ends any counting period, in which a grant with a new id would be refused, and brings the
    // total back to 0 so that the draw below gives exactly 40.
    CheckEqual(TUCRET_OK, tuc_counter_reset(counter), "tuc_counter_reset");
    // Id 9 differs from the 7 that TestManager left in the record, so the grant is not ignored as
    // a repeat.
    CheckEqual(TUCRET_OK, tuc_counter_grant(counter, 2000, 9), "tuc_counter_grant");
    CheckEqual(TUCRET_OK, tuc_counter_draw(counter, 40), "tuc_counter_draw");
    CheckEqual(TUCRET_OK, tuc_counter_remaining(counter, &value), "tuc_counter_remaining");
    // 2000 granted less 40 drawn.
    CheckEqual(1960, value, "remaining through C");
    CheckEqual(TUCRET_OK, tuc_counter_cost(counter, &total, &start, &last), "tuc_counter_cost");
    CheckEqual(40, total, "total through C");
    CheckEqual(TUCRET_OK, tuc_counter_center(counter, &value, &id, &at), "tuc_counter_center");
    CheckEqual(9, id, "center id through C");
    CheckEqual(TUCRET_OK, tuc_counter_state(counter, &state), "tuc_counter_state");
    CheckEqual(TUC_STATE_COUNTING, state, "state through C");
    CheckEqual(1, tuc_counter_set_strategy(counter, "plan C"), "tuc_counter_set_strategy");
    char text[100] = {};
    CheckEqual(1, tuc_counter_strategy(counter, text, sizeof text), "tuc_counter_strategy");
    Check(Same("plan C", text), "strategy through C");
    tuc_counter_unlock(counter);
    // Taken after the draw and after "plan C" was stored, so the restore below brings back both.
    CheckEqual(TUCRET_OK, tuc_counter_backup(counter), "tuc_counter_backup");
    char path[260] = {};
    Check(tuc_counter_store_path(counter, path, sizeof path) > 0 &&
              EndsWith(path, "\\wevtucinfo.dat"),
          "tuc_counter_store_path");
    Check(tuc_counter_backup_path(counter, path, sizeof path) > 0 &&
              EndsWith(path, "\\tuc-abi-host\\wevtucinfohistory.dat"),
          "tuc_counter_backup_path");
    Check(Same("TUCRET_COUNTING", tuc_result_name(TUCRET_COUNTING)), "tuc_result_name");
    Check(tuc_result_text(TUCRET_NO_CENTER)[0] != '\0', "tuc_result_text");
    tuc_counter_lock(counter);
    // Changes the live text after the backup, so that finding "plan C" again proves the record was
    // put back.
    tuc_counter_set_strategy(counter, "plan D");
    tuc_counter_unlock(counter);
    CheckEqual(TUCRET_OK, tuc_counter_restore(counter, nullptr), "tuc_counter_restore");
    tuc_counter_strategy(counter, text, sizeof text);
    Check(Same("plan C", text), "tuc_counter_restore puts the backup's record back");
    tuc_counter_close(counter);

    CTucManagerEx store;
    // The counter was closed above, so this object opens the store anew and must find what the C
    // calls left in it.
    CheckEqual(TUCRET_OK, store.init(), "init after the C calls");
    store.Lock();
    CheckEqual(TUCRET_OK, store.GetRemainValue(value), "the classes see the C draw");
    CheckEqual(1960, value, "remaining through the class");
    store.Unlock();
    store.fini();

    tuc_status_info info = {};
    char message[16] = {};
    CheckEqual(0, tuc_parse_status("1|5|6|7|eight", message, sizeof message, &info),
               "tuc_parse_status");
    CheckEqual(5, info.item2, "item 2 through C");
    // ParseStatusSized requires a status that is not null, so the C function has to refuse it
    // beforehand; -1 keeps that apart from the parser's own 0 and 1.
    CheckEqual(-1, tuc_parse_status(nullptr, message, sizeof message, &info),
               "tuc_parse_status refuses a null status");
    Check(tuc_last_error(message, sizeof message) > 0, "the refusal is recorded");

    tuc_account* account = nullptr;
    // The account functions report success as 1 or another nonzero value, where most counter calls
    // above return a TUCRET code.
    CheckEqual(1, tuc_account_open(&account), "tuc_account_open");
    if (account == nullptr) return;
    Check(tuc_account_set_id(account, "c-user") != 0, "tuc_account_set_id");
    CheckEqual(6, tuc_account_id(account, text, sizeof text), "tuc_account_id");
    Check(tuc_account_set_area_code(account, "010") != 0, "tuc_account_set_area_code");
    CheckEqual(3, tuc_account_area_code(account, text, sizeof text), "tuc_account_area_code");
    Check(tuc_account_set_password(account, "c pass") != 0, "tuc_account_set_password");
    CheckEqual(1, tuc_account_password(account, text, sizeof text), "tuc_account_password");
    Check(Same("c pass", text), "password through C");
    Check(tuc_account_set_critical_value(account, 77) != 0, "tuc_account_set_critical_value");
    CheckEqual(1, tuc_account_critical_value(account, &value), "tuc_account_critical_value");
    CheckEqual(77, value, "critical value through C");
    Check(tuc_account_settings_path(account, text, sizeof text) > 0 &&
              EndsWith(text, "\\tuclient.ini"),
          "tuc_account_settings_path");
    CheckEqual(1, tuc_account_key_usable(account), "tuc_account_key_usable");
    // Takes out the 77 stored above, so the next read falls back to the default of 100 and still
    // returns 1.
    Check(tuc_account_remove_critical_value(account) != 0, "tuc_account_remove_critical_value");
    CheckEqual(1, tuc_account_critical_value(account, &value), "critical value after removal");
    CheckEqual(100, value, "the default once removed");
    Check(tuc_account_remove_password(account) != 0, "tuc_account_remove_password");
    // A password has no default to fall back on, so once removed the read returns 0.
    CheckEqual(0, tuc_account_password(account, text, sizeof text), "no password once removed");
    tuc_account_close(account);

    // At a given host directory, which stands for the setting.
    CheckEqual(1, tuc_account_open_at(&account, "C:\\tuc-abi-given"), "tuc_account_open_at");
    if (account == nullptr) return;
    // The whole path is compared, because TUCMANAGER_HOST_DIR is still set and the given directory
    // must win over it.
    Check(tuc_account_settings_path(account, text, sizeof text) > 0 &&
              Same("C:\\tuc-abi-given\\tuclient.ini", text),
          "tuc_account_open_at puts the settings file in the given directory");
    tuc_account_close(account);
    CheckEqual(TUCRET_OK, tuc_counter_open_at(&counter, nullptr, nullptr, "C:\\tuc-abi-given"),
               "tuc_counter_open_at");
    if (counter == nullptr) return;
    Check(tuc_counter_backup_path(counter, path, sizeof path) > 0 &&
              Same("C:\\tuc-abi-given\\wevtucinfohistory.dat", path),
          "tuc_counter_open_at puts the backup in the given directory");
    tuc_counter_close(counter);
}

}  // namespace

// The linker's entry point, reached without any C run-time start-up. It ends the process through
// ExitProcess, since there is no caller that would turn a return value into an exit code.
extern "C" void __cdecl HostMain() {
    // The backup and the settings file go to a directory of the run's own.
    char directory[300] = {};
    const unsigned long n = GetTempPathA(260, directory);
    // On success GetTempPathA returns the length without the terminator; 0 means failure, and a
    // value above the buffer size is the room it would need. In those cases the host directory is
    // left as it was.
    if (n > 0 && n < 260) {
        const char leaf[] = "tuc-abi-host";
        // The temporary path already ends in a backslash, so the name goes directly behind it.
        // sizeof leaf is 13 with the terminator, and 259 + 13 = 272 fits in the 300 bytes.
        for (unsigned i = 0; i < sizeof leaf; ++i) directory[n + i] = leaf[i];
        // The result is not looked at: a directory left by an earlier run makes the call fail but
        // serves just as well.
        CreateDirectoryA(directory, nullptr);
        // Set before the first object is constructed, so that the backup and settings paths of all
        // three tests fall in this directory.
        SetEnvironmentVariableA("TUCMANAGER_HOST_DIR", directory);
    }
    // The order matters: TestManager expects a store without a grant, TestAccount expects no
    // settings file, and TestCInterface writes to both.
    TestManager();
    TestAccount();
    TestCInterface();
    PrintNumber(g_passed);
    Print(" passed, ");
    PrintNumber(g_failed);
    Print(" failed\n");
    ExitProcess(g_failed == 0 ? 0 : 1);
}
