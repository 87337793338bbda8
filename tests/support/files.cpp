// files.cpp - whole files as bytes or text, the same on every platform.
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tuc_test {

// Reads and writes whole files through binary streams, with text handled as plain bytes. ReadText
// goes through ReadTextIfThere and WriteText through WriteFileBytes, so text and byte calls agree
// on the content. The write calls replace what the file held and return false on a failed open or
// write.
std::vector<std::uint8_t> MarkedBytes(std::size_t length, int offset) {
    std::vector<std::uint8_t> bytes(length);
    // With offset 3 the bytes run 3, 10, 17 and so on, wrapping at 256: k = 37 gives 262, stored
    // as 6. The pattern repeats after 256 bytes.
    for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + offset);
    return bytes;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool ReadTextIfThere(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file sets failbit on `all`, but str() is still empty and the call still returns
    // true.
    all << in.rdbuf();
    *text = all.str();
    return true;
}

std::string ReadText(const std::string& path) {
    std::string text;
    return ReadTextIfThere(path, &text) ? text : std::string();
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

#ifndef _WIN32
bool IsMapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // A plain substring match on the whole line, so `part` should be distinctive.
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}
#endif

}  // namespace tuc_test
