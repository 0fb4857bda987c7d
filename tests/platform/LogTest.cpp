#include "platform/Log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using vvx::platform::LogCapture;
using vvx::platform::logLine;

TEST(Log, CaptureSeesLinesFromAnyThreadOnlyWhileItExists) {
    logLine("Veilvox: before");
    {
        LogCapture capture;
        logLine("Veilvox: one");
        std::thread([] { logLine("ProtectEngine: two"); }).join();
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"Veilvox: one", "ProtectEngine: two"}));
        EXPECT_TRUE(capture.contains("two"));
        EXPECT_FALSE(capture.contains("before"));
    }
    LogCapture later;
    EXPECT_TRUE(later.lines().empty());
}

// Where no syslog daemon listens (containers, minimal systems), lines would vanish when stderr
// is a file or a pipe: they go to stderr instead.
TEST(Log, LinesReachStderrWhenNoSyslogListens) {
    if (::access("/dev/log", F_OK) == 0) GTEST_SKIP() << "a syslog socket exists here";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        logLine("Veilvox: to stderr");
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(text, "Veilvox: to stderr\n");
}
