// ini_file.cpp - INI text rules on text in memory (see ini_file.h and docs/settings-file.md).
#include "platform/ini_file.h"

#include <cstring>

namespace tuc {
namespace platform {
namespace ini {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool NeedsQuotes(const char* value, std::size_t n, Reader reader) {
    if (n == 0) return false;
    const auto trimmed = [reader](char c) {
        return IsBlank(c) || (reader == Reader::kWindows && c == '\x1A');
    };
    if (trimmed(value[0]) || trimmed(value[n - 1])) return true;
    return n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0];
}

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text[begin, end) equals `name` without regard to ASCII case.
bool SameName(const char* text, std::size_t begin, std::size_t end, const char* name) {
    const std::size_t n = std::strlen(name);
    if (end - begin != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
        if (LowerAscii(text[begin + k]) != LowerAscii(name[k])) return false;
    }
    return true;
}

enum class Kind { kBlank, kComment, kSection, kEntry, kOther };

// One line of the text and what the reading rules make of it. Offsets into the text.
struct Line {
    std::size_t begin = 0;       // first byte of the line
    std::size_t contentEnd = 0;  // end of the line without its line break
    std::size_t end = 0;         // first byte of the next line
    Kind kind = Kind::kBlank;
    std::size_t nameBegin = 0, nameEnd = 0;    // section name or key
    std::size_t valueBegin = 0, valueEnd = 0;  // entry value, white space removed
    std::size_t equals = 0;                    // the entry's '='
};

class LineReader {
public:
    LineReader(const char* text, std::size_t length)
        : text_(text ? text : ""), length_(text ? length : 0) {}

    bool Next(Line* line) {
        if (pos_ >= length_) return false;
        *line = Line();
        line->begin = pos_;
        const void* lf = std::memchr(text_ + pos_, '\n', length_ - pos_);
        if (lf) {
            const std::size_t at = static_cast<const char*>(lf) - text_;
            line->end = at + 1;
            line->contentEnd = (at > pos_ && text_[at - 1] == '\r') ? at - 1 : at;
        } else {
            line->end = line->contentEnd = length_;
        }
        Classify(line);
        pos_ = line->end;
        return true;
    }

private:
    void Classify(Line* line) const {
        std::size_t s = line->begin;
        std::size_t e = line->contentEnd;
        if (s == 0 && e >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) s = 3;
        while (s < e && IsBlank(text_[s])) ++s;
        while (e > s && IsBlank(text_[e - 1])) --e;
        if (s == e) {
            line->kind = Kind::kBlank;
            return;
        }
        if (text_[s] == ';' || text_[s] == '#') {
            line->kind = Kind::kComment;
            return;
        }
        if (text_[s] == '[') {
            std::size_t close = e;
            while (close > s + 1 && text_[close - 1] != ']') --close;
            if (close > s + 1) {  // text_[close - 1] is the last ']'
                std::size_t nb = s + 1;
                std::size_t ne = close - 1;
                while (nb < ne && IsBlank(text_[nb])) ++nb;
                while (ne > nb && IsBlank(text_[ne - 1])) --ne;
                line->kind = Kind::kSection;
                line->nameBegin = nb;
                line->nameEnd = ne;
                return;
            }
        }
        const void* eq = std::memchr(text_ + s, '=', e - s);
        if (!eq) {
            line->kind = Kind::kOther;
            return;
        }
        const std::size_t at = static_cast<const char*>(eq) - text_;
        std::size_t ke = at;
        while (ke > s && IsBlank(text_[ke - 1])) --ke;
        if (ke == s) {
            line->kind = Kind::kOther;
            return;
        }
        std::size_t vb = at + 1;
        while (vb < e && IsBlank(text_[vb])) ++vb;
        line->kind = Kind::kEntry;
        line->nameBegin = s;
        line->nameEnd = ke;
        line->equals = at;
        line->valueBegin = vb;
        line->valueEnd = e;
    }

    const char* text_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

// Follows the lines of a text in order and tells which of them lie in the first section of
// `name`: the reading rules search that one only, and the editing rules change that one only.
class FirstSection {
public:
    FirstSection(const char* text, const char* name) : text_(text), name_(name) {}

    // Takes the next line; a section line starts or ends the section.
    void Take(const Line& line) {
        if (line.kind != Kind::kSection) return;
        inside_ = !found_ && SameName(text_, line.nameBegin, line.nameEnd, name_);
        passed_ = found_;
        found_ = found_ || inside_;
    }
    bool inside() const { return inside_; }  // the last line taken is its section line or in it
    bool passed() const { return passed_; }  // a later section line has been taken

private:
    const char* text_;
    const char* name_;
    bool found_ = false;
    bool inside_ = false;
    bool passed_ = false;
};

// What EditText needs to know about the text for one section and key.
struct Survey {
    bool sectionFound = false;
    std::size_t insertAt = 0;       // where a new entry of the section goes
    bool insertNeedsBreak = false;  // the line before insertAt has no line break
    bool keyFound = false;
    Line key;                       // the first entry of the key in the section
    const char* lineBreak = "\n";   // the text's own line break
    bool endsWithBreak = true;      // an empty text counts as ending with one
    bool endsWithBlankLine = true;  // the last line is blank (or there is none)
};

Survey SurveyText(const char* text, std::size_t length, const char* section, const char* key) {
    Survey survey;
    if (text) {
        const void* lf = std::memchr(text, '\n', length);
        if (lf) {
            const std::size_t at = static_cast<const char*>(lf) - text;
            if (at > 0 && text[at - 1] == '\r') survey.lineBreak = "\r\n";
        }
    }
    LineReader reader(text, length);
    FirstSection first(text, section);
    Line line;
    bool anyLine = false;
    while (reader.Next(&line)) {
        anyLine = true;
        survey.endsWithBreak = line.end > line.contentEnd;
        survey.endsWithBlankLine = line.kind == Kind::kBlank;
        first.Take(line);
        if (line.kind == Kind::kSection) {
            if (first.inside()) {
                survey.sectionFound = true;
                survey.insertAt = line.end;
                survey.insertNeedsBreak = line.end == line.contentEnd;
            }
            continue;
        }
        if (!first.inside()) continue;
        if (line.kind == Kind::kEntry || line.kind == Kind::kOther) {
            survey.insertAt = line.end;
            survey.insertNeedsBreak = line.end == line.contentEnd;
        }
        if (line.kind == Kind::kEntry && !survey.keyFound &&
            SameName(text, line.nameBegin, line.nameEnd, key)) {
            survey.keyFound = true;
            survey.key = line;
        }
    }
    if (!anyLine) {
        survey.endsWithBreak = true;
        survey.endsWithBlankLine = true;
    }
    return survey;
}

// Appends bytes to a bounded output.
class Output {
public:
    Output(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
    void Add(const char* data, std::size_t n) {
        if (!ok_ || n == 0) return;
        if (!out_ || n > capacity_ - size_) {
            ok_ = false;
            return;
        }
        std::memcpy(out_ + size_, data, n);
        size_ += n;
    }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    void AddValue(const char* value) {
        const std::size_t n = std::strlen(value);
        const bool quote = NeedsQuotes(value, n);
        if (quote) Add("\"", 1);
        Add(value, n);
        if (quote) Add("\"", 1);
    }
    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

bool HasControl(const char* text) {
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool IsWritableName(const char* name) {
    if (!name || !*name || HasControl(name)) return false;
    return !IsBlank(name[0]) && !IsBlank(name[std::strlen(name) - 1]);
}

}  // namespace

bool FindValue(const char* text, std::size_t length, const char* section, const char* key,
               const char** value, std::size_t* valueLength) {
    if (!section || !key) return false;
    LineReader reader(text, length);
    FirstSection first(text, section);
    Line line;
    while (reader.Next(&line)) {
        first.Take(line);
        if (first.passed()) return false;
        if (!first.inside() || line.kind != Kind::kEntry) continue;
        if (!SameName(text, line.nameBegin, line.nameEnd, key)) continue;
        std::size_t b = line.valueBegin;
        std::size_t e = line.valueEnd;
        if (e - b >= 2 && (text[b] == '"' || text[b] == '\'') && text[e - 1] == text[b]) {
            ++b;
            --e;
        }
        *value = text + b;
        *valueLength = e - b;
        return true;
    }
    return false;
}

int GetString(const char* text, std::size_t length, const char* section, const char* key,
              const char* fallback, char* out, int capacity) {
    if (!out || capacity < 1) return 0;
    const char* value = "";
    std::size_t n = 0;
    if (!section || !key) {
        out[0] = '\0';
        return 0;
    }
    if (!FindValue(text, length, section, key, &value, &n)) {
        value = fallback ? fallback : "";
        n = std::strlen(value);
    }
    if (n > static_cast<std::size_t>(capacity - 1)) n = static_cast<std::size_t>(capacity - 1);
    std::memmove(out, value, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

bool IsWritableSection(const char* section) {
    return IsWritableName(section) && !std::strchr(section, ']');
}

bool IsWritableKey(const char* key) {
    return IsWritableName(key) && !std::strchr(key, '=') && key[0] != '[' && key[0] != ';' &&
           key[0] != '#';
}

bool IsWritableValue(const char* value) {
    return !value || (!std::strchr(value, '\r') && !std::strchr(value, '\n'));
}

std::size_t EditCapacity(std::size_t length, const char* section, const char* key,
                         const char* value) {
    // Worst case: a line break and a blank line before a new "[section]", its line break,
    // "key=" + a quoted value + a line break; four breaks of two bytes at most.
    return length + (section ? std::strlen(section) : 0) + (key ? std::strlen(key) : 0) +
           (value ? std::strlen(value) : 0) + 16;
}

EditResult EditText(const char* text, std::size_t length, const char* section, const char* key,
                    const char* value, char* out, std::size_t capacity, std::size_t* outLength) {
    if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value) ||
        !outLength) {
        return EditResult::kRefused;
    }
    if (!text) length = 0;
    const Survey survey = SurveyText(text, length, section, key);
    Output output(out, capacity);

    if (!value) {
        if (!survey.keyFound) return EditResult::kUnchanged;
        // Drop every entry of the key in the first section of the name.
        LineReader reader(text, length);
        FirstSection first(text, section);
        Line line;
        while (reader.Next(&line)) {
            first.Take(line);
            if (first.inside() && line.kind == Kind::kEntry &&
                SameName(text, line.nameBegin, line.nameEnd, key)) {
                continue;
            }
            output.Add(text + line.begin, line.end - line.begin);
        }
    } else if (survey.keyFound) {
        std::size_t keep = survey.key.equals + 1;
        while (keep < survey.key.contentEnd && (text[keep] == ' ' || text[keep] == '\t')) ++keep;
        output.Add(text, keep);
        output.AddValue(value);
        output.Add(text + survey.key.contentEnd, length - survey.key.contentEnd);
    } else if (survey.sectionFound) {
        output.Add(text, survey.insertAt);
        if (survey.insertNeedsBreak) output.Add(survey.lineBreak);
        output.Add(key);
        output.Add("=", 1);
        output.AddValue(value);
        output.Add(survey.lineBreak);
        output.Add(text + survey.insertAt, length - survey.insertAt);
    } else {
        output.Add(text, length);
        if (!survey.endsWithBreak) output.Add(survey.lineBreak);      // end the last line
        if (!survey.endsWithBlankLine) output.Add(survey.lineBreak);  // then a blank one
        output.Add("[", 1);
        output.Add(section);
        output.Add("]", 1);
        output.Add(survey.lineBreak);
        output.Add(key);
        output.Add("=", 1);
        output.AddValue(value);
        output.Add(survey.lineBreak);
    }
    if (!output.ok()) return EditResult::kRefused;
    *outLength = output.size();
    if (output.size() == length && (length == 0 || std::memcmp(out, text, length) == 0) && text) {
        return EditResult::kUnchanged;
    }
    return EditResult::kChanged;
}

}  // namespace ini
}  // namespace platform
}  // namespace tuc
