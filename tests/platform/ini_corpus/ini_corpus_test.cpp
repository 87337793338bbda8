// ini_corpus_test.cpp - runs every case of the INI corpus through ProfileGetString and
// ProfileWriteString and compares the transcript with the expected one.
//
// A case NAME is cases/NAME.ops (the calls), optionally cases/NAME.ini (the file as found;
// none when absent) and cases/NAME.expected (the transcript: each call's result, then the
// file as left). Where one platform's service is known to differ, NAME.posix.expected or
// NAME.windows.expected holds that platform's transcript instead; docs/windows.md says why.
// With TUC_INI_CORPUS_OUT set to a directory, every transcript is also written there.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/files.h"
#include "support/host.h"
#include "support/test_dirs.h"

namespace {

std::string CorpusDir() {
    return tuc_test::PathFromBuild(TUC_INI_CORPUS_DIR);
}

// A case exists as soon as its .ops file does; the other files of a case are not looked for here.
// The names are sorted because a directory listing has no order to rely on.
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    const std::string suffix = ".ops";
    for (const std::string& name : tuc_test::DirectoryNames(CorpusDir())) {
        // Strictly longer than the suffix, so a file called just ".ops" does not become a case
        // with an empty name.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "text" with C escapes, so that every byte shows.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    // The bytes are taken as unsigned, so that 0xb8 compares as 184 and prints as \xb8. A negative
    // char would pass the c < 0x20 test too, but would print sign-extended and overflow the four
    // characters meant for it.
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// One argument of a call: absent (a null pointer) or a text.
struct Arg {
    // A word starts as null, and SplitWords clears the flag for all but ~. Null and empty text are
    // kept apart because the profile calls may treat them differently.
    bool null = true;
    std::string text;
    // The pointer is into this Arg's own text, so the Arg must outlive the call it is passed to.
    const char* get() const { return null ? nullptr : text.c_str(); }
    // A null shows as a bare ~ and the text "~" as a quoted one, so the two cannot be confused in
    // a transcript.
    std::string show() const { return null ? "~" : Quote(text); }
};

// Splits a line of an .ops file into words: ~ (null), "quoted with escapes", or bare words.
// Escapes: \\ \" \t \r \n \xHH, and \*N (the previous character N times, for long lines).
bool SplitWords(const std::string& line, std::vector<Arg>* words) {
    // The result is false for a quote that is never closed, a backslash at the end of the line, or
    // a \* without digits or without a character before it. Words read up to that point stay in
    // the output, so the caller must look at the result first.
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        Arg word;
        word.null = false;
        if (line[i] == '~') {
            word.null = true;
            ++i;
        } else if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] != '\\') {
                    word.text += line[i];
                    continue;
                }
                if (++i >= line.size()) return false;
                const char e = line[i];
                if (e == 't')
                    word.text += '\t';
                else if (e == 'r')
                    word.text += '\r';
                else if (e == 'n')
                    word.text += '\n';
                else if (e == 'x' && i + 2 < line.size()) {
                    // Both digits must lie inside the line; otherwise the x falls through to the
                    // last branch and stands for itself. The index is left on the second digit,
                    // since the loop's own ++i steps past it.
                    word.text += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else if (e == '*') {
                    std::size_t end = i + 1;
                    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                        ++end;
                    if (word.text.empty() || end == i + 1) return false;
                    const int count = std::stoi(line.substr(i + 1, end - i - 1));
                    // N counts the character already in the text, so a\*5 appends four more and
                    // gives aaaaa.
                    word.text.append(static_cast<std::size_t>(count - 1), word.text.back());
                    i = end - 1;
                } else {
                    word.text += e;
                }
            }
            if (i >= line.size()) return false;
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word.text += line[i++];
        }
        words->push_back(word);
    }
    return true;
}

// Runs the calls of `ops` on the settings file `path` and returns the transcript.
std::string RunCalls(const std::string& ops, const std::string& path) {
    std::ostringstream transcript;
    std::istringstream lines(ops);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Comments and blank lines are counted too, so a number in the transcript is the line's
        // number in the .ops file.
        ++number;
        // An .ops file saved with CRLF line breaks must give the same words as one with LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<Arg> w;
        if (!SplitWords(line, &w) || w.empty() || w[0].null) {
            // A bad line goes into the transcript and the run continues, so the mistake shows up
            // in the comparison with the expected text.
            transcript << "line " << number << ": unreadable\n";
            continue;
        }
        const std::string& verb = w[0].text;
        if (verb == "get" && w.size() == 5) {
            const int capacity = std::atoi(w[4].text.c_str());
            // Eight bytes beyond the capacity are filled with '#'. They keep the buffer non-empty
            // when the capacity is zero or negative, and they make a result without a terminator
            // visible, because the value then runs on into the '#' bytes.
            std::vector<char> out(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 8, '#');
            const int n = tuc::platform::ProfileGetString(w[1].get(), w[2].get(), w[3].get(),
                                                          out.data(), capacity, path.c_str());
            std::string value;
            if (capacity > 0) value.assign(out.data(), strnlen(out.data(), out.size()));
            transcript << "get " << w[1].show() << " " << w[2].show() << " " << w[3].show() << " "
                       << capacity << " -> " << n << " " << Quote(value) << "\n";
        } else if (verb == "set" && w.size() == 4) {
            // Any nonzero result is shown as ok, so the transcript does not depend on which
            // nonzero value a platform returns.
            const int r =
                tuc::platform::ProfileWriteString(w[1].get(), w[2].get(), w[3].get(), path.c_str());
            transcript << "set " << w[1].show() << " " << w[2].show() << " " << w[3].show()
                       << " -> " << (r != 0 ? "ok" : "failed") << "\n";
        } else {
            transcript << "line " << number << ": unknown call\n";
        }
    }
    std::string file;
    if (!tuc_test::ReadTextIfThere(path, &file)) {
        transcript << "file: none\n";
    } else {
        transcript << "file:\n";
        std::size_t start = 0;
        while (start < file.size()) {
            std::size_t end = file.find('\n', start);
            // The line break stays with its line and is quoted along with it, so "a\r\nb" shows as
            // two lines, "a\r\n" and "b". A change of line break or a missing final one is
            // therefore visible.
            end = end == std::string::npos ? file.size() : end + 1;
            transcript << "  " << Quote(file.substr(start, end - start)) << "\n";
            start = end;
        }
    }
    return transcript.str();
}

class IniCorpus : public tuc_test::IsolatedDirs,
                  public ::testing::WithParamInterface<std::string> {};

TEST_P(IniCorpus, TranscriptIsTheExpectedOne) {
    const std::string base = CorpusDir() + "/" + GetParam();
    std::string ops;
    ASSERT_TRUE(tuc_test::ReadTextIfThere(base + ".ops", &ops));
    const std::string path = root_ + "/tuclient.ini";
    std::string found;
    // Without an .ini file nothing is written, and the calls start with no settings file at all.
    if (tuc_test::ReadTextIfThere(base + ".ini", &found)) {
        ASSERT_TRUE(tuc_test::WriteText(path, found));
    }
    const std::string actual = RunCalls(ops, path);
    // Written before the expected transcript is looked for, so a new case that has none yet still
    // leaves its output to start from.
    if (const char* dir = std::getenv("TUC_INI_CORPUS_OUT")) {
        tuc_test::WriteText(
            std::string(dir) + "/" + GetParam() + "." + tuc_test::kPlatformName + ".actual",
            actual);
    }
    std::string expected;
    // The platform's own transcript wins: the common one is read only if this one is not there.
    const bool own =
        tuc_test::ReadTextIfThere(base + "." + tuc_test::kPlatformName + ".expected", &expected);
    ASSERT_TRUE(own || tuc_test::ReadTextIfThere(base + ".expected", &expected))
        << "no expected transcript";
    EXPECT_EQ(expected, actual);
}

// The corpus directory is read when the tests are registered, so adding a case needs no change
// here.
INSTANTIATE_TEST_SUITE_P(Cases, IniCorpus, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, and no name twice. Cases called a-b and a_b would
                             // both become a_b, so file names must differ in more than
                             // punctuation.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
