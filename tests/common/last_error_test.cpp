// last_error_test.cpp - the per-thread failure record as a host reads it with tuc_last_error.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/last_error.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "tuc_error.h"

namespace {

// Returns the calling thread's record as a string. Each use also checks that the count
// tuc_last_error gives is the text's length without its terminator.
std::string LastError() {
    char text[1024];
    const int n = tuc_last_error(text, sizeof text);
    EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(n));
    return text;
}

class LastErrorRecord : public ::testing::Test {
protected:
    // The record belongs to the thread, not to the fixture, so a failure recorded earlier on the
    // same thread would otherwise still be there when a test starts.
    void SetUp() override { tuc::ClearLastFailure(); }
};

TEST_F(LastErrorRecord, NothingFailedReadsAsEmpty) {
    // The buffer starts full of other text, so the empty string below can only come from a
    // terminator the call wrote.
    char text[8] = "garbage";
    EXPECT_EQ(0, tuc_last_error(text, sizeof text));
    EXPECT_STREQ("", text);
}

TEST_F(LastErrorRecord, SaysTheStepThePathAndTheSystemsReason) {
    char reason[160];
    // The reason's wording differs between systems, so the expected text is built from the
    // platform's own description instead of a literal.
    tuc::platform::DescribeOsError(ENOENT, reason, sizeof reason);
    ASSERT_STRNE("", reason);
    tuc::RecordFailure("opening the store file", "/nowhere/store.dat", ENOENT);
    EXPECT_EQ(std::string("opening the store file /nowhere/store.dat: ") + reason, LastError());

    tuc::RecordFailureReason("reading the store", nullptr, "the file is damaged");
    EXPECT_EQ("reading the store: the file is damaged", LastError());
    // With no path and code 0, both the path and the ": reason" part are left out, and the step
    // stands alone.
    tuc::RecordFailure("locking", nullptr, 0);
    EXPECT_EQ("locking", LastError());
}

// Cut to the buffer and always terminated; the result is the whole length, as snprintf's is,
// so that a caller can tell a cut text (a result of `size` or more) and size a buffer for it.
TEST_F(LastErrorRecord, IsCutToTheBufferAndAnswersTheWholeLength) {
    tuc::RecordFailureReason("opening the store file", "/a/b", "denied");
    const std::string whole = LastError();
    const int length = static_cast<int>(whole.size());
    for (int size : {1, 2, 8, length, length + 1, length + 2}) {
        SCOPED_TRACE(size);
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(length, tuc_last_error(text, size));
        const std::size_t kept = static_cast<std::size_t>(std::min(size - 1, length));
        EXPECT_EQ('\0', text[kept]);
        EXPECT_EQ(whole.substr(0, kept), std::string(text));
        EXPECT_EQ(size > length, std::string(text) == whole) << "cut exactly when size <= length";
        EXPECT_EQ('x', text[size]) << "wrote beyond the buffer";
    }
    // Asked without a buffer: the length, and nothing written.
    EXPECT_EQ(length, tuc_last_error(nullptr, 10));
    char untouched = 'x';
    EXPECT_EQ(length, tuc_last_error(&untouched, 0));
    EXPECT_EQ(length, tuc_last_error(&untouched, -1));
    EXPECT_EQ('x', untouched);
    tuc::ClearLastFailure();
    EXPECT_EQ(0, tuc_last_error(nullptr, 0)) << "nothing failed";
}

// The longest record (every part at its capacity) is told whole: its length is more than a
// small buffer holds, and a buffer of that length and 1 holds all of it.
TEST_F(LastErrorRecord, TheLongestRecordIsToldWholeInABufferOfItsLength) {
    const std::string step(400, 's'), path(800, 'p'), reason(800, 'r');
    tuc::RecordFailureReason(step.c_str(), path.c_str(), reason.c_str());
    const int length = tuc_last_error(nullptr, 0);
    ASSERT_GT(length, 1024) << "longer than the buffers hosts tend to pass";
    std::string text(static_cast<std::size_t>(length) + 1, 'x');
    EXPECT_EQ(length, tuc_last_error(&text[0], length + 1));
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(text.c_str()));
    EXPECT_EQ(0u, text.find("sss")) << "the step comes first";
    EXPECT_EQ(std::string::npos, text.find('x'));
}

TEST_F(LastErrorRecord, EachThreadKeepsItsOwn) {
    tuc::RecordFailureReason("here", nullptr, "mine");
    std::string seen = "unset";
    std::thread([&seen] {
        char text[64];
        // Read before this thread records anything: a record shared between threads would show
        // "here: mine" here.
        tuc_last_error(text, sizeof text);
        seen = text;
        tuc::RecordFailureReason("there", nullptr, "theirs");
    }).join();
    EXPECT_EQ("", seen);
    EXPECT_EQ("here: mine", LastError());
}

TEST(DescribeOsError, GivesAnUnknownCodeANumberAndCutsToFit) {
    char text[160];
    tuc::platform::DescribeOsError(987654, text, sizeof text);
    EXPECT_NE(nullptr, std::strstr(text, "987654")) << text;
    // Four bytes hold three characters and the terminator.
    char small[4];
    tuc::platform::DescribeOsError(ENOENT, small, sizeof small);
    EXPECT_EQ(3u, std::strlen(small));
}

}  // namespace
