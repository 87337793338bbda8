// text.h - text for people and for scripts: encodings, dates and JSON.
//
// Texts from the record and the settings file are 8-bit bytes that hosts give; tucctl shows
// them on the terminal with their control characters and undecodable bytes escaped, and takes
// them to be in the terminal's encoding for JSON, which is always UTF-8. The library's own message
// is GBK (code page 936) and is converted.
#ifndef TUCCTL_TEXT_H
#define TUCCTL_TEXT_H

#include <string>

#include <nlohmann/json.hpp>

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

// Text that other processes stored, made safe for the terminal: control characters and bytes
// that are not valid text in the terminal's encoding become \x1b-style escapes, so that what
// is stored never drives the terminal.
std::string ForTerminal(const std::string& text);

// A time stamp of the record as a local date, "2024-05-01 12:00:00 +0200".
std::string LocalDate(int timestamp);

// A JSON object whose fields keep the order they were added in. Strings put in it must be
// UTF-8 (TerminalToUtf8, GbkToUtf8).
using Json = nlohmann::ordered_json;

// `json` on one line, every control character escaped (\u001b; DEL and C1 too) and, should
// a string not be UTF-8 after all, U+FFFD for its bad bytes.
std::string JsonText(const Json& json);

// `utf8` as a JSON string, or null when `present` is false.
Json JsonStringOrNull(bool present, const std::string& utf8);

}  // namespace tucctl

#endif  // TUCCTL_TEXT_H
