// profile.cpp - profile (INI) strings on Win32: the platform's private-profile service.
#include "platform/platform.h"
#include "platform/win32/win32_util.h"

namespace tuc {
namespace platform {

namespace {

// A line break would end the line early and let the rest become lines of their own (another
// key, another section): such texts are refused, as the POSIX service refuses them.
bool HasLineBreak(const char* text) {
    for (; text && *text; ++text) {
        if (*text == '\r' || *text == '\n') return true;
    }
    return false;
}

}  // namespace

int ProfileGetString(const char* section, const char* key, const char* fallback, char* out,
                     int capacity, const char* path) {
    if (!out || capacity <= 0) return 0;
    if (!fallback) fallback = "";
    if (!path) {
        // No file at all reads as a missing file; the service would read win.ini instead.
        lstrcpynA(out, fallback, capacity);
        return lstrlenA(out);
    }
    return static_cast<int>(
        GetPrivateProfileStringA(section, key, fallback, out, static_cast<DWORD>(capacity), path));
}

int ProfileWriteString(const char* section, const char* key, const char* value, const char* path) {
    if (!path) return 0;  // never win.ini
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return 0;
    return WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace platform
}  // namespace tuc
