// child_process.cpp - starting, signalling and reaping child copies of the test binary on Windows.
//
// A child is a CreateProcess of this executable that inherits the inheritable handles, so the
// signal (a semaphore: one count per notification, like a byte in a pipe) and the gate (a
// manual-reset event) reach it by their handle values, passed as arguments.
#include "support/child_process.h"

#include "support/host.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tuc_test {
namespace {

constexpr int kKilledCode = 128 + 9;  // what a SIGKILL reports on POSIX

// The process handles of the children not yet reaped, by process id.
std::mutex& ChildrenLock() {
    static std::mutex lock;
    return lock;
}
std::map<pid_t, HANDLE>& Children() {
    static std::map<pid_t, HANDLE> children;
    return children;
}

HANDLE ChildHandle(pid_t pid) {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    auto it = Children().find(pid);
    return it == Children().end() ? nullptr : it->second;
}

void ForgetChild(pid_t pid) {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    auto it = Children().find(pid);
    if (it == Children().end()) return;
    CloseHandle(it->second);
    Children().erase(it);
}

// Quotes one argument so that the C run-time's command-line parser gives it back unchanged.
std::string Quote(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

HANDLE HandleFromText(const std::string& text) {
    return reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

// Waits for the child's end up to `timeoutMs` (INFINITE for no limit); its exit code, or -1.
int WaitHandle(pid_t pid, DWORD timeoutMs) {
    HANDLE process = ChildHandle(pid);
    if (!process) return -1;
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    const bool ok = GetExitCodeProcess(process, &code) != 0;
    ForgetChild(pid);
    return ok ? static_cast<int>(code) : -1;
}

}  // namespace

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> words = {kChildFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    return SpawnProgram(ExecutablePath(), words);
}

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return -1;
    std::string command = Quote(path);
    for (const std::string& arg : args) command += " " + Quote(arg);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    const pid_t pid = static_cast<pid_t>(info.dwProcessId);
    std::lock_guard<std::mutex> hold(ChildrenLock());
    Children()[pid] = info.hProcess;
    return pid;
}

namespace {

// Set once a wait has run out: the test has failed, and its other children get a moment.
std::atomic<bool> gHangSeen{false};
constexpr int kAfterHangMs = 3000;

}  // namespace

int WaitChild(pid_t pid) {
    return WaitChildFor(pid, gHangSeen ? kAfterHangMs : kChildDeadlineMs);
}

bool PollChild(pid_t pid, int* exitCode) {
    HANDLE process = ChildHandle(pid);
    if (!process || WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    *exitCode = WaitHandle(pid, 0);
    return true;
}

void KillChild(pid_t pid) {
    HANDLE process = ChildHandle(pid);
    if (!process) return;
    TerminateProcess(process, kKilledCode);
    WaitHandle(pid, INFINITE);
}

int WaitChildFor(pid_t pid, int timeoutMs) {
    HANDLE process = ChildHandle(pid);
    if (!process) return -1;
    if (WaitForSingleObject(process, timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs)) ==
        WAIT_OBJECT_0)
        return WaitHandle(pid, 0);
    std::fprintf(stderr, "[test: child %ld still running after %d ms; killed]\n",
                 static_cast<long>(pid), timeoutMs);
    KillChild(pid);
    gHangSeen = true;
    return -1;
}

void KillLeftChildren() {
    std::vector<pid_t> left;
    {
        std::lock_guard<std::mutex> hold(ChildrenLock());
        for (const auto& child : Children()) left.push_back(child.first);
    }
    for (pid_t pid : left) {
        HANDLE process = ChildHandle(pid);
        if (process && WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            std::fprintf(stderr, "[test: child %ld still running at the end of the test; killed]\n",
                         static_cast<long>(pid));
        KillChild(pid);
    }
}

namespace {

SECURITY_ATTRIBUTES Inheritable() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

}  // namespace

// The two ints hold a handle each: fds_[0] the object, fds_[1] unused.
Signal::Signal() {
    SECURITY_ATTRIBUTES attributes = Inheritable();
    HANDLE semaphore = CreateSemaphoreA(&attributes, 0, 0x7fffffff, nullptr);
    fds_[0] = semaphore ? static_cast<int>(reinterpret_cast<std::uintptr_t>(semaphore)) : -1;
    fds_[1] = -1;
}

Signal::~Signal() {
    if (fds_[0] >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fds_[0])));
}

std::string Signal::WriteEnd() const {
    return std::to_string(fds_[0]);
}

bool Signal::Wait(int timeoutMs) {
    if (fds_[0] < 0) return false;
    HANDLE semaphore = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fds_[0]));
    return WaitForSingleObject(semaphore,
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

void Signal::Notify(const std::string& writeEnd) {
    ReleaseSemaphore(HandleFromText(writeEnd), 1, nullptr);
}

Gate::Gate() {
    SECURITY_ATTRIBUTES attributes = Inheritable();
    HANDLE event = CreateEventA(&attributes, TRUE, FALSE, nullptr);
    fds_[0] = event ? static_cast<int>(reinterpret_cast<std::uintptr_t>(event)) : -1;
    fds_[1] = -1;
}

Gate::~Gate() {
    Open();
    if (fds_[0] >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fds_[0])));
}

std::string Gate::ReadEnd() const {
    return std::to_string(fds_[0]);
}

void Gate::Open() {
    if (fds_[0] >= 0) SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fds_[0])));
}

void Gate::Wait(const std::string& readEnd) {
    WaitForSingleObject(HandleFromText(readEnd), INFINITE);
}

}  // namespace tuc_test
