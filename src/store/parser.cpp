// parser.cpp - ParserTucString: splits a '|'-separated status string into ST_COUNT_INFOtag or
// a message text.
//
// Both overloads run one routine; they differ only in how a message reaches the host's buffer.
// The parser touches nothing of the object, so it works before init and needs no lock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TucManagerEx.h"
#include "common/decimal.h"
#include "store/parser.h"

namespace {

constexpr char kSeparator = '|';  // searched byte by byte, blind to double-byte characters

// Only this many leading bytes of a numeric item take part in its conversion.
constexpr std::size_t kConversionWindow = 126;

// Bytes of item 5 copied into szItem5; its byte 99 is left to the host.
constexpr std::size_t kItem5Chars = 99;

// "Data format error" in GBK (code page 936), written with its terminator.
constexpr char kFormatError[] = "\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
static_assert(sizeof kFormatError == 13, "12 message bytes and the terminator");

// atoi/atol over the bytes [begin, end), cut to the conversion window.
std::int32_t ConvertItem(const char* begin, const char* end) {
    if (static_cast<std::size_t>(end - begin) > kConversionWindow) {
        end = begin + kConversionWindow;
    }
    return tuc::SaturatingDecimal(begin, end);
}

// Where a message goes. The unsized form trusts the host's buffer as it always has: item 2
// without a terminator, the format-error message with one. The sized form cuts every message
// to capacity - 1 bytes and terminates it; with no buffer it writes nothing.
struct MessageSink {
    char* buffer;
    std::size_t capacity;
    bool sized;

    void Write(const char* bytes, std::size_t count, bool terminate) const {
        if (!sized) {
            std::memcpy(buffer, bytes, count);
            if (terminate) buffer[count] = '\0';
            return;
        }
        if (buffer == nullptr || capacity == 0) return;
        if (count > capacity - 1) count = capacity - 1;
        std::memcpy(buffer, bytes, count);
        buffer[count] = '\0';
    }
};

int Parse(const char* status, const MessageSink& message, ST_COUNT_INFOtag& info) {
    const char* sep1 = std::strchr(status, kSeparator);
    if (sep1 == nullptr) return 0;

    if (ConvertItem(status, sep1) != 1) {
        // Any other status: item 2 is a message, but only when a separator closes it.
        const char* sep2 = std::strchr(sep1 + 1, kSeparator);
        if (sep2 == nullptr) return 0;
        message.Write(sep1 + 1, static_cast<std::size_t>(sep2 - (sep1 + 1)), false);
        return 1;
    }

    // Status 1. Each member is stored as soon as its item is complete, so a string that
    // stops short leaves the earlier members written.
    const char* sep2 = std::strchr(sep1 + 1, kSeparator);
    if (sep2 == nullptr) {
        message.Write(kFormatError, sizeof kFormatError - 1, true);
        return 1;
    }
    info.nItem2 = ConvertItem(sep1 + 1, sep2);

    const char* sep3 = std::strchr(sep2 + 1, kSeparator);
    if (sep3 == nullptr) {
        message.Write(kFormatError, sizeof kFormatError - 1, true);
        return 1;
    }
    info.lItem3 = ConvertItem(sep2 + 1, sep3);

    const char* sep4 = std::strchr(sep3 + 1, kSeparator);
    if (sep4 == nullptr) {
        message.Write(kFormatError, sizeof kFormatError - 1, true);
        return 1;
    }
    info.nItem4 = ConvertItem(sep3 + 1, sep4);
    // Item 5 runs to the end, later separators included; byte 99 stays the host's.
    std::strncpy(info.szItem5, sep4 + 1, kItem5Chars);
    return 0;
}

}  // namespace

int CTucManagerEx::ParserTucString(const char* szStatus, char* szMessage, ST_COUNT_INFOtag& info) {
    return Parse(szStatus, MessageSink{szMessage, 0, false}, info);
}

int CTucManagerEx::ParserTucString(const char* szStatus, char* szMessage, int nMessageSize,
                                   ST_COUNT_INFOtag& info) {
    return tuc::ParseStatusSized(szStatus, szMessage, nMessageSize, info);
}

int tuc::ParseStatusSized(const char* status, char* message, int messageSize,
                          ST_COUNT_INFOtag& info) {
    const std::size_t capacity = messageSize > 0 ? static_cast<std::size_t>(messageSize) : 0;
    return Parse(status, MessageSink{message, capacity, true}, info);
}
