// store_setup.cpp - the store file as an opening finds it on POSIX, made whole before it is
// mapped: given the store's length, kept when it holds the record alone, set aside when it is
// another file, and opened when it is one we would have made. The whole of an opening is
// mapping.cpp's (StoreMap).

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "TucDefs.h"
#include "common/last_error.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/store_map.h"
#include "platform/posix/syscalls.h"
#include "platform/store_file.h"

namespace tuc {
namespace platform {
namespace mapping {

using posix::FlockRetry;

// ---- Preparing the store file ---------------------------------------------------------------

bool GiveLength(StoreFile* file, const char* path, std::size_t length) {
    if (sys::Ftruncate(file->fd, static_cast<off_t>(length)) != 0 ||
        sys::Fdatasync(file->fd) != 0) {
        RecordFailure("giving the store file its length", path, errno);
        return false;
    }
    file->st.st_size = static_cast<off_t>(length);
    file->grown = true;  // zeros added are holes, whose space the view reserves
    return true;
}

// Sets the store file at `path`, `length` bytes long, aside beside it as copy 1 of its
// replaced files (store_file.h), the older copies moving on by one and the oldest going, and
// writes why beside it; then puts a new store from the image in its place. The copy is a
// second name of the file, never a copy of its bytes: a file of any length costs a moment,
// and until the new store is renamed over it the store is still there. False, recorded, when
// either fails; the store is then as it was, and copy 1 is gone again.
bool ReplaceSettingAside(const StoreShape& store, const char* path, std::uint64_t length) {
    constexpr char kStep[] = "setting the replaced store file aside";
    char name[NAME_MAX + 1];
    const int directory = posix::OpenDirectoryOf(path, name, sizeof name, kStep);
    if (directory < 0) return false;
    char from[NAME_MAX + 1], to[NAME_MAX + 1], reasonName[NAME_MAX + 1];
    if (!SetAsideName(to, sizeof to, name, kSetAsideCopies, true)) {
        // The longest of the names does not fit: none is made.
        RecordFailureReason(kStep, path, "the names of its copies are too long for a file name");
        sys::Close(directory);
        return false;
    }
    // The oldest goes, and each other moves on by one; what is missing is skipped, and only
    // copy 1 must be free.
    for (int slot = kSetAsideCopies; slot > 1; --slot) {
        for (const bool reason : {false, true}) {
            SetAsideName(to, sizeof to, name, slot, reason);
            SetAsideName(from, sizeof from, name, slot - 1, reason);
            if (slot == kSetAsideCopies) sys::Unlinkat(directory, to, 0);
            sys::Renameat(directory, from, directory, to);
        }
    }
    SetAsideName(to, sizeof to, name, 1, false);
    SetAsideName(reasonName, sizeof reasonName, name, 1, true);
    // Where the file system has no second names, the file is moved instead, and moved back
    // should the new store not be written.
    const bool linked = sys::Linkat(directory, name, directory, to, 0) == 0;
    const bool moved = !linked && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) &&
                       sys::Renameat(directory, name, directory, to) == 0;
    if (!linked && !moved) {
        RecordFailure(kStep, path, errno);
        sys::Close(directory);
        return false;
    }
    // The copy is what keeps the record; the reason beside it is written as well as it can be.
    char reason[1024];
    DescribeSetAside(reason, sizeof reason, store, path, length, Time32());
    {
        const FailuresUnrecorded quiet;
        posix::ReplaceWholeAt(directory, reasonName, path, reason, std::strlen(reason), nullptr);
    }
    const bool replaced =
        posix::ReplaceWholeAt(directory, name, path, store.image, store.size, nullptr);
    if (!replaced) {
        if (moved)
            sys::Renameat(directory, to, directory, name);
        else
            sys::Unlinkat(directory, to, 0);
        sys::Unlinkat(directory, reasonName, 0);
    }
    sys::Close(directory);
    return replaced;
}

bool PrepareStoreFile(const StoreShape& store, StoreFile* file, posix::Opening* opening) {
    std::uint64_t length = 0;
    const FileLookup lookup =
        posix::LookAtStore(store.path, &file->fd, &file->st, &length, opening);
    if (lookup == FileLookup::kError) return false;
    if (lookup == FileLookup::kMissing) return FileWriteWhole(store.path, store.image, store.size);
    unsigned char head[4096];  // no record is longer
    ssize_t read = 0;
    // Read only where the length alone does not decide.
    if (file->fd >= 0 && length > store.recordSize && length != store.size) {
        const std::size_t wanted = store.recordSize < sizeof head ? store.recordSize : sizeof head;
        read = sys::Pread(file->fd, head, wanted, 0);
    }
    const std::size_t headLength = read > 0 ? static_cast<std::size_t>(read) : 0;
    switch (TreatFoundStore(store, length, head, headLength)) {
        case FoundStore::kWhole:
            return true;
        case FoundStore::kRecordAlone: {
            const std::size_t reserved = store.size - store.recordSize;
            return file->fd >= 0 ? posix::AppendZerosAt(file->fd, &file->st, store.path, reserved)
                                 : FileAppendZeros(store.path, reserved);
        }
        case FoundStore::kKeepRecord:
            return GiveLength(file, store.path, store.size);
        case FoundStore::kReplace:
            // Only a regular file of ours holds bytes here; it is never lost without a copy.
            file->Drop();
            return ReplaceSettingAside(store, store.path, length);
        case FoundStore::kEmpty:
            file->Drop();
            break;
    }
    return FileWriteWhole(store.path, store.image, store.size);
}

bool OpenStoreFile(const char* path, StoreFile* file, posix::Opening* opening) {
    for (int attempt = 0; attempt < 10 && file->fd < 0; ++attempt)
        file->fd = posix::OpenStoreFile(path, &file->st, opening);
    if (file->fd < 0) return false;
    if (std::strlen(path) < sizeof file->path) {
        std::strcpy(file->path, path);
        return true;
    }
    RecordFailureReason("opening the store file", path, "too long for a path");
    file->Drop();
    return false;
}

}  // namespace mapping
}  // namespace platform
}  // namespace tuc
