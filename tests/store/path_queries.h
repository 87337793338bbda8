// path_queries.h - the three path queries of the public classes as one table, for the tests of
// the paths a host can ask for.
#ifndef TUCMANAGER_TESTS_STORE_PATH_QUERIES_H
#define TUCMANAGER_TESTS_STORE_PATH_QUERIES_H

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "TucManagerEx.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace tuc_test {

struct PathQuery {
    const char* name;
    const char* fileName;  // the file the path names
    std::function<int(char*, int)> ask;
};

// A fresh object for each question, since the settings path is fixed when the object is made.
inline PathQuery StoreQuery() {
    return {"GetStorePath", "wevtucinfo.dat",
            [](char* out, int size) { return CTucManagerEx().GetStorePath(out, size); }};
}

inline PathQuery BackupQuery() {
    return {"GetBackupPath", "wevtucinfohistory.dat",
            [](char* out, int size) { return CTucManagerEx().GetBackupPath(out, size); }};
}

inline PathQuery SettingsQuery() {
    return {"GetSettingsPath", "tuclient.ini",
            [](char* out, int size) { return CTucAccount().GetSettingsPath(out, size); }};
}

inline std::string JoinPath(const std::string& directory, const char* name) {
    return directory + tuc::platform::kPathSeparator + name;
}

// The path of `query` in `directory` when it fits the library's 260 bytes, else the empty text
// that the query then gives.
inline std::string ExpectedPath(const std::string& directory, const PathQuery& query) {
    const std::string path = JoinPath(directory, query.fileName);
    return path.size() < 260 ? path : std::string();
}

// The answer in a 260-byte buffer: the text, and the result, which must be its length.
inline std::string Ask(const PathQuery& query) {
    char out[260];
    std::memset(out, 'x', sizeof out);
    const int result = query.ask(out, sizeof out);
    EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(result)) << query.name;
    return out;
}

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_STORE_PATH_QUERIES_H
