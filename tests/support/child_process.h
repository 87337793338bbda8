// child_process.h - real child processes for multi-process tests (free of GoogleTest).
//
// A test binary starts copies of itself: TUC_CHILD(name) defines a function that runs in the
// child instead of the tests, and SpawnChild("name", args) starts it. The child inherits the
// environment, so it sees the same test directories as its parent.
#ifndef TUCMANAGER_TESTS_CHILD_PROCESS_H
#define TUCMANAGER_TESTS_CHILD_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace tuc_test {

using ChildFunction = int (*)(const std::vector<std::string>& args);

// The first argument of a child copy, followed by the child's name and its arguments.
constexpr char kChildFlag[] = "--tuc-child";

// Registers a child entry point; used by TUC_CHILD.
bool RegisterChild(const char* name, ChildFunction function);

// Runs the registered child named in argv, if argv asks for one; returns true and sets
// `exitCode` when it did.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

// Starts this binary as the child `name` with `args`; returns its pid (or -1).
pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Starts the program at `path` (another program of the build) with `args`; returns its pid
// (or -1). It inherits the environment, and is waited for and killed as a child is.
pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args = {});

// Starts the child `name` with the environment setting `variable` set to `value` (removed when
// `value` is null), waits for it and returns its exit status (-1 if it could not start). The
// parent's own setting is as it was afterwards.
int RunChildWithSetting(const std::string& name, const char* variable, const char* value,
                        const std::vector<std::string>& args = {});

// Long enough for any child that works on a loaded machine (a sanitizer build included); only
// a hang gets there, well before the test's own timeout.
constexpr int kChildDeadlineMs = 60000;

// Waits for `pid` and returns its exit status, or 128 + signal number if a signal ended it. A
// child still running after kChildDeadlineMs is killed, said on standard error, and reported
// as -1; once a wait of this process has run out so, later ones give their child a few
// seconds only, so that a test whose children all hang fails before its timeout.
int WaitChild(pid_t pid);

// True, with its exit status in `exitCode`, when `pid` has ended (it is reaped); false while
// it runs.
bool PollChild(pid_t pid, int* exitCode);

// Waits up to `timeoutMs` for `pid`; -1 if it is still running then, when it is killed and
// reaped, and said on standard error.
int WaitChildFor(pid_t pid, int timeoutMs);

// Kills and reaps every child that SpawnChild or SpawnProgram started and nobody has reaped,
// saying which: run after each test, so that a test that failed early leaves no child behind
// waiting in a lock or holding the test's output open.
void KillLeftChildren();

// Kills `pid` with SIGKILL and reaps it.
void KillChild(pid_t pid);

// A one-way pipe for a child to tell its parent it reached a point ("I hold the lock").
class Signal {
public:
    Signal();
    ~Signal();
    std::string WriteEnd() const;                     // pass this to the child as an argument
    bool Wait(int timeoutMs);                         // parent: true once the child has notified
    static void Notify(const std::string& writeEnd);  // child side
private:
    int fds_[2];
};

// A gate that many children wait at until the parent opens it, so that they start together.
class Gate {
public:
    Gate();
    ~Gate();
    std::string ReadEnd() const;                   // pass this to the children
    void Open();                                   // parent: lets every waiting child through
    static void Wait(const std::string& readEnd);  // child side
private:
    int fds_[2];
};

}  // namespace tuc_test

#define TUC_CHILD(name)                                                \
    static int tuc_child_##name(const std::vector<std::string>& args); \
    static const bool tuc_child_registered_##name =                    \
        ::tuc_test::RegisterChild(#name, &tuc_child_##name);           \
    static int tuc_child_##name(const std::vector<std::string>& args)

#endif  // TUCMANAGER_TESTS_CHILD_PROCESS_H
