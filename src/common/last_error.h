// last_error.h - the record of this thread's last failure, read by tuc_last_error.
//
// The store and the settings record the failures they find themselves (a damaged store, a
// refused setting); the platform layer records the failures of system calls through its
// RecordFailure (platform/platform_internal.h), which writes the operating system's text for
// the code as the reason. The record lives in fixed buffers per thread, so that recording allocates
// nothing and cannot fail itself. Nothing here knows the operating system.
#ifndef TUCMANAGER_COMMON_LAST_ERROR_H
#define TUCMANAGER_COMMON_LAST_ERROR_H

namespace tuc {

// The capacity of a recorded reason, terminator included; a longer one is cut.
constexpr int kFailureReasonCapacity = 512;

// `step` says what was being done ("opening the store file"); `path` may be null; `reason`
// says why, for a reader (may be null or empty: none known).
void RecordFailureReason(const char* step, const char* path, const char* reason);
// Whether this thread records failures now (no FailuresUnrecorded lives): a caller that must
// work to write its reason can skip that work when not.
bool RecordingFailures();
// Forgets the record (used by tests, and where a failure was handled and is no failure).
void ClearLastFailure();
// Writes "STEP PATH: REASON" as tuc_last_error does, cut to `size` bytes with its terminator;
// the characters written (tuc_last_error answers the whole length instead).
int FormatLastFailure(char* text, int size);
// The length of that whole text, without the terminator; 0 when nothing is recorded.
int LastFailureLength();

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
