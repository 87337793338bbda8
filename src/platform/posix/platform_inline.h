// platform_inline.h - the inline part of the POSIX platform layer: the clock, the lock and the
// unlock of a draw, which stay direct calls of the system's own primitives.
//
// platform.h includes it at its end; the build puts this folder on the include path.
#ifndef TUCMANAGER_PLATFORM_POSIX_PLATFORM_INLINE_H
#define TUCMANAGER_PLATFORM_POSIX_PLATFORM_INLINE_H

#include "platform/posix/clock.h"
#include "platform/posix/mutex.h"

#endif  // TUCMANAGER_PLATFORM_POSIX_PLATFORM_INLINE_H
