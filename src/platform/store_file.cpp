// store_file.cpp - a store file found at another length than the store's (store_file.h): the
// treatment it gets, and the names and the reason of a replaced file's copy.
#include "platform/store_file.h"

#include <cstdio>

namespace tuc {
namespace platform {

FoundStore TreatFoundStore(const StoreShape& store, std::uint64_t length, const void* head,
                           std::size_t headLength) {
    if (length == store.size) return FoundStore::kWhole;
    if (length == store.recordSize) return FoundStore::kRecordAlone;
    if (length == 0) return FoundStore::kEmpty;
    if (length < store.recordSize || headLength < store.recordSize || !store.image || !head)
        return FoundStore::kReplace;
    const unsigned char* image = static_cast<const unsigned char*>(store.image);
    const unsigned char* found = static_cast<const unsigned char*>(head);
    for (std::size_t k = 0; k < store.recordSize; ++k) {
        if (image[k] != 0 && found[k] != image[k]) return FoundStore::kReplace;
    }
    return FoundStore::kKeepRecord;
}

bool SetAsideName(char* out, std::size_t capacity, const char* path, int slot, bool reason) {
    const int n = std::snprintf(out, capacity, "%s.replaced-%d%s", path ? path : "", slot,
                                reason ? ".txt" : "");
    return path && n > 0 && static_cast<std::size_t>(n) < capacity;
}

namespace {

// The UTC date and time of `when` as "2026-01-31 23:59:59", without the C library's tables
// (which are not the same on every platform, nor safe among threads on all).
void FormatUtc(char* out, std::size_t capacity, std::int32_t when) {
    const long long seconds = when;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(out, capacity, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month, day,
                  rest / 3600, rest % 3600 / 60, rest % 60);
}

}  // namespace

void DescribeSetAside(char* out, std::size_t capacity, const StoreShape& store, const char* path,
                      std::uint64_t length, std::int32_t when) {
    char date[32];
    FormatUtc(date, sizeof date, when);
    char why[200];
    if (length < store.recordSize)
        std::snprintf(why, sizeof why, "shorter than the %lu-byte record",
                      static_cast<unsigned long>(store.recordSize));
    else
        std::snprintf(why, sizeof why,
                      "and its first %lu bytes hold no record of a store (the marker and the "
                      "signature that every store's record carries are not there)",
                      static_cast<unsigned long>(store.recordSize));
    std::snprintf(out, capacity,
                  "%s UTC: the store file %s was %llu byte%s long, neither a store (%lu bytes) "
                  "nor its record alone (%lu bytes), %s; it was set aside as this copy, and a "
                  "new store was made in its place\n",
                  date, path, static_cast<unsigned long long>(length), length == 1 ? "" : "s",
                  static_cast<unsigned long>(store.size),
                  static_cast<unsigned long>(store.recordSize), why);
}

}  // namespace platform
}  // namespace tuc
