// last_error.h - the record of this thread's last failure, read by tuc_last_error.
//
// The platform layer records the failures of system calls (it knows the path and the
// operating system's code); the store and the settings record the failures they find
// themselves (a damaged store, a refused setting). The record lives in fixed buffers per
// thread, so that recording allocates nothing and cannot fail itself.
#ifndef TUCMANAGER_COMMON_LAST_ERROR_H
#define TUCMANAGER_COMMON_LAST_ERROR_H

namespace tuc {

// `step` says what was being done ("opening the store file"); `path` may be null; `osError`
// is errno on POSIX and GetLastError() on Windows (0: no reason from the system).
void RecordFailure(const char* step, const char* path, int osError);
// The same with the reason written out, for failures that no system call reports.
void RecordFailureReason(const char* step, const char* path, const char* reason);
// Forgets the record (used by tests, and where a failure was handled and is no failure).
void ClearLastFailure();
// Writes "STEP PATH: REASON" as tuc_last_error does; the characters written.
int FormatLastFailure(char* text, int size);

// While one lives, this thread records no failure: for a call that succeeds whatever happens
// inside it (a read of the settings that gives the default when the file cannot be read), so
// that, as with errno, a success leaves the last failure as it was. Nests.
class FailuresUnrecorded {
public:
    FailuresUnrecorded();
    ~FailuresUnrecorded();
    FailuresUnrecorded(const FailuresUnrecorded&) = delete;
    FailuresUnrecorded& operator=(const FailuresUnrecorded&) = delete;
};

}  // namespace tuc

#endif  // TUCMANAGER_COMMON_LAST_ERROR_H
