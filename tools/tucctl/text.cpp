// text.cpp - encoding conversion with iconv, local dates and JSON for tucctl.
#include "text.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include <iconv.h>
#include <langinfo.h>

namespace tucctl {

namespace {

const char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

std::string& TerminalEncoding() {
    static std::string encoding = "UTF-8";
    return encoding;
}

bool IsUtf8Name(const std::string& name) {
    return name == "UTF-8" || name == "utf8" || name == "UTF8" || name == "utf-8";
}

// Converts `in` from `from` to `to`. A byte that does not decode (or cannot be written) is
// replaced by `replacement` and skipped. False when no such converter exists.
bool Convert(const std::string& in, const char* from, const char* to, const char* replacement,
             std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char* input = const_cast<char*>(in.data());
    std::size_t inputLeft = in.size();
    char buffer[256];
    while (inputLeft > 0) {
        char* output = buffer;
        std::size_t outputLeft = sizeof buffer;
        const std::size_t done = iconv(cd, &input, &inputLeft, &output, &outputLeft);
        out->append(buffer, sizeof buffer - outputLeft);
        if (done != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut sequence at the end): replace one byte and go on.
        out->append(replacement);
        ++input;
        --inputLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* output = buffer;
    std::size_t outputLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &output, &outputLeft);
    out->append(buffer, sizeof buffer - outputLeft);
    iconv_close(cd);
    return true;
}

// The length of the well-formed UTF-8 sequence at `p` (`n` bytes left), or 0 when none starts
// there.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned int low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
        length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    }
    if (length == 0 || length > n) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned int lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (p[k] < lo || p[k] > hi) return 0;
    }
    return length;
}

// Keeps the well-formed UTF-8 sequences of `text` and replaces every other byte.
std::string CleanUtf8(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(p + i, text.size() - i);
        if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out.append(kReplacementUtf8);
            ++i;
        }
    }
    return out;
}

void AppendEscaped(const char* bytes, std::size_t count, std::string* out) {
    char escaped[8];
    for (std::size_t k = 0; k < count; ++k) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[k]));
        *out += escaped;
    }
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", c);
        out += digits;
    }
    return out;
}

}  // namespace

void InitialiseText() {
    std::setlocale(LC_CTYPE, "");
    const std::string codeset = nl_langinfo(CODESET);
    // The plain C locale says nothing about the terminal; UTF-8 is what terminals use and it
    // keeps ASCII as it is.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        IsUtf8Name(codeset)) {
        TerminalEncoding() = "UTF-8";
    } else {
        TerminalEncoding() = codeset;
    }
    tzset();
}

std::string GbkToTerminal(const std::string& gbk) {
    const std::string target = TerminalEncoding() + "//TRANSLIT";
    std::string out;
    if (Convert(gbk, "GBK", target.c_str(), "?", &out)) return out;
    return "<GBK " + Hex(gbk) + ">";
}

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    if (Convert(gbk, "GBK", "UTF-8", kReplacementUtf8, &out)) return out;
    return "<GBK " + Hex(gbk) + ">";
}

std::string TerminalToUtf8(const std::string& text) {
    if (TerminalEncoding() == "UTF-8") return CleanUtf8(text);
    std::string out;
    if (Convert(text, TerminalEncoding().c_str(), "UTF-8", kReplacementUtf8, &out)) return out;
    return CleanUtf8(text);
}

std::string ForTerminal(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const bool utf8 = TerminalEncoding() == "UTF-8";
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        bool control = false;
        if (utf8) {
            length = Utf8SequenceLength(p + i, text.size() - i);
            // C0, DEL, and C1 (U+0080 to U+009F, C2 80 to C2 9F): each can drive a terminal.
            control = length == 1 ? (p[i] < 0x20 || p[i] == 0x7F)
                                  : (length == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0);
        } else {
            wchar_t wide = 0;
            const std::size_t decoded =
                std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
            if (decoded == 0) {
                length = 1;  // a NUL byte
                control = true;
            } else if (decoded == static_cast<std::size_t>(-1) ||
                       decoded == static_cast<std::size_t>(-2)) {
                state = std::mbstate_t{};
            } else {
                length = decoded;
                control = std::iswcntrl(static_cast<wint_t>(wide)) != 0;
            }
        }
        if (length == 0) {
            AppendEscaped(text.data() + i, 1, &out);
            ++i;
        } else if (control) {
            AppendEscaped(text.data() + i, length, &out);
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string LocalDate(int timestamp) {
    const std::time_t when = static_cast<std::time_t>(timestamp);
    struct tm local;
    char text[64] = {0};
    if (localtime_r(&when, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
        return std::to_string(timestamp);
    }
    return text;
}

std::string JsonText(const Json& json) {
    const std::string dumped = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    // nlohmann-json escapes C0 only; DEL and C1 (C2 80 to C2 9F) are escaped too, so that no
    // control reaches a terminal that shows the JSON. Outside strings neither byte can occur.
    std::string out;
    char escaped[8];
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(dumped[i]);
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
        if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c == 0x7F ? c : next);
            out += escaped;
            if (c == 0xC2) ++i;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

Json JsonStringOrNull(bool present, const std::string& utf8) {
    return present ? Json(utf8) : Json(nullptr);
}

}  // namespace tucctl
