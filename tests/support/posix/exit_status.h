// exit_status.h - a waitpid status as one number (POSIX only: Windows has exit codes alone).
#ifndef TUCMANAGER_TESTS_SUPPORT_POSIX_EXIT_STATUS_H
#define TUCMANAGER_TESTS_SUPPORT_POSIX_EXIT_STATUS_H

namespace tuc_test {

// The exit status of a child that exited, 128 + the signal number of one that a signal ended
// (as shells report it), -1 for anything else.
int ExitCode(int waitStatus);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_POSIX_EXIT_STATUS_H
