#include "platform/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using vvx::platform::LogCapture;
using vvx::platform::logLine;

namespace {

// Whether something takes lines at the syslog socket, as the log itself decides it: a socket
// file there that no daemon listens on (left behind, or bound into a container) takes nothing.
bool syslogListens() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool listens =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (listens) return true;
    }
    return false;
}

} // namespace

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
    if (syslogListens()) GTEST_SKIP() << "a syslog daemon listens here";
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

// Text from outside inside a line (a feed's version, a server's error) must not forge a line of
// its own nor drive the terminal that shows the log.
TEST(Log, ControlCharactersAreEscapedSoOneCallIsOneLine) {
    const struct {
        std::string given, logged;
    } cases[] = {
        {"Veilvox: update 2.0\nVeilvox: forged", "Veilvox: update 2.0\\nVeilvox: forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"plain, “quoted” and back\\slash", "plain, “quoted” and back\\slash"},
    };
    LogCapture capture;
    for (const auto& c : cases)
        logLine(c.given);
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(c.logged);
    EXPECT_EQ(capture.lines(), expected);
}

// Started from a terminal, the application says once where its messages are and puts none of
// them there: the terminal is for what its user typed.
TEST(Log, ATerminalGetsOneLineSayingWhereTheMessagesAre) {
    char folderPattern[] = "/tmp/vvx-log-XXXXXX";
    ASSERT_NE(::mkdtemp(folderPattern), nullptr);
    const std::string folder = folderPattern;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slavePath = ::ptsname(master);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::dup2(slave, STDERR_FILENO);
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
        for (const char* line :
             {"Veilvox: one", "Veilvox: terms from the site failed", "Qt: three"})
            logLine(line);
        std::_Exit(0);
    }
    ::waitpid(child, nullptr, 0);
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[512];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);

    const std::string file = folder + "/veilvox/veilvox.log";
    if (syslogListens()) {
        EXPECT_EQ(shown, "Veilvox: messages are in the system log (journalctl -t veilvox)\n");
    } else {
        EXPECT_EQ(shown, "Veilvox: messages are in " + file + "\n");
        std::ifstream kept(file);
        std::stringstream text;
        text << kept.rdbuf();
        EXPECT_EQ(text.str(), "Veilvox: one\nVeilvox: terms from the site failed\nQt: three\n")
            << "no line lost";
    }
    std::filesystem::remove_all(folder);
}
