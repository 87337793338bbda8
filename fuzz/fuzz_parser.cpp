// fuzz_parser.cpp - ParserTucString, both forms, on any status string.
//
// Beyond "no fault": both forms give the same result and fill the record alike; the record's
// byte 99 is never written; the sized form never writes past its size and always terminates
// what it writes; the unsized form writes nothing when it returns 0; and every integer member
// is what an independent conversion of its item gives.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TucManagerEx.h"
#include "fuzz_support.h"

namespace {

using fuzz::Check;

constexpr char kFormatError[] = "\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";

ST_COUNT_INFOtag PatternRecord() {
    ST_COUNT_INFOtag info;
    info.nItem4 = -11;
    info.nItem2 = -22;
    info.lItem3 = -33;
    std::memset(info.szItem5, 0x5A, sizeof info.szItem5);
    return info;
}

bool SameRecord(const ST_COUNT_INFOtag& a, const ST_COUNT_INFOtag& b) {
    return a.nItem4 == b.nItem4 && a.nItem2 == b.nItem2 && a.lItem3 == b.lItem3 &&
           std::memcmp(a.szItem5, b.szItem5, sizeof a.szItem5) == 0;
}

// The decimal conversion of an item, cut to its first 126 bytes, saturated to 32 bits.
std::int32_t Reference(const std::string& item) {
    const std::string window = item.substr(0, 126);
    const long long value = std::strtoll(window.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// What the string's first items say the record must hold.
void CheckAgainstItems(const std::string& status, int result, const ST_COUNT_INFOtag& info,
                       const std::string& message) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t sep = status.find('|', begin);
        if (sep == std::string::npos) break;
        items.push_back(status.substr(begin, sep - begin));
        begin = sep + 1;
    }
    const ST_COUNT_INFOtag untouched = PatternRecord();
    if (items.empty() || Reference(items[0]) != 1) {
        // No status, or not 1: item 2 is the message when a separator closes it.
        Check(SameRecord(info, untouched));
        Check(result == (items.size() >= 2 ? 1 : 0));
        if (result == 1) Check(message == items[1]);
        return;
    }
    const std::size_t complete = items.size();  // separators found, at most 4
    Check(result == (complete == 4 ? 0 : 1));
    if (result == 1) Check(message == kFormatError);
    Check(info.nItem2 == (complete >= 2 ? Reference(items[1]) : untouched.nItem2));
    Check(info.lItem3 == (complete >= 3 ? Reference(items[2]) : untouched.lItem3));
    Check(info.nItem4 == (complete >= 4 ? Reference(items[3]) : untouched.nItem4));
    if (complete == 4) {
        const std::string item5 = status.substr(begin);
        const std::size_t copied = item5.size() < 99 ? item5.size() : 99;
        Check(std::memcmp(info.szItem5, item5.data(), copied) == 0);
        for (std::size_t k = copied; k < 99; ++k) Check(info.szItem5[k] == '\0');
    } else {
        Check(std::memcmp(info.szItem5, untouched.szItem5, sizeof info.szItem5) == 0);
    }
}

// One object for the whole run: its destructor releases nothing, by design, so an object per
// input would pile up mutex mappings. Its named objects go to a private directory.
CTucManagerEx* gParser = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::MakeRunTree();
    gParser = new CTucManagerEx;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The status is a C string: it ends at the first zero byte, if any.
    const std::string status(reinterpret_cast<const char*>(data),
                             strnlen(reinterpret_cast<const char*>(data), size));
    CTucManagerEx& parser = *gParser;  // the parser needs no init

    // Unsized form, with the buffer the host must pass: zero-filled, at least 13 bytes and
    // longer than any item 2 of this string.
    const std::size_t unsizedLength = status.size() + 14;
    std::vector<char> unsized(unsizedLength, '\0');
    ST_COUNT_INFOtag reference = PatternRecord();
    const int result = parser.ParserTucString(status.c_str(), unsized.data(), reference);
    Check(result == 0 || result == 1);
    Check(reference.szItem5[99] == 0x5A);
    if (result == 0) {
        for (char c : unsized) Check(c == '\0');
    }
    const std::string message(unsized.data());  // the buffer was zero-filled
    CheckAgainstItems(status, result, reference, message);

    // Sized form: every size from none to more than enough, each in a buffer of exactly that
    // size so that one byte too many is a fault.
    const int sizes[] = {0,
                         1,
                         2,
                         12,
                         13,
                         14,
                         static_cast<int>(message.size()),
                         static_cast<int>(message.size()) + 1,
                         static_cast<int>(unsizedLength)};
    for (int capacity : sizes) {
        // A size of 0 gets a one-byte buffer, which must stay as it is.
        std::vector<char> heap(capacity > 0 ? static_cast<std::size_t>(capacity) : 1, 0x77);
        char* buffer = heap.data();
        ST_COUNT_INFOtag info = PatternRecord();
        Check(parser.ParserTucString(status.c_str(), buffer, capacity, info) == result);
        Check(SameRecord(info, reference));
        if (capacity == 0) {
            Check(buffer[0] == 0x77);
            continue;
        }
        if (result == 0) {
            for (int k = 0; k < capacity; ++k) Check(buffer[k] == 0x77);
            continue;
        }
        const std::size_t cut = message.size() < static_cast<std::size_t>(capacity - 1)
                                    ? message.size()
                                    : static_cast<std::size_t>(capacity - 1);
        Check(std::memcmp(buffer, message.data(), cut) == 0);
        Check(buffer[cut] == '\0');
    }
    // No buffer at all: the record is still filled, and nothing else happens.
    ST_COUNT_INFOtag info = PatternRecord();
    Check(parser.ParserTucString(status.c_str(), nullptr, 64, info) == result);
    Check(SameRecord(info, reference));
    return 0;
}
