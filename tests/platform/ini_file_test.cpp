// ini_file_test.cpp - the INI text rules of the POSIX profile service, as tables of file
// texts: what a read returns and what a write leaves (docs/settings-file.md).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ini_file.h"

namespace {

namespace ini = tuc::platform::ini;

// Recognized by its content in Read and Edit, which then pass a null pointer and length 0. An
// empty text instead passes a non-null pointer with length 0, so the tables cover both.
constexpr char kMissing[] = "<no file>";  // stands for a missing file in the tables

// Reads through ini::GetString into a buffer of `capacity` bytes (plus a guard).
struct Got {
    // The text ends at the first terminator, while the result is the count the call returned. They
    // are kept separately so that a test can compare them.
    std::string text;
    int result;
};

// The capacity must be at least 1, since the checks below want a count from 0 to capacity - 1.
// Calls with a null buffer or no room go to ini::GetString directly, in NullArguments. The checks
// are EXPECTs because an ASSERT cannot be used in a function that returns a value.
Got Read(const std::string& file, const char* section, const char* key, const char* fallback,
         int capacity = 64) {
    std::vector<char> out(static_cast<std::size_t>(capacity) + 8, '#');
    const bool missing = file == kMissing;
    const int n = ini::GetString(missing ? nullptr : file.data(), missing ? 0 : file.size(),
                                 section, key, fallback, out.data(), capacity);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, capacity);
    // The terminator must stand exactly at the returned count, so the count never includes it.
    EXPECT_EQ('\0', out[static_cast<std::size_t>(n)]);
    EXPECT_EQ('#', out[static_cast<std::size_t>(capacity)]);  // nothing past the capacity
    return {std::string(out.data()), n};
}

// Section and key are passed on exactly as written here, untrimmed, which is what the row with "
// id" depends on.
struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* expected;  // with the fallback "DEF"
};

TEST(AccountIniRead, RulesTable) {
    // The fallback "DEF" keeps an absent entry apart from an empty one: "id=" must give "", while
    // a missing key gives "DEF". White space is trimmed before quotes are looked at, and then one
    // matching pair comes off, so the value in id=  " a b "   reads as " a b " with its inner
    // spaces, and ""x"" reads as "x" still in quotes. The search ends with the first section of
    // the asked name, even if a later section of that name has the key.
    const std::vector<ReadCase> cases = {
        {"missing file gives the default", kMissing, "ACCOUNT", "id", "DEF"},
        {"empty file gives the default", "", "ACCOUNT", "id", "DEF"},
        {"plain LF", "[ACCOUNT]\nid=abc\n", "ACCOUNT", "id", "abc"},
        {"CRLF", "[ACCOUNT]\r\nid=abc\r\n", "ACCOUNT", "id", "abc"},
        {"mixed line breaks", "[A]\r\nx=1\n[ACCOUNT]\nid=abc\r\n", "ACCOUNT", "id", "abc"},
        {"no final line break", "[ACCOUNT]\nid=abc", "ACCOUNT", "id", "abc"},
        {"section case", "[account]\nid=abc\n", "ACCOUNT", "id", "abc"},
        {"key case", "[ACCOUNT]\nID=abc\n", "ACCOUNT", "id", "abc"},
        {"asked in other case", "[ACCOUNT]\nid=abc\n", "Account", "Id", "abc"},
        {"white space around everything", "  [ ACCOUNT ]  \n \t id \t =   abc def \t \r\n",
         "ACCOUNT", "id", "abc def"},
        {"text after the section's bracket", "[ACCOUNT] ; main\nid=abc\n", "ACCOUNT", "id", "abc"},
        {"double quotes removed", "[ACCOUNT]\nid=\"abc\"\n", "ACCOUNT", "id", "abc"},
        {"single quotes removed", "[ACCOUNT]\nid='abc'\n", "ACCOUNT", "id", "abc"},
        {"quotes keep inner white space", "[ACCOUNT]\nid=  \" a b \"  \n", "ACCOUNT", "id",
         " a b "},
        {"quotes that do not match stay", "[ACCOUNT]\nid=\"abc'\n", "ACCOUNT", "id", "\"abc'"},
        {"a lone quote stays", "[ACCOUNT]\nid=\"\n", "ACCOUNT", "id", "\""},
        {"two quotes give empty", "[ACCOUNT]\nid=\"\"\n", "ACCOUNT", "id", ""},
        {"inner quotes stay", "[ACCOUNT]\nid=a\"b\"c\n", "ACCOUNT", "id", "a\"b\"c"},
        {"only one pair of quotes removed", "[ACCOUNT]\nid=\"\"x\"\"\n", "ACCOUNT", "id", "\"x\""},
        {"empty value is not the default", "[ACCOUNT]\nid=\n", "ACCOUNT", "id", ""},
        {"blank value is empty", "[ACCOUNT]\nid=   \t\n", "ACCOUNT", "id", ""},
        {"missing key", "[ACCOUNT]\nname=abc\n", "ACCOUNT", "id", "DEF"},
        {"missing section", "[SYSTEM]\nid=abc\n", "ACCOUNT", "id", "DEF"},
        {"key of the next section", "[ACCOUNT]\nx=1\n[SYSTEM]\nid=abc\n", "ACCOUNT", "id", "DEF"},
        {"key before any section", "id=abc\n[ACCOUNT]\nx=1\n", "ACCOUNT", "id", "DEF"},
        {"semicolon comment", "[ACCOUNT]\n;id=abc\n", "ACCOUNT", "id", "DEF"},
        {"hash comment", "[ACCOUNT]\n  # id=abc\n", "ACCOUNT", "id", "DEF"},
        {"comment does not end the section", "[ACCOUNT]\n; note\n\nid=abc\n", "ACCOUNT", "id",
         "abc"},
        {"first entry of a key counts", "[ACCOUNT]\nid=one\nid=two\n", "ACCOUNT", "id", "one"},
        {"first section of a name counts", "[ACCOUNT]\nx=1\n[SYSTEM]\n[ACCOUNT]\nid=abc\n",
         "ACCOUNT", "id", "DEF"},
        {"first section of a name, key found", "[ACCOUNT]\nid=a\n[account]\nid=b\n", "ACCOUNT",
         "id", "a"},
        {"value keeps later equals signs", "[ACCOUNT]\nid=a=b=c\n", "ACCOUNT", "id", "a=b=c"},
        {"key with inner space", "[ACCOUNT]\nmy key = v\n", "ACCOUNT", "my key", "v"},
        {"line without equals is no entry", "[ACCOUNT]\nid\n", "ACCOUNT", "id", "DEF"},
        {"nothing before equals is no entry", "[ACCOUNT]\n=abc\n", "ACCOUNT", "", "DEF"},
        {"unclosed bracket is no section", "[ACCOUNT\nid=abc\n", "ACCOUNT", "id", "DEF"},
        {"last closing bracket ends the name", "[a]b]\nid=abc\n", "a]b", "id", "abc"},
        {"empty section name", "[]\nid=abc\n", "", "id", "abc"},
        {"byte order mark skipped", "\xEF\xBB\xBF[ACCOUNT]\nid=abc\n", "ACCOUNT", "id", "abc"},
        {"CR alone is no line break", "[ACCOUNT]\rid=abc\r", "ACCOUNT", "id", "DEF"},
        {"8-bit text passes through", "[ACCOUNT]\nid=\xb8\xf1\xca\xbd\n", "ACCOUNT", "id",
         "\xb8\xf1\xca\xbd"},
        {"8-bit names match exactly", "[\xd5\xcb\xbb\xa7]\nid=abc\n", "\xd5\xcb\xbb\xa7", "id",
         "abc"},
        {"case folding is ASCII only", "[\xd5\xcb]\nid=abc\n", "\xf5\xeb", "id", "DEF"},
        {"asked name is not trimmed", "[ACCOUNT]\nid=abc\n", "ACCOUNT", " id", "DEF"},
        {"form feed and vertical tab are white space", "[ACCOUNT]\n\fid\v=\vabc\f\n", "ACCOUNT",
         "id", "abc"},
        {"the four keys of a settings file",
         "[ACCOUNT]\r\nid=u1\r\npwd=6b5ba01242145bef8af1f4715ed62b1bcf42c99b\r\nareacode=021\r\n"
         "\r\n[SYSTEM]\r\nCValue=000000100\r\n",
         "SYSTEM", "CValue", "000000100"},
    };
    for (const ReadCase& c : cases) {
        const Got got = Read(c.file, c.section, c.key, "DEF");
        EXPECT_EQ(c.expected, got.text) << c.name;
        // The count must be right for a fallback as well: "DEF" returns 3.
        EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), got.result) << c.name;
    }
}

TEST(AccountIniRead, CutToCapacity) {
    // The value has six characters, so a capacity of 7 is the smallest that holds it whole. A
    // capacity of 4 leaves "abc" and returns 3, the length after the cut and not the length
    // needed; a capacity of 1 has room for the terminator alone.
    const std::string file = "[S]\nk=abcdef\n";
    EXPECT_EQ("abc", Read(file, "S", "k", "", 4).text);
    EXPECT_EQ(3, Read(file, "S", "k", "", 4).result);
    EXPECT_EQ("abcdef", Read(file, "S", "k", "", 7).text);
    EXPECT_EQ("", Read(file, "S", "k", "", 1).text);
    EXPECT_EQ(0, Read(file, "S", "k", "", 1).result);
    // The default is cut the same way.
    EXPECT_EQ("10", Read(kMissing, "S", "k", "100", 3).text);
    EXPECT_EQ(2, Read(kMissing, "S", "k", "100", 3).result);
}

TEST(AccountIniRead, NullArguments) {
    const std::string file = "[S]\nk=v\n";
    char out[8];
    std::memset(out, '#', sizeof out);
    // With a null buffer, or a capacity of zero or less, the call returns 0 and writes nothing,
    // not even a terminator; the '#' checked below shows that.
    EXPECT_EQ(0, ini::GetString(file.data(), file.size(), "S", "k", "", nullptr, 8));
    EXPECT_EQ(0, ini::GetString(file.data(), file.size(), "S", "k", "", out, 0));
    EXPECT_EQ(0, ini::GetString(file.data(), file.size(), "S", "k", "", out, -1));
    EXPECT_EQ('#', out[0]);
    EXPECT_EQ("", Read(file, "S", "x", nullptr).text);  // a null default reads as ""
    // A null section or key gives an empty string and not the fallback, although "d" is passed.
    // This differs from a name that is merely not found.
    EXPECT_EQ(0, ini::GetString(file.data(), file.size(), nullptr, "k", "d", out, 8));
    EXPECT_STREQ("", out);
    // Filled again so that the empty string below comes from the second call and not from the
    // terminator the first one left.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(0, ini::GetString(file.data(), file.size(), "S", nullptr, "d", out, 8));
    EXPECT_STREQ("", out);
}

// ---- Writing -------------------------------------------------------------------------------

struct Edited {
    // The text is the edited one only when the result is kChanged; otherwise Edit hands back the
    // text it was given, which for a missing file is the marker itself.
    ini::EditResult result;
    std::string text;
};

// Makes an edit in the two steps the interface needs: EditCapacity gives the room, then EditText
// fills a buffer of that size. The capacity is asked for before the arguments have been judged, so
// EditCapacity must cope with the null sections, keys and values that the tests below pass.
Edited Edit(const std::string& file, const char* section, const char* key, const char* value) {
    const bool missing = file == kMissing;
    const char* text = missing ? nullptr : file.data();
    const std::size_t length = missing ? 0 : file.size();
    const std::size_t capacity = ini::EditCapacity(length, section, key, value);
    // One byte more than the capacity keeps the vector from being empty, so its pointer can be
    // used even if the capacity is 0. EditText is told only the capacity.
    std::vector<char> out(capacity + 1, '#');
    std::size_t n = 0;
    const ini::EditResult r =
        ini::EditText(text, length, section, key, value, out.data(), capacity, &n);
    if (r != ini::EditResult::kChanged) return {r, file};
    EXPECT_LE(n, capacity);
    // The output is taken by its count, because nothing here relies on a terminator after the
    // edited text.
    return {r, std::string(out.data(), n)};
}

// Section and key serve twice, for the edit and for reading the result back, so a row must use
// names that a read can find.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;  // null removes
    std::string after;
};

TEST(AccountIniWrite, GoldenTable) {
    // A replacement changes only what follows the equals sign and its spacing: "  ID =  old value
    // " becomes "  ID =  new", with the trailing spaces gone. A new key goes after the section's
    // last line that is neither blank nor a comment, so a comment above the next header stays with
    // that header. A new section is set off by one blank line unless the text is empty or already
    // ends in one. Added lines use CRLF in a CRLF text and LF in a new one.
    const std::vector<WriteCase> cases = {
        {"a write creates the text", kMissing, "ACCOUNT", "id", "u1", "[ACCOUNT]\nid=u1\n"},
        {"into an empty text", "", "ACCOUNT", "id", "u1", "[ACCOUNT]\nid=u1\n"},
        {"empty value", kMissing, "ACCOUNT", "id", "", "[ACCOUNT]\nid=\n"},
        {"replace in place", "[ACCOUNT]\nid=old\nareacode=1\n", "ACCOUNT", "id", "new",
         "[ACCOUNT]\nid=new\nareacode=1\n"},
        {"replace keeps everything else",
         "; settings\n\n[ACCOUNT]\n; who\nid=old\n\nareacode=1\n\n[SYSTEM]\nCValue=5\n", "ACCOUNT",
         "id", "new",
         "; settings\n\n[ACCOUNT]\n; who\nid=new\n\nareacode=1\n\n[SYSTEM]\nCValue=5\n"},
        {"replace keeps the spelling and spacing", "  [account]\n  ID =  old value  \n", "ACCOUNT",
         "id", "new", "  [account]\n  ID =  new\n"},
        {"replace keeps the line's CRLF", "[ACCOUNT]\r\nid=old\r\nx=1\r\n", "ACCOUNT", "id", "new",
         "[ACCOUNT]\r\nid=new\r\nx=1\r\n"},
        {"replace keeps a tab after the equals", "[ACCOUNT]\nid=\told\n", "ACCOUNT", "id", "new",
         "[ACCOUNT]\nid=\tnew\n"},
        {"replace keeps spaces and tabs after the equals", "[ACCOUNT]\n\tid \t=\t \told\t\n",
         "ACCOUNT", "id", "new", "[ACCOUNT]\n\tid \t=\t \tnew\n"},
        {"replace at the end without a line break", "[ACCOUNT]\nid=old", "ACCOUNT", "id", "new",
         "[ACCOUNT]\nid=new"},
        {"replace a quoted value", "[ACCOUNT]\nid=\"old\"\n", "ACCOUNT", "id", "new",
         "[ACCOUNT]\nid=new\n"},
        {"replace only the first entry", "[ACCOUNT]\nid=a\nid=b\n", "ACCOUNT", "id", "c",
         "[ACCOUNT]\nid=c\nid=b\n"},
        {"replace in the first section of the name", "[ACCOUNT]\nx=1\n[ACCOUNT]\nid=a\n", "ACCOUNT",
         "id", "c", "[ACCOUNT]\nx=1\nid=c\n[ACCOUNT]\nid=a\n"},
        {"new key after the section's last entry",
         "[ACCOUNT]\nid=u1\n\n; system part\n[SYSTEM]\nCValue=5\n", "ACCOUNT", "pwd", "ab",
         "[ACCOUNT]\nid=u1\npwd=ab\n\n; system part\n[SYSTEM]\nCValue=5\n"},
        {"new key in a section with no entries", "[ACCOUNT]\n\n[SYSTEM]\nCValue=5\n", "ACCOUNT",
         "id", "u1", "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=5\n"},
        {"new key in the last section", "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=5\n", "SYSTEM",
         "Other", "7", "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=5\nOther=7\n"},
        {"new key after a line without a break", "[SYSTEM]\nCValue=5", "SYSTEM", "x", "1",
         "[SYSTEM]\nCValue=5\nx=1\n"},
        {"new key after a header without a break", "[SYSTEM]", "system", "x", "1",
         "[SYSTEM]\nx=1\n"},
        {"new key after a line without equals", "[S]\njunk\n\n", "S", "k", "v",
         "[S]\njunk\nk=v\n\n"},
        {"new key in a CRLF text", "[ACCOUNT]\r\nid=u1\r\n", "ACCOUNT", "pwd", "ab",
         "[ACCOUNT]\r\nid=u1\r\npwd=ab\r\n"},
        {"new section after a blank line", "[ACCOUNT]\nid=u1\n", "SYSTEM", "CValue", "000000100",
         "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=000000100\n"},
        {"new section when the text ends blank", "[ACCOUNT]\nid=u1\n\n", "SYSTEM", "CValue", "1",
         "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=1\n"},
        {"new section after a text without a break", "[ACCOUNT]\nid=u1", "SYSTEM", "CValue", "1",
         "[ACCOUNT]\nid=u1\n\n[SYSTEM]\nCValue=1\n"},
        {"new section in a CRLF text", "[ACCOUNT]\r\nid=u1\r\n", "SYSTEM", "CValue", "1",
         "[ACCOUNT]\r\nid=u1\r\n\r\n[SYSTEM]\r\nCValue=1\r\n"},
        {"new section after a comment-only text", "; nothing yet\n", "ACCOUNT", "id", "u1",
         "; nothing yet\n\n[ACCOUNT]\nid=u1\n"},
        {"a key before any section is not the section's", "id=stray\n", "ACCOUNT", "id", "u1",
         "id=stray\n\n[ACCOUNT]\nid=u1\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[ACCOUNT]\nid=a\n", "ACCOUNT", "id", "b",
         "\xEF\xBB\xBF[ACCOUNT]\nid=b\n"},
        {"value with leading space is quoted", kMissing, "ACCOUNT", "id", " a",
         "[ACCOUNT]\nid=\" a\"\n"},
        {"value with trailing tab is quoted", kMissing, "ACCOUNT", "id", "a\t",
         "[ACCOUNT]\nid=\"a\t\"\n"},
        {"value in matching quotes is quoted", kMissing, "ACCOUNT", "id", "'x'",
         "[ACCOUNT]\nid=\"'x'\"\n"},
        {"value with one quote is not quoted", kMissing, "ACCOUNT", "id", "\"x",
         "[ACCOUNT]\nid=\"x\n"},
        {"value with inner space is not quoted", kMissing, "ACCOUNT", "id", "a b",
         "[ACCOUNT]\nid=a b\n"},
        {"remove a key", "[ACCOUNT]\nid=u1\nareacode=1\n", "ACCOUNT", "id", nullptr,
         "[ACCOUNT]\nareacode=1\n"},
        {"remove every entry of the key in the section",
         "[ACCOUNT]\nid=1\nx=2\nID=3\n[SYSTEM]\nid=4\n", "ACCOUNT", "id", nullptr,
         "[ACCOUNT]\nx=2\n[SYSTEM]\nid=4\n"},
        {"remove only from the first section of the name",
         "[ACCOUNT]\nid=1\n[SYSTEM]\nid=2\n[ACCOUNT]\nid=3\nx=4\n", "ACCOUNT", "id", nullptr,
         "[ACCOUNT]\n[SYSTEM]\nid=2\n[ACCOUNT]\nid=3\nx=4\n"},
        {"remove the last line without a break", "[ACCOUNT]\nx=1\nid=u1", "ACCOUNT", "id", nullptr,
         "[ACCOUNT]\nx=1\n"},
        {"remove keeps the section", "[ACCOUNT]\nid=u1\n", "ACCOUNT", "id", nullptr, "[ACCOUNT]\n"},
    };
    // Replacing touches the first entry of a key, but removing takes every entry in the section.
    // Reading returns the first entry left, so if only id=1 were removed from a section that also
    // has ID=3, the key would still be found with the value 3.
    for (const WriteCase& c : cases) {
        const Edited e = Edit(c.before, c.section, c.key, c.value);
        EXPECT_EQ(ini::EditResult::kChanged, e.result) << c.name;
        EXPECT_EQ(c.after, e.text) << c.name;
        // Whatever was written reads back as given.
        const Got got = Read(e.text, c.section, c.key, "<absent>", 256);
        // A removed key must read as the fallback, which is why "<absent>" is a text no row
        // writes. The comparison also shows that quotes added by the writer come off again: " a"
        // is stored in double quotes and read without them.
        EXPECT_EQ(c.value ? c.value : "<absent>", got.text) << c.name;
    }
}

TEST(AccountIniWrite, UnchangedCases) {
    // Removing what is not there counts as unchanged and not as refused, whether the file, the
    // section or the key is missing. It must not create an empty section on the way.
    EXPECT_EQ(ini::EditResult::kUnchanged, Edit(kMissing, "ACCOUNT", "id", nullptr).result);
    EXPECT_EQ(ini::EditResult::kUnchanged, Edit("", "ACCOUNT", "id", nullptr).result);
    EXPECT_EQ(ini::EditResult::kUnchanged,
              Edit("[ACCOUNT]\nx=1\n", "ACCOUNT", "id", nullptr).result);
    EXPECT_EQ(ini::EditResult::kUnchanged,
              Edit("[SYSTEM]\nid=1\n", "ACCOUNT", "id", nullptr).result);
    // Writing the value that is already there changes nothing either, so a caller can tell that
    // the text needs no new copy.
    EXPECT_EQ(ini::EditResult::kUnchanged,
              Edit("[ACCOUNT]\nid=same\n", "ACCOUNT", "id", "same").result);
    EXPECT_EQ(ini::EditResult::kChanged,
              Edit("[ACCOUNT]\nid = same\n", "ACCOUNT", "id", "other").result);
}

TEST(AccountIniWrite, Refusals) {
    const std::string file = "[ACCOUNT]\nid=u1\n";
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    };
    // Most of these would read back as something else. A line feed in a value would end the entry
    // at "a" and leave "b" as a line of its own; the key "a=b" would read as key "a" with the
    // value "b=v"; ";id" would be a comment; and "id " would be trimmed to "id". Writing is
    // stricter than reading in places: a read finds a section with an empty name or one with a
    // bracket inside it, but a write refuses to make either.
    const std::vector<Case> cases = {
        {"null section", nullptr, "id", "v"},
        {"null key", "ACCOUNT", nullptr, "v"},
        {"empty section", "", "id", "v"},
        {"empty key", "ACCOUNT", "", "v"},
        {"LF in value", "ACCOUNT", "id", "a\nb"},
        {"CR in value", "ACCOUNT", "id", "a\rb"},
        {"equals in key", "ACCOUNT", "a=b", "v"},
        {"key like a comment", "ACCOUNT", ";id", "v"},
        {"key like a hash comment", "ACCOUNT", "#id", "v"},
        {"key like a section", "ACCOUNT", "[id]", "v"},
        {"key with space at an end", "ACCOUNT", "id ", "v"},
        {"key with control character", "ACCOUNT", "i\td", "v"},
        {"section with bracket", "ACC]OUNT", "id", "v"},
        {"section with space at an end", " ACCOUNT", "id", "v"},
        {"section with LF", "ACC\nOUNT", "id", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini::EditResult::kRefused, Edit(file, c.section, c.key, c.value).result)
            << c.name;
    }
    // Too small an output is refused too.
    char out[4];
    std::size_t n = 0;
    // The edited text, "[ACCOUNT]\nid=v\n", needs 15 bytes and the buffer has 4. The edit is
    // refused as a whole, with no shortened text reported as a change.
    EXPECT_EQ(ini::EditResult::kRefused,
              ini::EditText(file.data(), file.size(), "ACCOUNT", "id", "v", out, sizeof out, &n));
    EXPECT_EQ(ini::EditResult::kRefused,
              ini::EditText(file.data(), file.size(), "ACCOUNT", "id", "v", nullptr, 0, &n));
}

// Every value without CR or LF reads back exactly as written, whatever its spaces and quotes.
TEST(AccountIniWrite, EveryValueRoundTrips) {
    // The values probe when quotes must be added. White space at an end would be trimmed and a
    // matching pair of quotes removed, so such values are stored inside one more pair: "a" with
    // its quotes is written as ""a"" and loses only the outer pair when read. Vertical tab and
    // form feed count as white space here too. Values such as "=", "[x]" and ";c" need nothing,
    // since only the first equals sign on a line matters and a comment or section mark counts only
    // at its start.
    const std::vector<std::string> values = {
        "",   " ",     "  ",       "\t",    "a",   " a ",     "\"",  "'",   "\"\"",
        "''", "\"a\"", "'a'",      "\"a'",  "a\"", " \"a\" ", "=",   "a=b", "[x]",
        ";c", "#c",    "\xff\xfe", "x ; y", "\v",  "\f",      "\" ", " '"};
    // The text is carried from one value to the next, so each write replaces whatever form the
    // previous one left, quoted or not.
    std::string file = "; kept\n[ACCOUNT]\nid=first\n\n[SYSTEM]\nCValue=1\n";
    for (const std::string& v : values) {
        const Edited e = Edit(file, "ACCOUNT", "id", v.c_str());
        // An ASSERT, because after a refusal Edit returns the old text and the checks that follow
        // would be reading the previous value.
        ASSERT_NE(ini::EditResult::kRefused, e.result) << "\"" << v << "\"";
        file = e.text;
        EXPECT_EQ(v, Read(file, "ACCOUNT", "id", "<absent>").text) << "\"" << v << "\"";
        // The neighboring section must survive each rewrite, even when the value looks like a
        // header or a comment.
        EXPECT_EQ("1", Read(file, "SYSTEM", "CValue", "<absent>").text);
    }
    // After all the rewrites the text must still begin with the same comment, header and key, with
    // no second section or entry put in front of them.
    EXPECT_EQ(0u, file.find("; kept\n[ACCOUNT]\nid="));
}

}  // namespace
