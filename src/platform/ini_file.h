// ini_file.h - the INI (profile) text rules behind ProfileGetString and ProfileWriteString on
// POSIX, as pure functions on text in memory, so that every rule is testable without files.
// posix/profile.cpp adds the file handling (locking, atomic replacement). It makes no system
// call and is built on every platform: the Windows profile writer shares its quoting rule,
// while reading and the validity checks there stay the platform's own. The rules are those of
// docs/settings-file.md; in short:
//
// Reading
//  - The text is split into lines at LF; a CR before the LF is part of the line break, so
//    CRLF and LF files read alike. A UTF-8 byte order mark at the very start is skipped.
//  - White space (space, tab, CR, VT, FF) at both ends of a line is ignored.
//  - A line whose first character is ';' or '#' is a comment.
//  - A line beginning with '[' and holding a ']' starts a section; its name is the text
//    between the '[' and the last ']' of the line, white space around it removed.
//  - Any other line holding '=' is an entry: the key is the text before the first '=', the
//    value the text after it, both with white space around them removed. A value of two or
//    more characters that begins and ends with the same quote (" or ') is taken without the
//    two quotes. A line without '=' (or with nothing before it) is no entry.
//  - Section and key names match without regard to ASCII case. Lines before the first section
//    belong to none. Only the first section of a given name is searched, and in it the first
//    entry of the key counts.
//
// Writing
//  - Every line other than the one changed is kept byte for byte, in order.
//  - An existing key (its first entry in the first section of the name) keeps its line: the
//    text up to and including the '=' and the spaces or tabs after it, then the new value,
//    then the line's own line break.
//  - A missing key is added as "key=value" after the section's last line that is not blank
//    and not a comment (right after the header when there is none).
//  - A missing section is appended at the end of the text, after a blank line when the text
//    does not already end with one: "[section]", then "key=value".
//  - New line breaks are those of the text: CRLF when its first line break is CRLF, LF
//    otherwise (a new text is LF).
//  - A value that would not read back as given (white space at either end, or matching quotes
//    at both ends) is written inside double quotes, which reading removes again.
//  - A null value removes every entry of the key in the first section of the name; when there
//    is none, nothing changes.
//  - Refused: a null or empty section or key; a name with a control character (CR and LF
//    included) or white space at either end; a section name holding ']'; a key holding '=' or
//    beginning with '[', ';' or '#'; a value holding CR or LF.
#ifndef TUCMANAGER_PLATFORM_INI_FILE_H
#define TUCMANAGER_PLATFORM_INI_FILE_H

#include <cstddef>

#include "TucDefs.h"

namespace tuc {
namespace platform {
namespace ini {

// Finds `key` in `section` of `text` (`length` bytes; a null text is an empty one). True and
// the value (white space and quotes removed, not terminated) when the entry exists.
bool FindValue(const char* text, std::size_t length, const char* section, const char* key,
               const char** value, std::size_t* valueLength);

// ProfileGetString on text in memory: copies the value of `key` in `section`, or `fallback`
// (null reads as "") when there is no such entry, into `out`, cut to `capacity` - 1
// characters and terminated. Returns the characters copied, terminator not counted. Nothing
// is written when `out` is null or `capacity` is below 1; a null section or key gives an
// empty text.
int GetString(const char* text, std::size_t length, const char* section, const char* key,
              const char* fallback, char* out, int capacity);

enum class EditResult {
    kChanged,    // `out` holds the new text, different from the old
    kUnchanged,  // the text already says so (or a key to remove is absent); `out` unspecified
    kRefused     // an argument is refused by the rules above, or `out` is too small
};

// Room that EditText's output always fits in.
std::size_t EditCapacity(std::size_t length, const char* section, const char* key,
                         const char* value);

// ProfileWriteString on text in memory: the text after setting `key` in `section` to `value`
// (null: removing it) into `out` of `capacity` bytes, its length in `*outLength`. Not
// terminated. `text` may be null when there is no file.
EditResult EditText(const char* text, std::size_t length, const char* section, const char* key,
                    const char* value, char* out, std::size_t capacity, std::size_t* outLength);

// White space that reading trims from both ends of names and values: space, tab, CR, VT, FF.
bool IsBlank(char c);

// The longest value, in bytes and without its terminator, that a settings file takes on
// every platform; a longer one is refused. Windows' profile calls store well beyond it
// (values of 32 767 bytes or more were dropped or cut there) and the POSIX writer would take
// any length, so one limit that both keep whole is the one promised.
constexpr std::size_t kLongestValue = TUC_SETTINGS_VALUE_MAX_BYTES;
static_assert(kLongestValue == 8192, "the reason below names the limit");
// The reason recorded for a longer one, on every platform.
constexpr char kValueTooLong[] =
    "the value is longer than the 8192 bytes a settings value may have";

// Whose reader a value is quoted for: ours (the POSIX reader above), or the Windows profile
// calls, which also trim the byte 0x1A (the old end-of-file mark) at either end of a value.
enum class Reader { kOurs, kWindows };

// Whether the value `value` (`n` bytes) would not read back as given unless written inside
// double quotes: white space at either end (for Windows' reader 0x1A too), or matching quotes
// at both ends.
bool NeedsQuotes(const char* value, std::size_t n, Reader reader = Reader::kOurs);

// The checks on names and values that EditText applies.
bool IsWritableSection(const char* section);
bool IsWritableKey(const char* key);
bool IsWritableValue(const char* value);  // a null value (removal) is writable

}  // namespace ini
}  // namespace platform
}  // namespace tuc

#endif  // TUCMANAGER_PLATFORM_INI_FILE_H
