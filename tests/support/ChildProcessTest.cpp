// What a test starts ends with the test: a private bus and a child process left running by a
// test process that exits without destroying them, or that is killed, go with it.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vvx::testing {
namespace {

// Orphans of the processes this test starts come to it instead of to init, so that it can see
// them end (and reap them) rather than guess from process ids.
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Reaps every child that has ended; whether none is left.
bool noChildLeft() {
    while (true) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD) return true;
        if (pid <= 0) return false;
    }
}

TEST(ChildProcess, WhatATestStartsEndsWithTheTestProcess) {
    const struct {
        const char* how;
        bool killed;
    } cases[] = {{"exits without destroying them", false}, {"is killed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Subreaper subreaper;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t owner = ::fork();
        ASSERT_GE(owner, 0);
        if (owner == 0) {
            // Its own group, for the clean-up below should anything be left.
            ::setpgid(0, 0);
            ::close(ready[0]);
            // Never destroyed, as a fixture that keeps them in a static would leave them.
            try {
                new PrivateBus;
                new ChildProcess({"sleep", "60"}, {});
            } catch (const std::exception&) {
                ::_exit(1);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            if (c.killed) ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (c.killed) ::kill(owner, SIGKILL);
        int status = 0;
        ::waitpid(owner, &status, 0);
        EXPECT_TRUE(started) << "the bus or the child did not start";
        EXPECT_TRUE(waitFor(noChildLeft, std::chrono::seconds(5)))
            << "the bus or the child outlived the process that started them";
        ::kill(-owner, SIGKILL);
        waitFor(noChildLeft, std::chrono::seconds(5));
    }
}

TEST(ChildProcess, ACommandThatCannotStartIsAnError) {
    EXPECT_THROW(ChildProcess({"/nonexistent/vvx-no-such-program"}, {}), std::runtime_error);
    EXPECT_THROW(ChildProcess({"true"}, {}, "/nonexistent/folder/output"), std::runtime_error);
    EXPECT_TRUE(noChildLeft());
}

} // namespace
} // namespace vvx::testing
