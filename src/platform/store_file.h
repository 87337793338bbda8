// store_file.h - a store file found at another length than the store's, on every platform:
// whether the record at its start is kept, and the names and the reason under which a file
// that is replaced is first set aside beside it.
//
// Each platform's mapping.cpp looks at the file, reads its first bytes and does what this
// says with its own calls; what is decided, and what the copies are called, is the same on
// both.
#ifndef TUCMANAGER_PLATFORM_STORE_FILE_H
#define TUCMANAGER_PLATFORM_STORE_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tuc {
namespace platform {

// What becomes of a store file that is found, as a making of the store treats it.
enum class FoundStore {
    kWhole,        // the store's length: used as it is
    kRecordAlone,  // the record alone: it gains the rest of the store, zeros
    kKeepRecord,   // another length, with a record of the store's at its start: that record is
                   // kept, and the file given the store's length (cut, or zeros added)
    kReplace,      // bytes that hold no record of the store's: set aside, then replaced
    kEmpty,        // nothing to keep (no bytes): replaced
};

// The treatment of a file of `length` bytes whose first `headLength` bytes are `head` (the
// record's length of them, or all of a shorter file's), for the store `store`. A record of the
// store's is one that carries the marks of the image's record: every byte that the image's
// record does not leave zero (the marker and the signature of a new store, which no operation
// writes) is there, at its offset.
FoundStore TreatFoundStore(const StoreShape& store, std::uint64_t length, const void* head,
                           std::size_t headLength);

// How many replaced store files are kept beside the store, the newest as copy 1; a further
// replacement removes the oldest.
constexpr int kSetAsideCopies = 3;

// The name of the set-aside copy `slot` (1 to kSetAsideCopies) of the store file `path` (a
// path or a name alone), "<path>.replaced-<slot>", or with `reason` the name of the text that
// says why it was replaced, "<path>.replaced-<slot>.txt". False when it does not fit.
bool SetAsideName(char* out, std::size_t capacity, const char* path, int slot, bool reason);

// The reason for copy 1 of the store file `path`, which was `length` bytes long and is
// replaced by a new store at `when` (seconds since 1970, UTC): one line, terminated, cut to fit.
void DescribeSetAside(char* out, std::size_t capacity, const StoreShape& store, const char* path,
                      std::uint64_t length, std::int32_t when);

}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_STORE_FILE_H
