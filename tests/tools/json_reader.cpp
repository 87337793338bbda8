// json_reader.cpp - recursive descent over the JSON grammar (RFC 8259), nothing lenient.
#include "tools/json_reader.h"

#include <cstdlib>

namespace tuc_test {

namespace {

// Turns a text into a JsonValue tree by recursive descent: one index, at_, moves forward over the
// text, and each step that succeeds leaves it just past what it took. Value picks the form from
// the first character, and Array and Object call Value again for what they hold, one level deeper.
// A false return goes straight up to Document, with the first fault kept in error. The text is
// held by reference and at_ is not set back, so the text must outlive the reader and each text
// needs a reader of its own, as ReadJson gives it.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    // After the value just white space may follow: "1 2" reads the 1, skips the blank and fails at
    // byte 2.
    bool Document(JsonValue* value) {
        Space();
        if (!Value(value, 0)) return false;
        Space();
        return at_ == s_.size() || Error("text after the value");
    }
    std::string error;

private:
    // Returns false so that a caller can record the fault and give up in one statement. The first
    // message stays, since it comes from the innermost step: a short second escape is not renamed
    // "bad surrogate pair" on the way up.
    bool Error(const char* what) {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(at_);
        return false;
    }
    // Takes the four characters that JSON counts as white space; isspace would let vertical tab
    // and form feed through too.
    void Space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Literal(const char* word) {
        const std::string w(word);
        // compare clips its count at the end of the text, so "tru" is unequal rather than read
        // past the end. What follows the word is left to the caller: "truex" passes here and fails
        // at the x.
        if (s_.compare(at_, w.size(), w) != 0) return Error("bad literal");
        at_ += w.size();
        return true;
    }
    bool Value(JsonValue* v, int depth) {
        // The outermost value has depth 0, so 65 arrays inside one another are read and a 66th is
        // refused. This bounds the stack the recursion can use.
        if (depth > 64) return Error("nesting too deep");
        if (at_ >= s_.size()) return Error("value expected");
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v->kind = JsonValue::kString;
            return String(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::kBool;
            v->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = JsonValue::kNull;
            return Literal("null");
        }
        // A character that starts no other form ends here too, and is reported as "number
        // expected".
        return Number(v);
    }
    bool Digits() {
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > start;
    }
    bool Number(JsonValue* v) {
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        // A leading zero stands alone: for "012" this takes the 0, and the caller then refuses the
        // 1 as stray text.
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return Error("number expected");
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!Digits()) return Error("digits expected after '.'");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!Digits()) return Error("digits expected in exponent");
        }
        v->kind = JsonValue::kNumber;
        // The grammar was checked first because strtod alone would also take "inf", "nan" and
        // hexadecimal.
        v->number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }
    bool Hex4(unsigned* code) {
        // Checked before the loop, which reads four characters without looking at the end again.
        if (at_ + 4 > s_.size()) return Error("short \\u escape");
        *code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[at_++];
            const unsigned d = (h >= '0' && h <= '9')   ? unsigned(h - '0')
                               : (h >= 'a' && h <= 'f') ? unsigned(h - 'a' + 10)
                               : (h >= 'A' && h <= 'F') ? unsigned(h - 'A' + 10)
                                                        : 16u;
            // 16 is no hex digit's value, so it can mark a character that is none.
            if (d == 16u) return Error("bad hex digit");
            *code = *code * 16 + d;
        }
        return true;
    }
    // Writes one code point as one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 is C3,
    // and 0x80 | 0x29 is A9.
    static void Utf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            *out += char(code);
        } else if (code < 0x800) {
            *out += char(0xC0 | (code >> 6));
            *out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += char(0xE0 | (code >> 12));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
        } else {
            *out += char(0xF0 | (code >> 18));
            *out += char(0x80 | ((code >> 12) & 0x3F));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
        }
    }
    bool String(std::string* out) {
        ++at_;  // the opening quote
        out->clear();
        while (at_ < s_.size()) {
            // Unsigned, because a UTF-8 byte held in a signed char would be negative and fail the
            // control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return Error("control character in a string");
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        unsigned low = 0;
                        if (s_.compare(at_, 2, "\\u") != 0) return Error("lone surrogate");
                        at_ += 2;
                        if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                            return Error("bad surrogate pair");
                        }
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200,
                        // which is U+1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Error("lone surrogate");
                    }
                    Utf8(code, out);
                    break;
                }
                default:
                    return Error("bad escape");
            }
        }
        return Error("unterminated string");
    }
    bool Array(JsonValue* v, int depth) {
        v->kind = JsonValue::kArray;
        ++at_;
        Space();
        // The empty array is recognised just here, before the loop, so "[1,]" fails: after the
        // comma a value is due.
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            // Added before it is read, so that it is filled in place. The pointer holds because
            // the inner call grows the new item's own vectors, not this one.
            v->items.emplace_back();
            Space();
            if (!Value(&v->items.back(), depth + 1)) return false;
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return Error("',' or ']' expected");
        }
    }
    bool Object(JsonValue* v, int depth) {
        v->kind = JsonValue::kObject;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            Space();
            if (at_ >= s_.size() || s_[at_] != '"') return Error("member name expected");
            std::string key;
            if (!String(&key)) return false;
            Space();
            if (at_ >= s_.size() || s_[at_] != ':') return Error("':' expected");
            ++at_;
            Space();
            // A repeated name is kept as a further member, and Find answers with the first.
            v->members.emplace_back(key, JsonValue());
            if (!Value(&v->members.back().second, depth + 1)) return false;
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return Error("',' or '}' expected");
        }
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace

// Searches in written order. The pointer leads into members, so it lasts until that vector
// changes.
const JsonValue* JsonValue::Find(const std::string& key) const {
    for (const auto& member : members) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

std::vector<std::string> JsonValue::Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members) keys.push_back(member.first);
    return keys;
}

// The value is cleared first, so one used before keeps nothing old; after a failure it may hold
// the part that was read. A null error is allowed, and success leaves the message empty.
bool ReadJson(const std::string& text, JsonValue* value, std::string* error) {
    Reader reader(text);
    *value = JsonValue();
    const bool ok = reader.Document(value);
    if (error) *error = reader.error;
    return ok;
}

}  // namespace tuc_test
