// text.h - text for people and for scripts: encodings, dates and a small JSON writer.
//
// Texts from the record and the settings file are 8-bit bytes that hosts give; tucctl shows
// them as they are on the terminal and takes them to be in the terminal's encoding for JSON,
// which is always UTF-8. The library's own message is GBK (code page 936) and is converted.
#ifndef TUCCTL_TEXT_H
#define TUCCTL_TEXT_H

#include <string>

namespace tucctl {

// Reads the terminal's encoding from the locale; call once at start.
void InitialiseText();

// The library's GBK text in the terminal's encoding; characters the terminal cannot show
// become '?'. Where no GBK converter is installed, the bytes are shown in hex.
std::string GbkToTerminal(const std::string& gbk);
// The library's GBK text as UTF-8, for JSON (U+FFFD for bytes that are not GBK).
std::string GbkToUtf8(const std::string& gbk);
// Text in the terminal's encoding as UTF-8 (U+FFFD for bytes that do not decode).
std::string TerminalToUtf8(const std::string& text);

// A time stamp of the record as a local date, "2024-05-01 12:00:00 +0200".
std::string LocalDate(int timestamp);

// One JSON object, its fields in the order added. Strings given here must be UTF-8.
class JsonObject {
public:
    JsonObject& Int(const char* key, long long value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Null(const char* key);
    JsonObject& String(const char* key, const std::string& utf8);
    JsonObject& Raw(const char* key, const std::string& json);  // an already-written value
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(const char* key);
    std::string body_;
};

// `utf8` as a JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

}  // namespace tucctl

#endif  // TUCCTL_TEXT_H
