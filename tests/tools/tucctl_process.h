// tucctl_process.h - runs the built tucctl as a real process: its output, exit status, and
// a way to talk to one that keeps running (watch, a password prompt).
#ifndef TUCMANAGER_TESTS_TOOLS_TUCCTL_PROCESS_H
#define TUCMANAGER_TESTS_TOOLS_TUCCTL_PROCESS_H

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tuc_test {

// Settings added to (or, with an empty value, removed from) the inherited environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct TucctlResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;    // with a line of the test's own at the end when it was killed as hung
    bool hung = false;  // still running at the deadline, and killed
};

// How long a tucctl that works may take on a loaded machine; only a hang gets there, well
// before the test's own timeout.
constexpr int kTucctlHangMs = 30000;

// Runs tucctl with `args`, `input` on its standard input, and waits for it; as the user and
// group `uid` (with no other group) when it is not -1, which needs root. With a `gid` too, as
// the user `uid` of the system's user list in the group `gid` and in the groups that the
// list gives that user, as a login makes it.
TucctlResult RunTucctl(const std::vector<std::string>& args, const std::string& input = "",
                       const Environment& env = {}, int uid = -1, int gid = -1);

// A tucctl that keeps running while the test works with it.
class TucctlProcess {
public:
    // `stdinFd` >= 0 becomes the child's standard input (a terminal, say); otherwise it gets
    // a pipe that Write feeds. `uid` and `gid` as for RunTucctl.
    TucctlProcess(const std::vector<std::string>& args, const Environment& env = {},
                  int stdinFd = -1, int uid = -1, int gid = -1);
    ~TucctlProcess();
    TucctlProcess(const TucctlProcess&) = delete;
    TucctlProcess& operator=(const TucctlProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads standard output until it holds `text`; false if the process ended or nothing came
    // for a long time (a hang, reported rather than waited out).
    bool WaitForOutput(const std::string& text);
    // The same for standard error.
    bool WaitForError(const std::string& text);
    void Write(const std::string& data);
    void CloseInput();
    void Signal(int signal);
    // Waits for the end and collects the rest of the output. Killed when it is still running
    // after `timeoutMs`: the result says so (hung, and a line on err).
    TucctlResult Wait(int timeoutMs = kTucctlHangMs);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool WaitFor(const std::string& text, bool onError);
    bool ReadSome(int timeoutMs);
    bool WaitUntil(const std::string& text, bool onError, long long deadlineMs);

    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
};

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_TOOLS_TUCCTL_PROCESS_H
