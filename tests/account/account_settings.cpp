// account_settings.cpp - the shared parts of the CTucAccount tests.
#include "account_settings.h"

#include <climits>

#include "support/child_process.h"

namespace account_test {

std::string HostIni() {
    char directory[300] = {};
    if (!tuc::platform::HostDirectory(directory, sizeof directory,
                                      tuc::platform::kSettingsDirectories))
        return std::string();
    return InDir(directory, "tuclient.ini");
}

std::string Stored(const std::string& ini, const char* section, const char* key) {
    char out[256];
    std::memset(out, 0, sizeof out);
    // The default tells a missing key from one stored empty. The read is limited to 256 bytes with
    // the terminator, so this suits short values only.
    tuc::platform::ProfileGetString(section, key, "<absent>", out, sizeof out, ini.c_str());
    return out;
}

int RunWithKey(const char* child, const char* key, const std::vector<std::string>& args) {
    return tuc_test::RunChildWithSetting(child, tuc::kSettingsKeyVariable, key, args);
}

const std::vector<CriticalCase>& CriticalValueCases() {
    // The stored form is nine characters, zero-padded, with the sign counted. Longer numbers lose
    // their last digits: 1234567890 is stored as 123456789, and -123456789 as -12345678.
    static const std::vector<CriticalCase> cases = {
        {100, "000000100", 100},
        {-5, "-00000005", -5},
        {0, "000000000", 0},
        {999999999, "999999999", 999999999},
        {-99999999, "-99999999", -99999999},
        {1234567890, "123456789", 123456789},
        {-123456789, "-12345678", -12345678},
        {INT_MAX, "214748364", 214748364},
        {INT_MIN, "-21474836", -21474836},
        {-1, "-00000001", -1},  // last: the layout test checks the file it leaves
    };
    return cases;
}

}  // namespace account_test
