// parser_test.cpp - ParserTucString, both forms, against the table of outcomes.
//
// The host's buffers are pre-filled with marks rather than zeros, so that every byte the
// parser writes, and every one it must leave alone, shows.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "support/test_dirs.h"

namespace {

constexpr char kHostByte = '\x5A';       // what the host left in the message buffer
constexpr char kItem5HostByte = '\x6B';  // what the host left in szItem5
constexpr int kUnset = -1;               // what the host left in the integers
constexpr std::size_t kMessageBuffer = 400;

// "Data format error" in GBK, then its terminator.
const std::string kFormatError("\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3\0", 13);

ST_COUNT_INFOtag HostRecord() {
    ST_COUNT_INFOtag r;
    r.nItem4 = r.nItem2 = r.lItem3 = kUnset;
    std::memset(r.szItem5, kItem5HostByte, sizeof r.szItem5);
    return r;
}

struct ParseCase {
    const char* what;
    std::string status;
    int result;
    std::string message;  // bytes written at the start of the buffer; none means untouched
    int nItem2, lItem3, nItem4;
    bool item5Written;
    std::string item5;  // text copied into szItem5 when written
};

// The record that a case expects: item 5 as strncpy with a count of 99 leaves it.
ST_COUNT_INFOtag ExpectedRecord(const ParseCase& c) {
    ST_COUNT_INFOtag r = HostRecord();
    r.nItem2 = c.nItem2;
    r.lItem3 = c.lItem3;
    r.nItem4 = c.nItem4;
    if (c.item5Written) {
        std::memset(r.szItem5, 0, 99);
        std::memcpy(r.szItem5, c.item5.data(), std::min<std::size_t>(c.item5.size(), 99));
    }
    return r;
}

void ExpectRecordEq(const ST_COUNT_INFOtag& want, const ST_COUNT_INFOtag& got) {
    EXPECT_EQ(want.nItem2, got.nItem2);
    EXPECT_EQ(want.lItem3, got.lItem3);
    EXPECT_EQ(want.nItem4, got.nItem4);
    EXPECT_EQ(std::string(want.szItem5, sizeof want.szItem5),
              std::string(got.szItem5, sizeof got.szItem5));
}

const std::string kLetters150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// Every outcome of the status string, and the edges of each conversion.
const std::vector<ParseCase>& Cases() {
    const int U = kUnset;
    const std::string none;
    static const std::vector<ParseCase> cases = {
        // what, status, result, message, nItem2, lItem3, nItem4, item5 written, item5
        {"full record", "1|500|7|3|xyz", 0, none, 500, 7, 3, true, "xyz"},
        {"later separators belong to item 5", "1|2|3|4|x|y|z", 0, none, 2, 3, 4, true, "x|y|z"},
        {"all items empty", "1||||", 0, none, 0, 0, 0, true, ""},
        {"item 5 over 99 bytes is cut", "1|500|7|3|" + kLetters150, 0, none, 500, 7, 3, true,
         kLetters150.substr(0, 99)},
        {"item 5 of 99 bytes", "1|500|7|3|" + kLetters150.substr(0, 99), 0, none, 500, 7, 3, true,
         kLetters150.substr(0, 99)},
        {"item 5 of 98 bytes", "1|500|7|3|" + kLetters150.substr(0, 98), 0, none, 500, 7, 3, true,
         kLetters150.substr(0, 98)},
        {"no fourth separator", "1|500|7|3", 1, kFormatError, 500, 7, U, false, ""},
        {"no third separator", "1|500|7", 1, kFormatError, 500, U, U, false, ""},
        {"no second separator", "1|500", 1, kFormatError, U, U, U, false, ""},
        {"status 1 alone with its separator", "1|", 1, kFormatError, U, U, U, false, ""},
        {"status 1 without a separator", "1", 0, none, U, U, U, false, ""},
        {"empty string", "", 0, none, U, U, U, false, ""},
        {"other status never fills the record", "2|xyz|7|3|x", 1, "xyz", U, U, U, false, ""},
        {"message must end with a separator", "0|xyz", 0, none, U, U, U, false, ""},
        {"empty message copies nothing", "0||", 1, none, U, U, U, false, ""},
        {"empty status is 0", "|xyz|", 1, "xyz", U, U, U, false, ""},
        {"negative status", "-1|xyz|", 1, "xyz", U, U, U, false, ""},
        {"leading zero", "01|5|6|7|x", 0, none, 5, 6, 7, true, "x"},
        {"plus sign", "+1|5|6|7|x", 0, none, 5, 6, 7, true, "x"},
        {"leading space", " 1|5|6|7|x", 0, none, 5, 6, 7, true, "x"},
        {"every C white space", "\t\n\v\f\r 1|5|6|7|x", 0, none, 5, 6, 7, true, "x"},
        {"trailing text after the digits", "1xyz|5|6|7|x", 0, none, 5, 6, 7, true, "x"},
        {"a byte that is no C white space",
         "\xA0"
         "1|xyz|",
         1, "xyz", U, U, U, false, ""},
        {"digits, then letters; no digits", "1|12ab|x|-4|t", 0, none, 12, 0, -4, true, "t"},
        {"one sign only", "1|+-5|-+5|--5|t", 0, none, 0, 0, 0, true, "t"},
        {"space after the sign stops", "1|- 5|+ 5|-0|t", 0, none, 0, 0, 0, true, "t"},
        {"white space before each item", "1| +5|\t-6|\n 7|t", 0, none, 5, -6, 7, true, "t"},
        // The 126-byte window: a status whose digit lies beyond it reads as 0.
        {"200 spaces, then the status", std::string(200, ' ') + "1|xyz|", 1, "xyz", U, U, U, false,
         ""},
        {"digit at byte 126 counts", std::string(125, ' ') + "1|5|6|7|x", 0, none, 5, 6, 7, true,
         "x"},
        {"digit at byte 127 does not", std::string(126, ' ') + "1|xyz|", 1, "xyz", U, U, U, false,
         ""},
        {"window cuts status 12 to 1", std::string(125, ' ') + "12|xyz|", 1, kFormatError, 0, U, U,
         false, ""},
        {"window in item 2", "1|" + std::string(124, ' ') + "123|6|7|x", 0, none, 12, 6, 7, true,
         "x"},
        {"window in item 3", "1|5|" + std::string(121, '0') + "987654|7|x", 0, none, 5, 98765, 7,
         true, "x"},
        {"window in item 4", "1|5|6|" + std::string(123, ' ') + "-789|x", 0, none, 5, 6, -78, true,
         "x"},
        // Beyond 32 bits the values saturate; a wrap would make 4294967297 a status of 1.
        {"largest and smallest values", "1|2147483647|-2147483648|-2147483648|x", 0, none, INT_MAX,
         INT_MIN, INT_MIN, true, "x"},
        {"one past the range", "1|2147483648|-2147483649|2147483648|x", 0, none, INT_MAX, INT_MIN,
         INT_MAX, true, "x"},
        {"far past the range", "1|99999999999999999999|4294967296|-99999999999999999999|x", 0, none,
         INT_MAX, INT_MAX, INT_MIN, true, "x"},
        {"status 2^32 + 1 is no status 1", "4294967297|big|", 1, "big", U, U, U, false, ""},
        // A GBK character whose second byte is '|' is split by the separator.
        {"GBK second byte 0x7C ends the message", "2|\xB1|\xB2\xE2|more", 1, "\xB1", U, U, U, false,
         ""},
        {"GBK second byte 0x7C splits item 5 not", "1|5|6|7|\x81|\x81|", 0, none, 5, 6, 7, true,
         "\x81|\x81|"},
        {"GBK second byte 0x7C in item 2", "1|\x81|5|6|7|x", 0, none, 0, 5, 6, true, "7|x"},
        {"long message item", "3|" + std::string(300, 'm') + "|", 1, std::string(300, 'm'), U, U, U,
         false, ""},
    };
    return cases;
}

class ParserTest : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        manager_.reset(new CTucManagerEx);
    }
    void TearDown() override {
        manager_->fini();
        manager_.reset();
        IsolatedDirs::TearDown();
    }
    std::unique_ptr<CTucManagerEx> manager_;
};

}  // namespace

TEST_F(ParserTest, TableOfOutcomes) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<char> message(kMessageBuffer, kHostByte);
        ST_COUNT_INFOtag info = HostRecord();
        EXPECT_EQ(c.result, manager_->ParserTucString(c.status.c_str(), message.data(), info));

        std::vector<char> want(kMessageBuffer, kHostByte);
        std::memcpy(want.data(), c.message.data(), c.message.size());
        EXPECT_EQ(want, message);
        ExpectRecordEq(ExpectedRecord(c), info);
    }
}

// With room to spare the sized form gives the same result and record, and the same message
// but for the terminator that it always adds.
TEST_F(ParserTest, SizedFormAgreesWithTheTableGivenRoom) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<char> message(kMessageBuffer, kHostByte);
        ST_COUNT_INFOtag info = HostRecord();
        EXPECT_EQ(c.result, manager_->ParserTucString(c.status.c_str(), message.data(),
                                                      static_cast<int>(message.size()), info));

        std::vector<char> want(kMessageBuffer, kHostByte);
        if (c.result == 1) {
            std::string text = c.message;
            if (text.empty() || text.back() != '\0') text += '\0';
            std::memcpy(want.data(), text.data(), text.size());
        }
        EXPECT_EQ(want, message);
        ExpectRecordEq(ExpectedRecord(c), info);
    }
}

TEST_F(ParserTest, SizedFormNeverWritesPastTheBuffer) {
    const std::string err = kFormatError;
    struct Case {
        const char* what;
        std::string status;
        int size;
        int result;
        std::string written;  // bytes from the start; everything after is the host's
    } const cases[] = {
        {"message cut to size - 1", "2|abcdef|", 4, 1, std::string("abc\0", 4)},
        {"message that just fits", "2|abcdef|", 7, 1, std::string("abcdef\0", 7)},
        {"room to spare", "2|abcdef|", 20, 1, std::string("abcdef\0", 7)},
        {"size 1 leaves an empty text", "2|abcdef|", 1, 1, std::string("\0", 1)},
        {"empty message is an empty text", "0||", 8, 1, std::string("\0", 1)},
        {"size 0 writes nothing", "2|abcdef|", 0, 1, ""},
        {"negative size writes nothing", "2|abcdef|", -5, 1, ""},
        {"format error that fits", "1|5", 13, 1, err},
        {"format error cut", "1|5", 5, 1, err.substr(0, 4) + std::string(1, '\0')},
        {"format error, size 0", "1|5", 0, 1, ""},
        {"no message outcome writes nothing", "0|abc", 8, 0, ""},
        {"record outcome writes nothing", "1|5|6|7|x", 8, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> message(64, kHostByte);
        ST_COUNT_INFOtag info = HostRecord();
        EXPECT_EQ(c.result,
                  manager_->ParserTucString(c.status.c_str(), message.data(), c.size, info));
        std::vector<char> want(64, kHostByte);
        std::memcpy(want.data(), c.written.data(), c.written.size());
        EXPECT_EQ(want, message);
    }
}

// A host that wants no message passes none; the record and the result come all the same.
TEST_F(ParserTest, SizedFormWithoutABufferStillFillsTheRecord) {
    ST_COUNT_INFOtag info = HostRecord();
    EXPECT_EQ(1, manager_->ParserTucString("1|5|6|7", nullptr, 0, info));
    EXPECT_EQ(5, info.nItem2);
    EXPECT_EQ(6, info.lItem3);
    EXPECT_EQ(kUnset, info.nItem4);

    info = HostRecord();
    EXPECT_EQ(0, manager_->ParserTucString("1|5|6|7|x", nullptr, 100, info));
    EXPECT_EQ(7, info.nItem4);
    EXPECT_STREQ("x", info.szItem5);

    info = HostRecord();
    EXPECT_EQ(1, manager_->ParserTucString("2|abc|", nullptr, 100, info));
    ExpectRecordEq(HostRecord(), info);
}

// The parser uses nothing of the object: it works before init, and on a zero-filled record it
// leaves the text terminated.
TEST_F(ParserTest, WorksWithoutInitOnZeroFilledBuffers) {
    char message[32] = {};
    ST_COUNT_INFOtag info = {};
    EXPECT_EQ(0, manager_->ParserTucString(("1|1|2|3|" + kLetters150).c_str(), message, info));
    EXPECT_EQ(kLetters150.substr(0, 99), std::string(info.szItem5));
    EXPECT_EQ(1, manager_->ParserTucString("7|hello|", message, info));
    EXPECT_STREQ("hello", message);
}
