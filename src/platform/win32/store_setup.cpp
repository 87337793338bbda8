// store_setup.cpp - the store file on Win32, made whole before a section is made over it.
//
// Made and mended only while no section of the store is live, under the set-up guard
// (mapping.cpp): a file that a section is over cannot be emptied or cut on Windows (the system
// refuses while any view of it exists), so a live record is never pulled from under another
// process, and there is no length of a live store to mend.
#include <cstdint>
#include <cstring>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/store_file.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// Reads the first bytes of the file `path` into `head`, at most `capacity`: how many were
// read, 0 when it cannot be read (then nothing is kept of it but a copy).
std::size_t ReadHead(const char* path, void* head, std::size_t capacity) {
    HANDLE file = sys::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD read = 0;
    const bool ok = sys::ReadFile(file, head, static_cast<DWORD>(capacity), &read, nullptr) != 0;
    sys::CloseHandle(file);
    return ok ? read : 0;
}

// Gives the file `path` the store's `length` in place: cut, or zeros added after what it
// holds; the record at its start is not touched. False, recorded, when it cannot be done.
bool GiveLength(const char* path, std::size_t length) {
    constexpr char kStep[] = "giving the store file its length";
    HANDLE file = sys::CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure(kStep, path, static_cast<int>(GetLastError()));
        return false;
    }
    const bool ok = sys::SetFilePointer(file, static_cast<LONG>(length), nullptr, FILE_BEGIN) !=
                        INVALID_SET_FILE_POINTER &&
                    sys::SetEndOfFile(file) != 0 && sys::FlushFileBuffers(file) != 0;
    if (!ok) RecordFailure(kStep, path, static_cast<int>(GetLastError()));
    sys::CloseHandle(file);
    return ok;
}

// Sets the store file `path`, `length` bytes long, aside beside it as copy 1 of its replaced
// files (store_file.h), the older copies moving on by one and the oldest going, writes why
// beside it, and puts a new store from the image in its place. False, recorded, when either
// fails: the file is then moved back, and the store is as it was.
bool ReplaceSettingAside(const StoreShape& store, const char* path, std::uint64_t length) {
    constexpr char kStep[] = "setting the replaced store file aside";
    char from[MAX_PATH], to[MAX_PATH], reasonPath[MAX_PATH];
    if (!SetAsideName(to, sizeof to, path, kSetAsideCopies, true)) {
        RecordFailureReason(kStep, path, "the paths of its copies are longer than 259 bytes");
        return false;
    }
    // The oldest goes, and each other moves on by one; what is missing is skipped.
    for (int slot = kSetAsideCopies; slot > 1; --slot) {
        for (const bool reason : {false, true}) {
            SetAsideName(to, sizeof to, path, slot, reason);
            SetAsideName(from, sizeof from, path, slot - 1, reason);
            if (slot == kSetAsideCopies) sys::DeleteFileA(to);
            sys::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
        }
    }
    SetAsideName(to, sizeof to, path, 1, false);
    SetAsideName(reasonPath, sizeof reasonPath, path, 1, true);
    if (!sys::MoveFileExA(path, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RecordFailure(kStep, path, static_cast<int>(GetLastError()));
        return false;
    }
    // The copy is what keeps the record; the reason beside it is written as well as it can be.
    char reason[1024];
    DescribeSetAside(reason, sizeof reason, store, path, length, Time32());
    {
        const FailuresUnrecorded quiet;
        FileWriteWhole(reasonPath, reason, std::strlen(reason));
    }
    if (FileWriteWhole(path, store.image, store.size)) return true;
    sys::MoveFileExA(to, path, MOVEFILE_WRITE_THROUGH);
    sys::DeleteFileA(reasonPath);
    return false;
}

}  // namespace

namespace win32 {

StoreResult PrepareStoreFile(const StoreShape& store, const char* path) {
    std::uint64_t length = 0;
    const FileLookup lookup = FileLength(path, &length);
    if (lookup == FileLookup::kError) return StoreResult::kFileFailed;
    if (lookup == FileLookup::kMissing)
        return FileWriteWhole(path, store.image, store.size) ? StoreResult::kOk
                                                             : StoreResult::kFileFailed;
    unsigned char head[4096];  // no record is longer
    std::size_t headLength = 0;
    // Read only where the length alone does not decide.
    if (length > store.recordSize && length != store.size)
        headLength =
            ReadHead(path, head, store.recordSize < sizeof head ? store.recordSize : sizeof head);
    bool done = false;
    switch (TreatFoundStore(store, length, head, headLength)) {
        case FoundStore::kWhole:
            done = true;
            break;
        case FoundStore::kRecordAlone:
            // Keep it and add the reserved bytes.
            done = FileAppendZeros(path, store.size - store.recordSize);
            break;
        case FoundStore::kKeepRecord:
            done = GiveLength(path, store.size);
            break;
        case FoundStore::kReplace:
            done = ReplaceSettingAside(store, path, length);
            break;
        case FoundStore::kEmpty:
            done = FileWriteWhole(path, store.image, store.size);
            break;
    }
    return done ? StoreResult::kOk : StoreResult::kFileFailed;
}

HANDLE StoreFileOpen(const char* path) {
    if (!path) return nullptr;
    // Ten tries, one straight after the other, as the store's first hosts made them: under the
    // set-up guard no writer of this library holds the file, but a program outside it that
    // opens the file without sharing writes (a scanner, a backup tool) holds it so for a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        HANDLE file = sys::CreateFileA(
            path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING,
            FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        RecordFailure("opening the store file", path, GetLastError());
    }
    return nullptr;
}

}  // namespace win32

}  // namespace platform
}  // namespace tuc
