// files.h - whole files, directories and temporary trees for tests, benchmarks and fuzz
// targets. Free of GoogleTest; the same calls on every platform.
#ifndef TUCMANAGER_TESTS_SUPPORT_FILES_H
#define TUCMANAGER_TESTS_SUPPORT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tuc_test {

// Whole files as bytes or as text; a missing file reads as empty.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// `length` bytes that no new store could hold, to tell a kept file from a replaced one; the
// `offset` tells two such files apart.
std::vector<std::uint8_t> MarkedBytes(std::size_t length, int offset = 3);
std::string ReadText(const std::string& path);
bool WriteText(const std::string& path, const std::string& text);
// Like ReadText, but tells a missing file from an empty one.
bool ReadTextIfThere(const std::string& path, std::string* text);

bool FileExists(const std::string& path);
// A directory for the current user only (the mode is POSIX's; Windows has none).
bool MakeDir(const std::string& path);
// The names in `directory`, without "." and "..", sorted.
std::vector<std::string> DirectoryNames(const std::string& directory);

#ifndef _WIN32
// Whether some mapping of this process is of a file whose path holds `part` (/proc/self/maps).
bool IsMapped(const std::string& part);
#endif

// A fresh, empty directory below the system's temporary directory ("" on failure).
std::string MakeTempDir();
// Removes `path` and everything below it; symbolic links are removed, not followed.
void RemoveTree(const std::string& path);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_FILES_H
