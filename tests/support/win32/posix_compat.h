// posix_compat.h - the few POSIX calls the tests use, for Windows test builds (included
// before every test source by tests/CMakeLists.txt).
//
// Only conveniences with the same effect on both systems belong here; a test of something
// that exists only on POSIX (modes, groups, the object directory) is skipped on Windows
// instead.
#ifndef TUCMANAGER_TESTS_WIN32_POSIX_COMPAT_H
#define TUCMANAGER_TESTS_WIN32_POSIX_COMPAT_H

#ifdef __cplusplus

#include <cstdlib>

#include <direct.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                       const char* value);
extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

// Sets both the process environment, which the library reads, and the run-time's copy.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    SetEnvironmentVariableA(name, value);
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
    SetEnvironmentVariableA(name, nullptr);
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Windows directories have no mode bits.
inline int mkdir(const char* path, int /*mode*/) {
    return _mkdir(path);
}

// Waits until the process is ended from outside, as pause() does without signal handlers.
inline int pause() {
    for (;;) Sleep(0xFFFFFFFFu);
}

#endif  // __cplusplus

#endif  // TUCMANAGER_TESTS_WIN32_POSIX_COMPAT_H
