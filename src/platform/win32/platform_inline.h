// platform_inline.h - the inline part of the Win32 platform layer: none.
//
// The clock, the lock and the unlock are calls into clock.cpp and mutex.cpp, so that no file
// outside the layer sees <windows.h>.
//
// platform.h includes it at its end; the build puts this folder on the include path.
#ifndef TUCMANAGER_PLATFORM_WIN32_PLATFORM_INLINE_H
#define TUCMANAGER_PLATFORM_WIN32_PLATFORM_INLINE_H
#endif  // TUCMANAGER_PLATFORM_WIN32_PLATFORM_INLINE_H
