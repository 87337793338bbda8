// seam_contract_test.cpp - the calls of platform.h whose contract is the same on every
// platform: path text, settings, and the store-file calls on real files.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "support/files.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

namespace platform = tuc::platform;
using Bytes = std::vector<std::uint8_t>;

// A string and not a char, so that it can be joined with literals and other strings to build
// expected paths.
const std::string kSep(1, platform::kPathSeparator);

// A size of zero gives true, so a check of the rest of a completely filled buffer passes.
bool AllZero(const char* buffer, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        if (buffer[k] != '\0') return false;
    }
    return true;
}

// Sets (or, for a null value, removes) a setting where the library reads settings.
void SetSetting(const char* name, const char* value) {
    // A null value means "not set", which differs from an empty string: the empty string is stored
    // as a value.
    if (value) {
        tuc_test::SetSetting(name, value);
    } else {
        tuc_test::RemoveSetting(name);
    }
}

// ---- Path text -------------------------------------------------------------------------------

TEST(PlatformPathText, JoinPathFitsExactlyOrLeavesAllZeros) {
    // "dir" + separator + "name" + terminator = 9 bytes.
    for (std::size_t capacity = 7; capacity <= 11; ++capacity) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        char out[16];
        // The filler makes untouched bytes visible: a zero seen later must have been written by
        // the call, and an 'x' past the capacity shows that it stopped in time. The 16 bytes keep
        // out[capacity] inside the array up to the largest capacity, 11.
        std::memset(out, 'x', sizeof out);
        const bool fits = capacity >= 9;
        EXPECT_EQ(fits, platform::JoinPath(out, capacity, "dir", "name"));
        if (fits) {
            EXPECT_EQ("dir" + kSep + "name", std::string(out));
            // The path takes 8 characters. At capacity 9 this checks the terminator alone, at 11
            // the terminator and two more zeros.
            EXPECT_TRUE(AllZero(out + 8, capacity - 8));  // zero-filled to the end
        } else {
            EXPECT_TRUE(AllZero(out, capacity));
        }
        EXPECT_EQ('x', out[capacity]);  // nothing written past the capacity
    }
}

TEST(PlatformPathText, JoinPathRefusesMissingParts) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(platform::JoinPath(out, sizeof out, nullptr, "name"));
    EXPECT_TRUE(AllZero(out, sizeof out));
    EXPECT_FALSE(platform::JoinPath(out, sizeof out, "dir", nullptr));
    // A null buffer of zero capacity must be refused without a write, so there is no content to
    // check afterwards.
    EXPECT_FALSE(platform::JoinPath(nullptr, 0, "dir", "name"));
}

TEST(PlatformPathText, CopyPathTextTrimsTrailingSeparators) {
    struct Case {
        std::string text;
        std::size_t length;  // characters of text offered
        bool copied;
        std::string result;
    };
    const std::string dir = "top" + kSep + "dir";
    // The length is given apart from the text because the call must stop there and not at the
    // terminator. For "dir/more" cut at dir.size() + 1, the offered text ends in a separator,
    // which is then trimmed. Zero characters are refused, even when the text itself is not empty.
    const Case cases[] = {
        {dir, dir.size(), true, dir},
        {dir + kSep, dir.size() + 1, true, dir},
        {dir + kSep + kSep + kSep, dir.size() + 3, true, dir},
        {kSep, 1, true, kSep},  // a root keeps its one separator
        {kSep + kSep, 2, true, kSep},
        {dir + kSep + "more", dir.size(), true, dir},  // only `length` characters count
        {dir + kSep + "more", dir.size() + 1, true, dir},
        {"", 0, false, ""},
        {dir, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' length " + std::to_string(c.length));
        char out[32];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.copied, platform::CopyPathText(out, sizeof out, c.text.c_str(), c.length));
        EXPECT_EQ(c.result, std::string(out));
        // Covers everything after the result: for a refused text, whose result is empty, that is
        // all 32 bytes.
        EXPECT_TRUE(AllZero(out + c.result.size(), sizeof out - c.result.size()));
    }
}

TEST(PlatformPathText, CopyPathTextFitsWithItsTerminatorOrLeavesAllZeros) {
    const std::string text = "abcdefgh";
    for (std::size_t capacity = 7; capacity <= 10; ++capacity) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        char out[16];
        std::memset(out, 'x', sizeof out);
        // The text has 8 characters, so capacities 7 and 8 are refused and 9 and 10 accepted. At 8
        // the characters would fit but their terminator would not.
        const bool fits = capacity > text.size();
        EXPECT_EQ(fits, platform::CopyPathText(out, capacity, text.c_str(), text.size()));
        EXPECT_EQ(fits ? text : std::string(), std::string(out, std::strlen(out)));
        EXPECT_EQ('x', out[capacity]);
    }
    // Trailing separators do not count against the capacity.
    char out[9];
    // Ten characters are offered to a buffer of nine. This succeeds if the two separators are
    // trimmed before the size is checked, leaving 8 characters and the terminator.
    const std::string padded = text + kSep + kSep;
    EXPECT_TRUE(platform::CopyPathText(out, sizeof out, padded.c_str(), padded.size()));
    EXPECT_EQ(text, std::string(out));
    // The buffer still holds "abcdefgh" from the call before, so the zeros checked next show that
    // a refusal clears old content.
    EXPECT_FALSE(platform::CopyPathText(out, sizeof out, nullptr, 3));
    EXPECT_TRUE(AllZero(out, sizeof out));
}

TEST(PlatformPathText, SeparatorOfThePlatform) {
    EXPECT_TRUE(platform::IsPathSeparator(platform::kPathSeparator));
    EXPECT_FALSE(platform::IsPathSeparator('a'));
    EXPECT_FALSE(platform::IsPathSeparator('.'));
    EXPECT_FALSE(platform::IsPathSeparator('\0'));
}

// ---- Settings --------------------------------------------------------------------------------

TEST(PlatformSettings, ReadSettingTellsSetUnsetAndTooLong) {
    const char kName[] = "TUCMANAGER_CONTRACT_SETTING";
    struct Case {
        const char* value;  // null: not set
        std::size_t capacity;
        platform::SettingLookup lookup;
        std::string read;
    };
    // Too long, set to empty and unset all leave an empty buffer, so the returned lookup is what
    // tells them apart. A value that is too long is not cut: "abcd" in 4 bytes reads as "", not
    // "abc".
    const Case cases[] = {
        {"abc", 8, platform::SettingLookup::kSet, "abc"},
        {"abc", 4, platform::SettingLookup::kSet, "abc"},  // exactly fits its terminator
        {"abcd", 4, platform::SettingLookup::kTooLong, ""},
        {"", 4, platform::SettingLookup::kSet, ""},
        {nullptr, 4, platform::SettingLookup::kUnset, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " in " +
                     std::to_string(c.capacity));
        SetSetting(kName, c.value);
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.lookup, platform::ReadSetting(kName, out, c.capacity));
        EXPECT_EQ(c.read, std::string(out));
        // Checks the zero fill up to the capacity: "abc" in 8 bytes leaves 5 zeros.
        EXPECT_TRUE(AllZero(out + c.read.size(), c.capacity - c.read.size()));
        EXPECT_EQ('x', out[c.capacity]);
    }
    // Removes the setting so that it does not stay behind for later tests in the same process.
    SetSetting(kName, nullptr);
    EXPECT_EQ(platform::SettingLookup::kUnset, platform::ReadSetting(nullptr, nullptr, 0));
}

// ---- Store files -----------------------------------------------------------------------------

class PlatformStoreFiles : public tuc_test::IsolatedDirs {
protected:
    std::string Path(const char* name) const { return root_ + "/" + name; }
};

TEST_F(PlatformStoreFiles, FileWriteWholeMakesOrReplacesTheWholeFile) {
    const std::string path = Path("whole.dat");
    // All four contents go to the same path, so the order matters: 20 bytes after 300 would show a
    // leftover tail, the empty content must cut the file to nothing, and 5000 bytes make it grow
    // again. For the empty vector data() may be null, which must be accepted with a size of zero.
    for (const Bytes& content : {tuc_test::MarkedBytes(300, 1), tuc_test::MarkedBytes(20, 2),
                                 Bytes(), tuc_test::MarkedBytes(5000, 3)}) {
        SCOPED_TRACE("size " + std::to_string(content.size()));
        ASSERT_TRUE(platform::FileWriteWhole(path.c_str(), content.data(), content.size()));
        EXPECT_EQ(content, tuc_test::ReadFileBytes(path));  // a shorter one leaves no tail
    }
    // The parent directory does not exist, and the write must fail instead of creating it.
    const std::string nowhere = Path("missing-dir/whole.dat");
    EXPECT_FALSE(platform::FileWriteWhole(nowhere.c_str(), "x", 1));
    EXPECT_FALSE(tuc_test::FileExists(nowhere));
    EXPECT_FALSE(platform::FileWriteWhole(nullptr, "x", 1));
}

TEST_F(PlatformStoreFiles, FileCopyReplacesTheCopyOrLeavesItAlone) {
    const std::string from = Path("from.dat");
    const std::string to = Path("to.dat");
    // At 2000 bytes the old copy is longer than the 1172 that replace it later, so a copy written
    // over it without shortening it would be noticed.
    const Bytes old = tuc_test::MarkedBytes(2000, 5);
    ASSERT_TRUE(tuc_test::WriteFileBytes(to, old));

    // from.dat is not written until after the refusals, so here the source is missing. Each of
    // these failures must leave the old copy as it was.
    EXPECT_FALSE(platform::FileCopy(from.c_str(), to.c_str()));  // nothing to copy
    EXPECT_EQ(old, tuc_test::ReadFileBytes(to));
    EXPECT_FALSE(platform::FileCopy(root_.c_str(), to.c_str()));  // a directory
    EXPECT_EQ(old, tuc_test::ReadFileBytes(to));
    EXPECT_FALSE(platform::FileCopy(nullptr, to.c_str()));
    EXPECT_FALSE(platform::FileCopy(from.c_str(), nullptr));

    const Bytes content = tuc_test::MarkedBytes(1172, 9);
    ASSERT_TRUE(tuc_test::WriteFileBytes(from, content));
    ASSERT_TRUE(platform::FileCopy(from.c_str(), to.c_str()));
    EXPECT_EQ(content, tuc_test::ReadFileBytes(to));
    // The source must come through the copy unchanged.
    EXPECT_EQ(content, tuc_test::ReadFileBytes(from));
}

TEST_F(PlatformStoreFiles, FileAppendZerosExtendsTheFileAsItIs) {
    const std::string path = Path("append.dat");
    const Bytes start = tuc_test::MarkedBytes(148, 4);
    ASSERT_TRUE(tuc_test::WriteFileBytes(path, start));
    // Appending nothing is a success, not an error, and leaves the 148 bytes as they are.
    ASSERT_TRUE(platform::FileAppendZeros(path.c_str(), 0));
    EXPECT_EQ(start, tuc_test::ReadFileBytes(path));
    ASSERT_TRUE(platform::FileAppendZeros(path.c_str(), 3000));  // more than one piece
    // Builds the expected content from the original bytes followed by 3000 zeros, 3148 in all, so
    // the comparison covers the old part as well as the new.
    Bytes expected = start;
    expected.resize(start.size() + 3000, 0);
    EXPECT_EQ(expected, tuc_test::ReadFileBytes(path));

    const std::string missing = Path("no-such.dat");
    // Appending needs an existing file: a missing one is reported as a failure and not created.
    EXPECT_FALSE(platform::FileAppendZeros(missing.c_str(), 10));
    EXPECT_FALSE(tuc_test::FileExists(missing));
}

TEST_F(PlatformStoreFiles, FileLengthTellsFoundFromMissing) {
    const std::string path = Path("length.dat");
    // Starts at a value other than the expected one, so the 1172 checked below has to come from
    // the call.
    std::uint64_t length = 99;
    EXPECT_EQ(platform::FileLookup::kMissing, platform::FileLength(path.c_str(), &length));
    ASSERT_TRUE(tuc_test::WriteFileBytes(path, tuc_test::MarkedBytes(1172, 1)));
    EXPECT_EQ(platform::FileLookup::kFound, platform::FileLength(path.c_str(), &length));
    EXPECT_EQ(1172u, length);
    // A missing parent directory must give the same answer as a missing file.
    const std::string inMissingDir = Path("nowhere/length.dat");
    EXPECT_EQ(platform::FileLookup::kMissing, platform::FileLength(inMissingDir.c_str(), &length));
}

}  // namespace
