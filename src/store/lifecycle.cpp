// lifecycle.cpp - CTucManagerEx's frame: the named mutex, making and opening the store file,
// mapping the shared record, releasing it all, the backup copy and putting a record back.
//
// Divisions: construction and assignment; locking; init and the store file; release; paths;
// backup and restore.
// The counting members are in counting.cpp, the status string parser in parser.cpp.
#include <cstdio>
#include <cstring>

#include "TucManagerEx.h"
#include "common/last_error.h"
#include "common/opened_at.h"
#include "common/text_out.h"
#include "platform/platform.h"
#include "store/tuc_info.h"

namespace platform = tuc::platform;

namespace {

// Builds the store path in a zero-filled buffer; false if the directory is unknown or the path
// would not fit, so that a cut path never names some other file.
bool StorePath(char (&path)[platform::kPathCapacity], const platform::Directories& at) {
    char directory[platform::kPathCapacity];
    if (!platform::SystemDirectory(directory, sizeof directory, at)) return false;
    if (platform::JoinPath(path, sizeof path, directory, tuc::kStoreFileName)) return true;
    tuc::RecordFailureReason("naming the store file in", directory, "the path would be too long");
    return false;
}

bool BackupPath(char (&path)[platform::kPathCapacity], const platform::Directories& at) {
    char directory[platform::kPathCapacity];
    if (!platform::HostDirectory(directory, sizeof directory, at)) return false;
    if (platform::JoinPath(path, sizeof path, directory, tuc::kBackupFileName)) return true;
    tuc::RecordFailureReason("naming the backup file in", directory, "the path would be too long");
    return false;
}

// The 1172-byte image of a new store: all zero but the marker and the signature.
void NewStoreImage(unsigned char (&image)[tuc::kStoreSize]) {
    std::memset(image, 0, sizeof image);
    TUC_INFO record;
    std::memset(&record, 0, sizeof record);
    record.nMarker = tuc::kNewStoreMarker;
    record.dwSignature = tuc::kNewStoreSignature;
    std::memcpy(image, &record, sizeof record);
}

// Maps the store for an object's members, which stay null on failure.
TUCRET_TYPE MapStore(const platform::StoreShape& store, void* mutex, void*& mapping, void*& view,
                     TUC_INFO*& info) {
    switch (platform::StoreMap(store, mutex, &view)) {
        case platform::StoreResult::kOk:
            break;
        case platform::StoreResult::kFileFailed:
            return TUCRET_OPEN_FILE;
        case platform::StoreResult::kMappingFailed:
            return TUCRET_CREATE_MAPPING;
        case platform::StoreResult::kViewFailed:
            return TUCRET_MAP_VIEW;
    }
    info = static_cast<TUC_INFO*>(view);
    // The view marks the object initialised; hosts that test the mapping member see it too.
    mapping = view;
    return TUCRET_OK;
}

// Maps the store at `at`'s system directory, made whole from a new store's image when no
// process maps it, for an object's members.
TUCRET_TYPE MapNewOrLiveStore(const platform::Directories& at, void* mutex, void*& mapping,
                              void*& view, TUC_INFO*& info) {
    unsigned char image[tuc::kStoreSize];
    NewStoreImage(image);
    // The opening finds the store file in the system directory with its other directories.
    const platform::StoreShape store = {nullptr,      tuc::kStoreFileName, tuc::kMappingName, image,
                                        sizeof image, tuc::kRecordSize,    nullptr,           at};
    return MapStore(store, mutex, mapping, view, info);
}

}  // namespace

// ---- Construction and assignment -----------------------------------------------------------

CTucManagerEx::CTucManagerEx() : CTucManagerEx(TucOpenedAt{platform::kSettingsDirectories}) {}

CTucManagerEx::CTucManagerEx(const TucOpenedAt& opened)
    : m_hMutex(platform::StoreLockOpen(tuc::kMutexName, opened.at)),
      m_hMapping(nullptr),
      m_pView(nullptr),
      m_pInfo(nullptr) {}

// Releases nothing: handles and view belong to fini, or to the end of the process.
CTucManagerEx::~CTucManagerEx() {}

// The copy becomes one more holder of the other's mutex handle and view, so that whichever
// of them calls fini last releases them, and a fini of one leaves the other working. What this
// object held before is left in place, as before copies were counted.
CTucManagerEx& CTucManagerEx::operator=(const CTucManagerEx& other) {
    if (this == &other) return *this;
    const bool newMutex = other.m_hMutex && other.m_hMutex != m_hMutex;
    const bool newView = other.m_pView && other.m_pView != m_pView;
    const bool viewShared = !newView || platform::StoreShare(other.m_pView);
    const bool mutexShared = viewShared && (!newMutex || platform::StoreLockShare(other.m_hMutex));
    if (!mutexShared) {
        // A copy that could not be counted holds nothing rather than handles it may outlive.
        // The other object still holds its view, so this only takes the added holder back.
        if (newView && viewShared) platform::StoreRelease(other.m_pView);
        tuc::RecordFailureReason("sharing the counter with a copy", nullptr, "out of memory");
        m_hMutex = nullptr;
        m_hMapping = nullptr;
        m_pView = nullptr;
        m_pInfo = nullptr;
        return *this;
    }
    m_hMutex = other.m_hMutex;
    m_hMapping = other.m_hMapping;
    m_pView = other.m_pView;
    m_pInfo = other.m_pInfo;
    return *this;
}

// ---- Locking --------------------------------------------------------------------------------

TUCRET_TYPE CTucManagerEx::LockInit() {
    m_hMutex = platform::StoreLockOpen(tuc::kMutexName, platform::kSettingsDirectories);
    return TUCRET_OK;
}

// Gives up the levels of the lock taken through this object and its copies, with the last of
// them. A handle that another thread still holds the lock through stays with the object, so
// that the holder's Unlock still releases it.
void CTucManagerEx::LockFini() {
    if (m_hMutex && platform::StoreLockClose(m_hMutex)) m_hMutex = nullptr;
}

void CTucManagerEx::Lock() {
    if (m_hMutex) platform::StoreLock(m_hMutex);
}

void CTucManagerEx::Unlock() {
    if (m_hMutex) platform::StoreUnlock(m_hMutex);
}

int CTucManagerEx::TryLock(int nMilliseconds) {
    return m_hMutex && platform::StoreTryLock(m_hMutex, nMilliseconds) ? 1 : 0;
}

// The standard's Lockable names, for std::lock_guard and std::unique_lock.
void CTucManagerEx::lock() {
    Lock();
}

void CTucManagerEx::unlock() {
    Unlock();
}

bool CTucManagerEx::try_lock() {
    return TryLock(0) != 0;
}

// ---- init and the store file ----------------------------------------------------------------

TUCRET_TYPE CTucManagerEx::init() {
    return TucOpenedAt::Init(*this, platform::kSettingsDirectories);
}

TUCRET_TYPE TucOpenedAt::Init(CTucManagerEx& counter, const Directories& at) {
    // Never count without the machine-wide lock: made if the constructor could not, or if
    // fini or LockFini let it go.
    if (!platform::StoreLockReady(&counter.m_hMutex, tuc::kMutexName, at))
        return TUCRET_CREATE_MUTEX;
    if (counter.m_pView) return TUCRET_OK;
    return MapNewOrLiveStore(at, counter.m_hMutex, counter.m_hMapping, counter.m_pView,
                             counter.m_pInfo);
}

TUCRET_TYPE CTucManagerEx::FileInit() {
    return MapNewOrLiveStore(platform::kSettingsDirectories, m_hMutex, m_hMapping, m_pView,
                             m_pInfo);
}

// The live mapping whatever `szStorePath` says; without one, the file there, as it is.
TUCRET_TYPE CTucManagerEx::LoadParaminfo(const char* szStorePath) {
    char path[platform::kPathCapacity];
    if (!StorePath(path, platform::kSettingsDirectories)) return TUCRET_CREATE_MAPPING;
    // A null path names no file: with no live mapping there is nothing to open.
    const platform::StoreShape store = {path,
                                        nullptr,
                                        tuc::kMappingName,
                                        nullptr,
                                        tuc::kStoreSize,
                                        tuc::kRecordSize,
                                        szStorePath ? szStorePath : "",
                                        platform::kSettingsDirectories};
    return MapStore(store, m_hMutex, m_hMapping, m_pView, m_pInfo);
}

// ---- Release --------------------------------------------------------------------------------

// The object lets go of its view before its lock: a call that starts from here finds it not
// initialised, and one already under the lock (in another thread) keeps the view it draws on
// until its holder's last Unlock.
void CTucManagerEx::fini() {
    void* const view = m_pView;
    m_hMapping = nullptr;
    m_pView = nullptr;
    m_pInfo = nullptr;
    void* const mutex = m_hMutex;
    LockFini();
    if (view) platform::StoreReleaseAfterLock(m_hMutex ? mutex : nullptr, view);
}

void CTucManagerEx::FileFini() {
    if (m_pView) platform::StoreRelease(m_pView);
    m_hMapping = nullptr;
    m_pView = nullptr;
    m_pInfo = nullptr;
}

void CTucManagerEx::UnLoadParaminfo() {
    FileFini();
}

int CTucManagerEx::EncodeInt4(int nValue) {
    return nValue;
}

int CTucManagerEx::DecodeInt4(int nValue) {
    return nValue;
}

// ---- Paths ----------------------------------------------------------------------------------

int CTucManagerEx::GetStorePath(char* szPath, int nSize) const {
    return TucOpenedAt::StorePath(szPath, nSize, platform::kSettingsDirectories);
}

int CTucManagerEx::GetBackupPath(char* szPath, int nSize) const {
    return TucOpenedAt::BackupPath(szPath, nSize, platform::kSettingsDirectories);
}

int TucOpenedAt::StorePath(char* out, int size, const Directories& at) {
    char path[platform::kPathCapacity];
    return tuc::CopyWholeText(::StorePath(path, at) ? path : nullptr, out, size);
}

int TucOpenedAt::BackupPath(char* out, int size, const Directories& at) {
    char path[platform::kPathCapacity];
    return tuc::CopyWholeText(::BackupPath(path, at) ? path : nullptr, out, size);
}

// ---- Backup and restore ---------------------------------------------------------------------

int CTucManagerEx::BakFile() {
    return TucOpenedAt::Backup(platform::kSettingsDirectories);
}

int TucOpenedAt::Backup(const Directories& at) {
    char backupPath[platform::kPathCapacity];
    char storePath[platform::kPathCapacity];
    if (!::BackupPath(backupPath, at) || !::StorePath(storePath, at)) return TUCRET_BACKUP_FAILED;
    return platform::FileCopy(storePath, backupPath) ? TUCRET_OK : TUCRET_BACKUP_FAILED;
}

int CTucManagerEx::RestoreFile(const char* szPath) {
    return TucOpenedAt::Restore(*this, szPath, platform::kSettingsDirectories);
}

int TucOpenedAt::Restore(CTucManagerEx& counter, const char* szPath, const Directories& at) {
    if (!counter.m_pInfo) return TUCRET_NOT_INITIALISED;
    if (!counter.m_hMutex) return TUCRET_CREATE_MUTEX;  // never written without the lock
    char backupPath[platform::kPathCapacity];
    if (!szPath && !::BackupPath(backupPath, at)) return TUCRET_BACKUP_FAILED;
    const char* path = szPath ? szPath : backupPath;
    unsigned char image[tuc::kStoreSize];
    std::uint64_t length = 0;
    const platform::FileLookup lookup = platform::FileReadSmall(path, image, sizeof image, &length);
    if (lookup == platform::FileLookup::kMissing) {
        tuc::RecordFailureReason("restoring the record from", path, "there is no such file");
        return TUCRET_BACKUP_FAILED;
    }
    if (lookup != platform::FileLookup::kFound) return TUCRET_BACKUP_FAILED;
    if (length != tuc::kStoreSize && length != tuc::kRecordSize) {
        char reason[200];
        char size[40];
        // A longer file's own length is not told on every platform.
        if (length > tuc::kStoreSize)
            std::snprintf(size, sizeof size, "longer than a store");
        else
            std::snprintf(size, sizeof size, "%u bytes long", static_cast<unsigned>(length));
        std::snprintf(reason, sizeof reason,
                      "it is %s, neither a store (%u bytes) nor the %u-byte record alone; "
                      "nothing was written",
                      size, static_cast<unsigned>(tuc::kStoreSize),
                      static_cast<unsigned>(tuc::kRecordSize));
        tuc::RecordFailureReason("restoring the record from", path, reason);
        return TUCRET_BACKUP_FAILED;
    }
    // Through the mapping, under the lock: every view sees the whole record at once, and the
    // file is never rewritten under a live mapping.
    counter.Lock();
    std::memcpy(counter.m_pInfo, image, sizeof(TUC_INFO));
    counter.Unlock();
    return TUCRET_OK;
}
