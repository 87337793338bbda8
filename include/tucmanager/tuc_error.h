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
 * terminated, and returns the length of the whole text without the terminator, as snprintf
 * does: a result of `size` or more says that the text was cut, and a buffer of the result
 * plus 1 bytes holds it whole. 0 when nothing has failed on this thread yet. With a null
 * `text` or a `size` below 1 nothing is written and the length is returned all the same, so
 * that a caller can ask for it first:
 *
 *     int n = tuc_last_error(NULL, 0);
 *     char* why = malloc(n + 1);
 *     tuc_last_error(why, n + 1);
 *
 * Up to version 1.3.0 the result was the characters written, never `size` or more. */
TUCMANAGER_API int TUCMANAGER_CDECL tuc_last_error(char* text, int size);

#ifdef __cplusplus
}
#endif

#endif /* TUCMANAGER_TUC_ERROR_H */
