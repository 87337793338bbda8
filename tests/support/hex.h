// hex.h - bytes as lowercase hexadecimal text and back, independent of the library's own
// HexEncode and HexDecode (tests compare the library with these).
#ifndef TUCMANAGER_TESTS_SUPPORT_HEX_H
#define TUCMANAGER_TESTS_SUPPORT_HEX_H

#include <cstddef>
#include <string>
#include <vector>

namespace tuc_test {

std::string Hex(const void* data, std::size_t n);
std::string Hex(const std::string& bytes);
std::string Hex(const std::vector<unsigned char>& bytes);
// Pairs of hexadecimal digits as bytes; a last odd digit is ignored.
std::string Unhex(const std::string& hex);
std::vector<unsigned char> UnhexBytes(const std::string& hex);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_HEX_H
