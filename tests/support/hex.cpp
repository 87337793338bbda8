// hex.cpp - lowercase hexadecimal text for test fixtures.
#include "support/hex.h"

namespace tuc_test {

// Turns bytes into two digits each and back. The string and vector overloads of Hex pass their
// buffer to the pointer version, and Unhex copies the result of UnhexBytes, so each direction has
// a single loop.
std::string Hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string s;
    s.reserve(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        // High half first: 0xAF gives 'a', then 'f'.
        s += digits[bytes[k] >> 4];
        s += digits[bytes[k] & 15];
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    return Hex(bytes.data(), bytes.size());
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

std::vector<unsigned char> UnhexBytes(const std::string& hex) {
    std::vector<unsigned char> out;
    // Written as k + 1 < size because size() - 1 would wrap around for an empty string.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        // A pair such as "zz" makes stoi throw std::invalid_argument.
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    const std::vector<unsigned char> bytes = UnhexBytes(hex);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tuc_test
