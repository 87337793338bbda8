// init_faults_test.cpp - init on Win32 when one chosen call of the layer fails: the result it
// documents, nothing left open, and a later init that works.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "store/store_probe.h"
#include "support/child_process.h"
#include "support/last_error.h"
#include "syscall_faults.h"
#include "tuc_error.h"

namespace {

namespace call = tuc_test::call;
using tuc_test::Fault;
using tuc_test::HandleLedger;

class Win32InitFaults : public tuc_test::SyscallFaultTest {
protected:
    void MakeStore(std::size_t size) {
        ASSERT_TRUE(tuc_test::WriteFileBytes(StorePath(), std::vector<std::uint8_t>(size, 0)));
    }
};

struct InitCase {
    const char* what;
    bool storeExists;  // a whole store file is there before init
    void (*arm)();
    TUCRET_TYPE expected;
    // The object's access list is built once, as it opens its lock, for every named object of
    // its opening: a call of that build fails only when armed before the object is made.
    bool armedBeforeTheObject = false;
};

const InitCase kInitCases[] = {
    {"system directory unknown", true,
     [] { Fault<call::GetSystemDirectoryA>::Fail(0, ERROR_ACCESS_DENIED); }, TUCRET_OPEN_FILE},
    {"setup guard cannot be made", true,
     [] { Fault<call::CreateMutexA>::Fail(nullptr, ERROR_ACCESS_DENIED); }, TUCRET_CREATE_MAPPING},
    {"setup guard cannot be waited for", true,
     [] { Fault<call::WaitForSingleObject>::Fail(WAIT_FAILED, ERROR_INVALID_HANDLE); },
     TUCRET_CREATE_MAPPING},
    {"store file cannot be looked up", true,
     [] { Fault<call::FindFirstFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED); },
     TUCRET_OPEN_FILE},
    {"new store cannot be created", false,
     [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED); },
     TUCRET_OPEN_FILE},
    // Wine writes a local file whole or not at all; the table stands in for a full disk.
    {"new store cannot be written", false,
     [] { Fault<call::WriteFile>::Fail(FALSE, ERROR_DISK_FULL); }, TUCRET_OPEN_FILE},
    // The open in the loop is the first; the lock file's the second.
    {"lock file cannot be opened for writing", true,
     [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, 2, 1); },
     TUCRET_OPEN_FILE},
    {"mapping cannot be made", true,
     [] { Fault<call::CreateFileMappingA>::Fail(nullptr, ERROR_ACCESS_DENIED); },
     TUCRET_CREATE_MAPPING},
    {"view cannot be mapped", true,
     [] { Fault<call::MapViewOfFile>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY); }, TUCRET_MAP_VIEW},
    // A view that could not keep its section named would let a second mapping be made.
    {"section handle cannot be kept", true,
     [] { Fault<call::DuplicateHandle>::Fail(FALSE, ERROR_NO_SYSTEM_RESOURCES); }, TUCRET_MAP_VIEW},
    {"no memory to keep the section handle", true,
     [] { Fault<call::HeapAlloc>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY); }, TUCRET_MAP_VIEW},
    {"section length unknown (NtQuerySection, the first lookup): the view's pages stand in", true,
     [] { Fault<call::GetProcAddress>::Fail(nullptr, ERROR_PROC_NOT_FOUND, 1, 1); }, TUCRET_OK},
    {"no length at all", true,
     [] {
         Fault<call::GetProcAddress>::Fail(nullptr, ERROR_PROC_NOT_FOUND);
         Fault<call::VirtualQuery>::Fail(0, ERROR_INVALID_PARAMETER);
     },
     TUCRET_MAP_VIEW},
    // Without a descriptor of their own the objects keep the creator's private default. On
    // Windows that names the creator as the owner, and init succeeds; Wine gives such an
    // object no owner, and a mapping without a trusted owner is not taken for the store.
    {"access list cannot be built", true,
     [] {
         Fault<call::ConvertStringSecurityDescriptorToSecurityDescriptorA>::Fail(
             FALSE, ERROR_INVALID_PARAMETER);
     },
     TUCRET_CREATE_MAPPING, true},
    {"user cannot be read", true,
     [] { Fault<call::OpenProcessToken>::Fail(FALSE, ERROR_ACCESS_DENIED); }, TUCRET_CREATE_MAPPING,
     true},
    {"owner of the mapping cannot be read", true,
     [] { Fault<call::GetSecurityInfo>::Fail(ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED); },
     TUCRET_CREATE_MAPPING},
    {"file behind the view cannot be asked for", true,
     [] { Fault<call::GetProcAddress>::Fail(nullptr, ERROR_PROC_NOT_FOUND, 2, 1); },
     TUCRET_CREATE_MAPPING},
};

TEST_F(Win32InitFaults, EachFailedCallGivesItsResultAndLeavesNothingOpen) {
    for (const InitCase& c : kInitCases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        DeleteFileA(StorePath().c_str());
        if (c.storeExists) MakeStore(tuc::kStoreSize);
        if (c.armedBeforeTheObject) c.arm();
        StoreProbe store;  // its own mutex is made before the ledger starts
        HandleLedger::Start();
        if (!c.armedBeforeTheObject) c.arm();

        EXPECT_EQ(c.expected, store.init());
        EXPECT_EQ(c.expected == TUCRET_OK, store.initialised());
        if (c.expected == TUCRET_OK) {
            EXPECT_EQ(1u, HandleLedger::LiveViews().size()) << "the record's view";
        } else {
            EXPECT_EQ(nullptr, store.info());
            EXPECT_TRUE(HandleLedger::OpenHandles().empty());
            EXPECT_TRUE(HandleLedger::LiveViews().empty());
        }
        store.fini();
        EXPECT_TRUE(HandleLedger::OpenHandles().empty()) << "after fini";
        EXPECT_TRUE(HandleLedger::LiveViews().empty()) << "after fini";

        // Once the call works again, so does init.
        tuc_test::ResetFaults();
        StoreProbe again;
        EXPECT_EQ(TUCRET_OK, again.init());
        EXPECT_EQ(tuc::kStoreSize, tuc_test::ReadFileBytes(StorePath()).size());
        again.fini();
    }
}

// A start builds one access list and reads the process's user once, for the mutex, the set-up
// guard and the section it makes and for the trust of the section it finds; it did so three
// times, at three calls into the kernel each for the user.
TEST_F(Win32InitFaults, AStartBuildsItsAccessListAndReadsItsUserOnce) {
    const struct {
        const char* what;
        bool viewLive;  // another object holds a view of the store: no section is made
    } cases[] = {{"the first view", false}, {"another view live", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        DeleteFileA(StorePath().c_str());
        StoreProbe live;
        if (c.viewLive) {
            ASSERT_EQ(TUCRET_OK, live.init());
        }
        Fault<call::ConvertStringSecurityDescriptorToSecurityDescriptorA>::Watch(
            [](BOOL, auto...) {});
        Fault<call::OpenProcessToken>::Watch([](BOOL, auto...) {});
        {
            StoreProbe store;
            EXPECT_EQ(TUCRET_OK, store.init());
            store.fini();
        }
        EXPECT_EQ(1, Fault<call::ConvertStringSecurityDescriptorToSecurityDescriptorA>::Calls())
            << "access lists built";
        EXPECT_EQ(1, Fault<call::OpenProcessToken>::Calls()) << "reads of the process's user";
        live.fini();
    }
}

// With entries of TUCMANAGER_SHARE_SID, an access list that the system cannot build is no
// reason to fall back to one without them: init refuses. Without entries it keeps the
// creator's default protection ("access list cannot be built" above).
TEST_F(Win32InitFaults, ShareEntriesThatCannotBeBuiltIntoAnAccessListMakeInitRefuse) {
    MakeStore(tuc::kStoreSize);
    SetEnvironmentVariableA("TUCMANAGER_SHARE_SID", "AU");
    // Each entry is checked twice (once for the whole setting, once as it is written), then
    // the whole list is converted: the third conversion.
    Fault<call::ConvertStringSecurityDescriptorToSecurityDescriptorA>::Fail(
        FALSE, ERROR_NOT_ENOUGH_MEMORY, 3, 1);
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    tuc_test::ResetFaults();
    Fault<call::ConvertStringSecurityDescriptorToSecurityDescriptorA>::Fail(
        FALSE, ERROR_NOT_ENOUGH_MEMORY, 3, 1);
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    EXPECT_FALSE(store.initialised());
    store.fini();
    SetEnvironmentVariableA("TUCMANAGER_SHARE_SID", nullptr);
}

// Without the machine-wide mutex nothing may count: init makes it when the constructor could
// not, and refuses, mapping nothing and leaving the store file alone, when it still cannot.
TEST_F(Win32InitFaults, InitRefusesWhenTheMutexCannotBeMade) {
    DeleteFileA(StorePath().c_str());
    Fault<call::CreateMutexA>::Fail(nullptr, ERROR_ACCESS_DENIED);
    StoreProbe store;
    EXPECT_EQ(nullptr, store.mutex());
    HandleLedger::Start();
    EXPECT_EQ(TUCRET_CREATE_MUTEX, store.init());
    EXPECT_FALSE(store.initialised());
    EXPECT_EQ(nullptr, store.info());
    EXPECT_FALSE(tuc_test::FileExists(StorePath()));
    EXPECT_TRUE(HandleLedger::OpenHandles().empty());
    EXPECT_TRUE(HandleLedger::LiveViews().empty());

    tuc_test::ResetFaults();
    EXPECT_EQ(TUCRET_OK, store.init());
    EXPECT_NE(nullptr, store.mutex());
    store.fini();
}

// The first mutex of a process allocates the TLS slot of the threads' serials, by which levels
// are counted. Without a slot there is no mutex, and init says why; once the system has one to
// give, init makes the mutex. A child's, in which nothing has made a mutex before.
TUC_CHILD(mutex_without_a_tls_slot) {
    (void)args;
    Fault<call::TlsAlloc>::Fail(TLS_OUT_OF_INDEXES, ERROR_NO_SYSTEM_RESOURCES);
    StoreProbe store;
    if (store.mutex()) return 2;
    if (store.init() != TUCRET_CREATE_MUTEX) return 3;
    char reason[256] = {};
    tuc::platform::DescribeOsError(ERROR_NO_SYSTEM_RESOURCES, reason, sizeof reason);
    const std::string expected = std::string("making the mutex WEV_TUC_MANAGER_MUTEX_: ") + reason;
    if (tuc_test::LastError() != expected) {
        std::fprintf(stderr, "said \"%s\", not \"%s\"\n", tuc_test::LastError().c_str(),
                     expected.c_str());
        return 4;
    }
    tuc_test::ResetFaults();
    if (store.init() != TUCRET_OK || !store.mutex()) return 5;
    store.Lock();
    store.Unlock();
    store.fini();
    return 0;
}

TEST_F(Win32InitFaults, NoThreadLocalSlotForTheThreadsSerialsMeansNoMutexAndInitSaysWhy) {
    EXPECT_EQ(0, tuc_test::WaitChild(tuc_test::SpawnChild("mutex_without_a_tls_slot")));
}

// What tuc_last_error says after a failed init: the step, the path or name, and the system's
// own text for the error.
TEST_F(Win32InitFaults, AFailedInitSaysWhichStepOnWhichPathAndWhy) {
    struct Case {
        const char* what;
        void (*arm)();
        DWORD error;
        TUCRET_TYPE result;
        std::string text;  // without ": " and the reason
    };
    char storePath[tuc::platform::kPathCapacity] = {};  // as the library names it
    {
        StoreProbe named;
        ASSERT_LT(0, named.GetStorePath(storePath, sizeof storePath));
        named.fini();
    }
    const Case cases[] = {
        // (Access denied is said in words of its own: Win32Platform.ANameTakenBy...)
        {"mutex", [] { Fault<call::CreateMutexA>::Fail(nullptr, ERROR_NO_SYSTEM_RESOURCES); },
         ERROR_NO_SYSTEM_RESOURCES, TUCRET_CREATE_MUTEX, "making the mutex WEV_TUC_MANAGER_MUTEX_"},
        {"store file",
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION); },
         ERROR_SHARING_VIOLATION, TUCRET_OPEN_FILE,
         std::string("opening the store file ") + storePath},
        {"view", [] { Fault<call::MapViewOfFile>::Fail(nullptr, ERROR_NOT_ENOUGH_MEMORY); },
         ERROR_NOT_ENOUGH_MEMORY, TUCRET_MAP_VIEW, "mapping the record"},
    };
    MakeStore(tuc::kStoreSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        c.arm();
        StoreProbe store;
        EXPECT_EQ(c.result, store.init());
        tuc_test::ResetFaults();
        char reason[256] = {};
        tuc::platform::DescribeOsError(static_cast<int>(c.error), reason, sizeof reason);
        char text[1024] = {};
        const int n = tuc_last_error(text, sizeof text);
        EXPECT_EQ(c.text + ": " + reason, std::string(text));
        EXPECT_EQ(static_cast<int>(c.text.size() + 2 + std::string(reason).size()), n);
        store.fini();
    }
}

// The store file is opened up to ten times: a program that opens it without sharing writes
// holds it so for a moment. Wine gives no way to hold that moment open on cue, so the opens
// are failed through the table.
TEST_F(Win32InitFaults, StoreOpenIsTriedTenTimes) {
    struct Case {
        int failures;  // opens that fail before the rest succeed; -1: all
        TUCRET_TYPE expected;
        int attempts;
    };
    // An init that maps the file opens one more, the store's lock file (made by the first).
    const Case cases[] = {{0, TUCRET_OK, 2},
                          {1, TUCRET_OK, 3},
                          {9, TUCRET_OK, 11},
                          {10, TUCRET_OPEN_FILE, 10},
                          {-1, TUCRET_OPEN_FILE, 10}};
    MakeStore(tuc::kStoreSize);
    {
        StoreProbe first;
        ASSERT_EQ(TUCRET_OK, first.init());
        first.fini();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        tuc_test::ResetFaults();
        StoreProbe store;
        HandleLedger::Start();
        // With the store file in place, init opens it only in the loop.
        if (c.failures != 0) {
            Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION, 1,
                                           c.failures < 0 ? 0 : c.failures);
        }
        EXPECT_EQ(c.expected, store.init());
        EXPECT_EQ(c.attempts, Fault<call::CreateFileA>::Calls());
        store.fini();
        EXPECT_TRUE(HandleLedger::OpenHandles().empty());
    }
}

// ---- The store's lock file -----------------------------------------------------------------
// The range of the store's lock lives in a lock file beside the store that only the accounts
// that may write the store can open: it is made with the store file's list narrowed to the
// entries that deny or allow writing, protected from the directory's inherited ones, and it
// is opened for writing. Wine enforces no access list on files, so what the lock file is made
// with and how it is opened is seen through the table.

// What the layer's CreateFileA calls of the lock file asked for.
struct LockFileOpen {
    DWORD access;
    DWORD disposition;
    std::string list;  // the access list given, as SDDL; "" for none
    bool opened;
};

std::vector<LockFileOpen>& LockFileOpens() {
    static std::vector<LockFileOpen> opens;
    return opens;
}

bool IsLockFile(const char* path) {
    const std::string name = path ? path : "";
    const std::string lockName = "\\wevtucinfo.lock";
    return name.size() > lockName.size() &&
           name.compare(name.size() - lockName.size(), lockName.size(), lockName) == 0;
}

// The access list of `descriptor` as the system writes it in SDDL.
std::string ListText(PSECURITY_DESCRIPTOR descriptor) {
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return "unconvertible";
    }
    std::string list = text;
    LocalFree(text);
    return list;
}

// `sddl` as the system writes it back, so that texts compare whatever the spelling.
std::string Normalised(const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return std::string("unparsable: ") + sddl;
    }
    std::string list = ListText(descriptor);
    LocalFree(descriptor);
    return list;
}

void WatchLockFileOpens() {
    LockFileOpens().clear();
    Fault<call::CreateFileA>::Watch([](HANDLE file, LPCSTR path, DWORD access, DWORD,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD,
                                       HANDLE) {
        if (!IsLockFile(path)) return;
        LockFileOpens().push_back({access, disposition,
                                   security && security->lpSecurityDescriptor
                                       ? ListText(security->lpSecurityDescriptor)
                                       : "",
                                   file != INVALID_HANDLE_VALUE});
    });
}

// The store file's access list that GetSecurityInfo reports, as SDDL; null for the real one.
const char*& StoreList() {
    static const char* list = nullptr;
    return list;
}
DWORD& StoreListError() {
    static DWORD error = ERROR_SUCCESS;
    return error;
}

DWORD WINAPI StoreListInstead(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                              PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                              PSECURITY_DESCRIPTOR* descriptor) {
    if (type == SE_FILE_OBJECT && StoreListError() != ERROR_SUCCESS) return StoreListError();
    if (type != SE_FILE_OBJECT || !StoreList()) {
        return Fault<call::GetSecurityInfo>::Real(handle, type, what, owner, group, dacl, sacl,
                                                  descriptor);
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(StoreList(), SDDL_REVISION_1,
                                                              descriptor, nullptr)) {
        return GetLastError();
    }
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    return ERROR_SUCCESS;
}

class Win32LockFile : public Win32InitFaults {
protected:
    void SetUp() override {
        Win32InitFaults::SetUp();
        MakeStore(tuc::kStoreSize);
        StoreProbe named;
        char path[tuc::platform::kPathCapacity] = {};
        ASSERT_LT(0, named.GetStorePath(path, sizeof path));
        named.fini();
        storePath_ = path;
        lockPath_ = storePath_.substr(0, storePath_.rfind('\\')) + "\\wevtucinfo.lock";
        DeleteFileA(lockPath_.c_str());
    }
    void TearDown() override {
        StoreList() = nullptr;
        StoreListError() = ERROR_SUCCESS;
        tuc_test::ResetFaults();
        DeleteFileA(lockPath_.c_str());  // it may carry a list made up here
        Win32InitFaults::TearDown();
    }
    void ReportStoreList(const char* sddl) {
        StoreList() = sddl;
        tuc::platform::syscall::Override(
            "GetSecurityInfo",
            reinterpret_cast<tuc::platform::syscall::Function>(&StoreListInstead));
    }

    std::string storePath_;
    std::string lockPath_;
};

TEST_F(Win32LockFile, IsMadeWithTheStoresWritersOnlyAndOpenedForWriting) {
    struct Case {
        const char* what;
        const char* store;     // the store file's list
        const char* lockFile;  // what the lock file is made with
    };
    const Case cases[] = {
        {"readers left out, writers and denials kept, inherited entries made its own",
         "D:AI(A;;FA;;;BA)(A;ID;FR;;;BU)(A;ID;FW;;;S-1-5-21-1-2-3-1001)(D;;FA;;;AN)(A;;FRFX;;;WD)",
         "D:P(A;;FA;;;BA)(A;;FW;;;S-1-5-21-1-2-3-1001)(D;;FA;;;AN)"},
        {"generic rights count as written", "D:(A;;GA;;;SY)(A;;GW;;;IU)(A;;GR;;;AU)",
         "D:P(A;;GA;;;SY)(A;;GW;;;IU)"},
        {"a store nobody may write gives a lock file nobody may open", "D:(A;;FR;;;WD)", "D:P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        DeleteFileA(lockPath_.c_str());
        ReportStoreList(c.store);
        WatchLockFileOpens();
        StoreProbe store;
        EXPECT_EQ(TUCRET_OK, store.init());  // Wine lets root in whatever the list
        store.fini();
        ASSERT_EQ(2u, LockFileOpens().size()) << "looked for, then made";
        EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), LockFileOpens()[0].disposition);
        EXPECT_EQ(static_cast<DWORD>(CREATE_NEW), LockFileOpens()[1].disposition);
        EXPECT_EQ(Normalised(c.lockFile), LockFileOpens()[1].list);
        for (const LockFileOpen& open : LockFileOpens())
            EXPECT_EQ(static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE), open.access);
        EXPECT_TRUE(LockFileOpens()[1].opened);
    }

    // A lock file that is there is opened for writing too, and its list left as it is.
    tuc_test::ResetFaults();
    WatchLockFileOpens();
    StoreProbe again;
    EXPECT_EQ(TUCRET_OK, again.init());
    again.fini();
    ASSERT_EQ(1u, LockFileOpens().size());
    EXPECT_EQ(static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE), LockFileOpens()[0].access);
    EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), LockFileOpens()[0].disposition);
    EXPECT_TRUE(LockFileOpens()[0].opened);
}

// An account that may not open the lock file for writing (a reader of the store) gets no lock
// that other sessions meet: init refuses, and says which step on which file and why.
TEST_F(Win32LockFile, AFailureToOpenOrMakeItForWritingRefusesInitWithTheReason) {
    struct Case {
        const char* what;
        bool exists;  // the lock file is there before init
        void (*arm)();
        DWORD error;
        std::string text;  // without ": " and the system's reason
    };
    // The open in the loop is the first CreateFileA; the lock file's the second; when it is
    // missing the store's list is read through the third, and the fourth makes it.
    const Case cases[] = {
        {"the lock file may not be opened for writing", true,
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, 2, 1); },
         ERROR_ACCESS_DENIED, "opening the store's lock file for writing " + lockPath_},
        {"the store's list cannot be read", false, [] { StoreListError() = ERROR_ACCESS_DENIED; },
         ERROR_ACCESS_DENIED, "reading the store file's access list " + storePath_},
        {"the store file cannot be opened to read its list", false,
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, 3, 1); },
         ERROR_ACCESS_DENIED, "reading the store file's access list " + storePath_},
        {"the lock file's list cannot be built", false,
         [] { Fault<call::SetSecurityDescriptorControl>::Fail(FALSE, ERROR_INVALID_PARAMETER); },
         ERROR_INVALID_PARAMETER,
         "building the access list of the store's lock file " + storePath_},
        {"the lock file cannot be made", false,
         [] { Fault<call::CreateFileA>::Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, 4, 1); },
         ERROR_ACCESS_DENIED, "making the store's lock file " + lockPath_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuc_test::ResetFaults();
        DeleteFileA(lockPath_.c_str());
        if (c.exists) {
            StoreProbe first;
            ASSERT_EQ(TUCRET_OK, first.init());
            first.fini();
        }
        StoreProbe store;
        ReportStoreList(nullptr);  // the real list, or the failure the case asks for
        HandleLedger::Start();
        c.arm();
        EXPECT_EQ(TUCRET_OPEN_FILE, store.init());
        EXPECT_FALSE(store.initialised());
        EXPECT_TRUE(HandleLedger::OpenHandles().empty());
        StoreListError() = ERROR_SUCCESS;
        tuc_test::ResetFaults();
        char reason[256] = {};
        tuc::platform::DescribeOsError(static_cast<int>(c.error), reason, sizeof reason);
        char text[1024] = {};
        tuc_last_error(text, sizeof text);
        EXPECT_EQ(c.text + ": " + reason, std::string(text));
        EXPECT_EQ(c.exists, tuc_test::FileExists(lockPath_)) << "no lock file is left half made";
        store.fini();
    }
}

}  // namespace
