#include "app/shell/DefaultInputGuard.h"
#include "platform/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vvx::shell {
namespace {

// The watcher starts with the lifeline as descriptor 3, in a session of its own, and with no
// other descriptor of the application: a stand-in reports what it got.
TEST(DefaultInputGuard, TheWatcherGetsTheLifelineAloneInItsOwnSession) {
    testing::TempDir dir;
    // Open across an exec, as a descriptor a library opened carelessly would be.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // Above the lifeline's number, which it would otherwise take.
    const int stray = ::fcntl(opened, F_DUPFD, 20);
    ::close(opened);
    ASSERT_GE(stray, 20);
    const auto program = dir / "guard";
    std::ofstream(program) << "#!/bin/sh\n"
                              "exec > \"$0.report\"\n"
                              "echo \"$1\"\n"
                              "[ -p /proc/$$/fd/3 ] && echo lifeline\n"
                              "[ -e /proc/$$/fd/"
                           << stray
                           << " ] && echo stray\n"
                              "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo session\n"
                              "echo end\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    startDefaultInputGuard(program);
    ::close(stray);

    const auto report = dir / "guard.report";
    std::string said;
    for (int waited = 0; waited < 30'000 && said.find("end\n") == std::string::npos; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(report);
        said.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(said.find("end\n"), std::string::npos) << "waited for the watcher's report";
    EXPECT_EQ(said, std::string(defaultInputGuardSwitch) + "\nlifeline\nsession\nend\n");
    int status = 0;
    ::wait(&status);
}

TEST(DefaultInputGuard, AWatcherThatCantStartIsLoggedAndLeavesNoChildBehind) {
    platform::LogCapture log;
    startDefaultInputGuard("/nonexistent/veilvox");
    EXPECT_TRUE(log.contains("Veilvox: the default-input watcher wasn't started: "
                             "/nonexistent/veilvox: No such file or directory"));
    // A child that ended unreaped would be a zombie for the application's whole life.
    int status = 0;
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0) << "a child was left to reap";
}

} // namespace
} // namespace vvx::shell
