/* tuc_error.h - why the last call of this thread into tucmanager failed, as text.
 *
 * Valid C89 and C++. Every member that fails records, for the calling thread only, the step
 * that failed, the path it worked on and the operating system's reason; a call that succeeds
 * leaves the record as it was, as errno does.
 */
#ifndef TUCMANAGER_TUC_ERROR_H
#define TUCMANAGER_TUC_ERROR_H

#include "TucDefs.h"

/* The calling convention of every C function of tucmanager: __cdecl on 32-bit Windows, named
 * in each declaration so that a host whose compiler defaults to another (/Gz, -mrtd) still
 * calls them as the library defines them. Empty elsewhere. */
#ifndef TUCMANAGER_CDECL
#if defined(_WIN32) && !defined(_WIN64)
#define TUCMANAGER_CDECL __cdecl
#else
#define TUCMANAGER_CDECL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the last failure of the calling thread into `text` ("opening the store file
 * /var/lib/tucmanager/wevtucinfo.dat: Permission denied"), cut to fit `size` bytes and always
 * terminated, and returns the characters written without the terminator: 0 when nothing has
 * failed on this thread yet, or when `text` is null or `size` is below 1. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_last_error(char* text, int size);

#ifdef __cplusplus
}
#endif

#endif /* TUCMANAGER_TUC_ERROR_H */
