// file_bytes.cpp - whole files as bytes, the same on every platform.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_dirs.h"

namespace tuc_test {

// Moves whole files to and from byte vectors through binary streams, so no newline translation
// alters the content. A file that cannot be opened yields an empty vector, just as an empty file
// does.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open already set failbit, so this one test covers both the open and the write.
    return static_cast<bool>(out);
}

}  // namespace tuc_test
