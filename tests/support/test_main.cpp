// test_main.cpp - runs a registered child entry point when asked, the tests otherwise. Each
// test has a deadline of its own, and any child it leaves running is ended after it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

// Well within the harness's timeout of each test (300 s): a test that hangs anywhere, even in
// a wait of its own process that nothing else bounds, fails with a message instead of being
// killed without one, and the next start sweeps what it leaves behind.
constexpr int kTestDeadlineSeconds = 240;

class Deadlines : public ::testing::EmptyTestEventListener {
public:
    ~Deadlines() override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
            ++generation_;
        }
        changed_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }

private:
    void OnTestStart(const ::testing::TestInfo& test) override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            name_ = std::string(test.test_suite_name()) + "." + test.name();
            running_ = true;
            ++generation_;
        }
        changed_.notify_all();
        if (!watchdog_.joinable()) watchdog_ = std::thread([this] { Watch(); });
    }

    // A test that failed before it reaped its children (an ASSERT, say) must not leave them
    // waiting in a lock, or holding its output open so that the harness waits for its timeout.
    void OnTestEnd(const ::testing::TestInfo&) override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            running_ = false;
            ++generation_;
        }
        changed_.notify_all();
        tuc_test::KillLeftChildren();
    }

    void Watch() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!quit_) {
            if (!running_) {
                changed_.wait(hold);
                continue;
            }
            const unsigned long long started = generation_;
            const bool moved = changed_.wait_for(hold, std::chrono::seconds(kTestDeadlineSeconds),
                                                 [&] { return generation_ != started; });
            if (moved) continue;
            std::fprintf(stderr, "[test: %s still running after %d s; ended]\n", name_.c_str(),
                         kTestDeadlineSeconds);
            std::fflush(stderr);
            tuc_test::KillLeftChildren();
            std::_Exit(1);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread watchdog_;
    std::string name_;
    bool running_ = false;
    bool quit_ = false;
    unsigned long long generation_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (tuc_test::RunChildIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Deadlines);
    return RUN_ALL_TESTS();
}
