// files.cpp - store and backup files on Win32.
//
// The store file is made and extended with the platform's own calls, each write in one call.
// A file with a live mapping cannot be emptied or replaced on Windows (the system refuses),
// so writing it in place cannot pull a record from under another process.
#include <cstdio>
#include <cstring>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace sys = win32::sys;

namespace {

// True when `path` holds a wildcard, which FindFirstFileA would expand to another file.
bool HasWildcard(const char* path) {
    return std::strpbrk(path, "*?") != nullptr;
}

// Writes `size` bytes in a single WriteFile; true only if all of them were written.
bool WriteOnce(HANDLE file, const void* data, std::size_t size) {
    DWORD written = 0;
    return sys::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// A backup's temporaries are "~tuc<process id: 8 hex digits><count: 4>.tmp" beside it. True
// when the process of that id has ended; a live process, ours included, and a process that
// now has that id keep theirs.
bool HasEnded(DWORD processId) {
    if (processId == GetCurrentProcessId()) return false;
    HANDLE process = sys::OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = sys::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    sys::CloseHandle(process);
    return ended;
}

constexpr char kTempPrefix[] = "~tuc";
constexpr std::size_t kTempNameLength = 4 + 8 + 4 + 4;  // prefix, id, count, ".tmp"

// The process id in `name` when it is a temporary of FileCopy.
bool TempOwner(const char* name, DWORD* processId) {
    if (std::strlen(name) != kTempNameLength || _strnicmp(name, kTempPrefix, 4) != 0 ||
        _stricmp(name + 16, ".tmp") != 0)
        return false;
    unsigned long id = 0;
    for (int i = 4; i < 16; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        if (i < 12) id = id * 16 + static_cast<unsigned long>(digit);
    }
    *processId = static_cast<DWORD>(id);
    return true;
}

// Length of the directory part of `path`, its separator included.
std::size_t DirectoryLength(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (!slash || (forward && forward > slash)) slash = forward;
    return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

// Removes the temporaries beside `to` that writers which have ended left behind (killed between
// their copy and their move).
void RemoveDeadTemps(const char* to) {
    const std::size_t dirLength = DirectoryLength(to);
    char pattern[MAX_PATH];
    const int n = std::snprintf(pattern, sizeof pattern, "%.*s%s*.tmp", static_cast<int>(dirLength),
                                to, kTempPrefix);
    if (HasWildcard(to) || n <= 0 || static_cast<std::size_t>(n) >= sizeof pattern) return;
    WIN32_FIND_DATAA entry;
    HANDLE search = sys::FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        DWORD owner = 0;
        char temp[MAX_PATH];
        if (!TempOwner(entry.cFileName, &owner) || !HasEnded(owner) ||
            dirLength + std::strlen(entry.cFileName) >= sizeof temp)
            continue;
        std::memcpy(temp, to, dirLength);
        std::strcpy(temp + dirLength, entry.cFileName);
        sys::DeleteFileA(temp);
    } while (sys::FindNextFileA(search, &entry));
    sys::FindClose(search);
}

}  // namespace

FileLookup FileLength(const char* path, std::uint64_t* length) {
    if (!path || HasWildcard(path)) {
        RecordFailureReason("looking up the file", path, "the path holds a wildcard");
        return FileLookup::kError;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = sys::FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return FileLookup::kMissing;
        RecordFailure("looking up the file", path, error);
        return FileLookup::kError;
    }
    sys::FindClose(search);
    // A directory is found with length 0, as the lookup reports it; making a store over it
    // then fails as it should.
    *length = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? 0
                  : (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    return FileLookup::kFound;
}

bool FileAppendZeros(const char* path, std::size_t count) {
    constexpr char kStep[] = "adding the reserved bytes to the store file";
    if (!path || count > 0x7fffffff) return false;
    HANDLE file = sys::CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure("opening the store file to add its reserved bytes", path, GetLastError());
        return false;
    }
    LONG high = 0;
    const DWORD low = sys::SetFilePointer(file, 0, &high, FILE_END);
    bool ok = !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
    if (!ok) RecordFailure(kStep, path, GetLastError());
    if (ok) {
        static const char zeros[1024] = {};
        if (count <= sizeof zeros) {
            ok = WriteOnce(file, zeros, count);
        } else {
            char* buffer =
                static_cast<char*>(sys::HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count));
            ok = buffer && WriteOnce(file, buffer, count);
            if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
        }
        if (!ok) RecordFailure(kStep, path, GetLastError());
        // A part-written extension is taken back, so the record is kept for the next try
        // instead of being replaced as a file of the wrong length.
        if (!ok) {
            LONG backHigh = high;
            if (sys::SetFilePointer(file, static_cast<LONG>(low), &backHigh, FILE_BEGIN) == low) {
                sys::SetEndOfFile(file);
            }
        }
    }
    return sys::CloseHandle(file) && ok;
}

bool FileWriteWhole(const char* path, const void* data, std::size_t size) {
    if (!path || size > 0x7fffffff) return false;
    // Creates the file or empties the one there; with no sharing, a racing writer's open fails.
    HANDLE file = sys::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure("making the store file", path, GetLastError());
        return false;
    }
    const bool ok = WriteOnce(file, data, size);
    if (!ok) RecordFailure("writing the store file", path, GetLastError());
    return sys::CloseHandle(file) && ok;
}

bool FileCopy(const char* from, const char* to) {
    if (!from || !to) return false;
    // Copied under a temporary name beside the target and moved over it, so that a reader of
    // the target never sees a part of the copy. The temporary's name is no longer than the
    // backup's ("~tuc", 8 + 4 hex digits, ".tmp": 20 characters against 21), so that every
    // backup path within MAX_PATH has its temporary within MAX_PATH too, for the ANSI calls.
    static LONG counter = 0;
    const std::size_t directory = DirectoryLength(to);
    char temp[MAX_PATH];
    const int n = std::snprintf(
        temp, sizeof temp, "%.*s%s%08lx%04lx.tmp", static_cast<int>(directory), to, kTempPrefix,
        GetCurrentProcessId(), static_cast<unsigned long>(InterlockedIncrement(&counter)) & 0xFFFF);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof temp) {
        RecordFailureReason("naming a temporary file beside", to, "too long for a path");
        return false;
    }
    RemoveDeadTemps(to);
    // The copy's bytes reach the disk before its name does: MOVEFILE_WRITE_THROUGH waits for
    // the move alone, and a crash after it must not leave a backup whose bytes were lost.
    bool ok = sys::CopyFileA(from, temp, FALSE) != 0;
    if (!ok) RecordFailure("copying the file", from, GetLastError());
    ok = ok && win32::FlushFile(temp);
    if (ok && !sys::MoveFileExA(temp, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RecordFailure("putting the copy in place of", to, GetLastError());
        ok = false;
    }
    if (!ok) sys::DeleteFileA(temp);
    return ok;
}

FileLookup FileReadSmall(const char* path, void* data, std::size_t capacity,
                         std::uint64_t* length) {
    constexpr char kStep[] = "reading the file";
    if (!path || capacity > 0x7fffffff) return FileLookup::kError;
    HANDLE file =
        sys::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return FileLookup::kMissing;
        RecordFailure(kStep, path, error);
        return FileLookup::kError;
    }
    // Read to its end, and one byte more tells a longer file.
    DWORD got = 0;
    bool ok = sys::ReadFile(file, data, static_cast<DWORD>(capacity), &got, nullptr) != 0;
    char more = 0;
    DWORD extra = 0;
    ok = ok && (got < capacity || sys::ReadFile(file, &more, 1, &extra, nullptr) != 0);
    if (!ok) RecordFailure(kStep, path, GetLastError());
    sys::CloseHandle(file);
    *length = static_cast<std::uint64_t>(got) + extra;
    return ok ? FileLookup::kFound : FileLookup::kError;
}

namespace win32 {

bool FlushFile(const char* path) {
    HANDLE file = sys::CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure("opening the copy to flush it", path, GetLastError());
        return false;
    }
    const bool ok = sys::FlushFileBuffers(file) != 0;
    if (!ok) RecordFailure("flushing the copy", path, GetLastError());
    return sys::CloseHandle(file) && ok;
}

}  // namespace win32

}  // namespace platform
}  // namespace tuc
