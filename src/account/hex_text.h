// hex_text.h - the stored password's text form: bytes to lowercase hexadecimal
// digits and such text back to bytes. Internal to the library.
#ifndef TUCMANAGER_ACCOUNT_HEX_TEXT_H
#define TUCMANAGER_ACCOUNT_HEX_TEXT_H

namespace tuc {

// Writes each of the `length` bytes of `data` (as unsigned values) as two lowercase
// hexadecimal digits, high digit first ("%02x"), then a terminator. Returns 2 x length.
// Refused, returning 0 and writing nothing, when `data` or `out` is null, `length` is below 1,
// or `capacity` is smaller than the 2 x length + 1 bytes that must be written.
int HexEncode(const char* data, int length, char* out, int capacity);

// Decodes the n = length / 2 (rounded down) character pairs of `text` into bytes, then writes
// a terminator at position n; an odd last character is ignored. Returns n. No character is
// rejected: for a character of code x, its value is x - 0x57 when x is 0x61 ('a') to 0x7F and
// x - 0x30 otherwise, and byte k is (16 x v(first) + v(second)) modulo 256, so '0'-'9' and
// 'a'-'f' read as hexadecimal digits and every other character (upper-case 'A'-'F' included)
// by the same rule. Refused, returning 0 and writing nothing, when `text` or `out` is null,
// `length` is below 1, or `capacity` is smaller than the n + 1 bytes that must be written.
int HexDecode(const char* text, int length, char* out, int capacity);

}  // namespace tuc

#endif  // TUCMANAGER_ACCOUNT_HEX_TEXT_H
