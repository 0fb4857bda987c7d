// The live tool on a private audio server: a session that ends by itself says why and fails,
// and Ctrl-C is heard at every stage.

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vvx::testing::ChildProcess;
using vvx::testing::PrivatePulseServer;
using vvx::testing::waitFor;

namespace {

// Each test gets its own private server and temporary directory. The tool's output goes to
// output.txt in that directory, and tests reread it while the child is still running.
class LiveProtectToolTest : public ::testing::Test {
  protected:
    PrivatePulseServer server;
    vvx::testing::TempDir dir;

    // Starts the tool binary named by VVX_LIVE_PROTECT with exactly the given environment, so the
    // caller picks which server it reaches.
    std::unique_ptr<ChildProcess> startTool(std::map<std::string, std::string> environment) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{VVX_LIVE_PROTECT},
                                              environment, (dir / "output.txt").string());
    }
    // Rereads the whole file on every call, so a waitFor predicate sees whatever the tool has
    // written since the last look.
    std::string output() const {
        std::ifstream in(dir / "output.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Started, and protecting: the first status line is out.
    std::unique_ptr<ChildProcess> protecting() {
        auto tool = startTool(server.clientEnvironment());
        // "rounds=" appears only in a status line, so finding it means protection is running. A
        // timeout does not stop the test: it records a failure with the output and carries on.
        EXPECT_TRUE(waitFor([&] { return output().find("rounds=") != std::string::npos; },
                            std::chrono::seconds(60)))
            << output();
        return tool;
    }
    // "list short modules" prints one tab-separated line per module, starting with its index. The
    // first line that contains the name gives the text before its first tab. If no line matches,
    // the test fails and this returns an empty string.
    std::string moduleIndex(const std::string& name) {
        std::istringstream modules(server.pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(modules, line);)
            if (line.find(name) != std::string::npos) return line.substr(0, line.find('\t'));
        ADD_FAILURE() << "no module " << name;
        return "";
    }
};

} // namespace

TEST_F(LiveProtectToolTest, AMicrophoneRemovedMidSessionIsNamedAndFailsTheRun) {
    auto tool = protecting();
    // Unloading the pipe source takes the "Microphone" device away from under the running session.
    server.pactl({"unload-module", moduleIndex("module-pipe-source")});
    EXPECT_EQ(tool->wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(output().find("protection ended: the microphone \"Microphone\" was removed"),
              std::string::npos)
        << output();
}

TEST_F(LiveProtectToolTest, AServerThatGoesAwayFailsTheRun) {
    auto tool = protecting();
    server.kill();
    EXPECT_EQ(tool->wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(output().find("protection ended: the audio server went away"), std::string::npos)
        << output();
}

TEST_F(LiveProtectToolTest, CtrlCStopsProtectionCleanly) {
    auto tool = protecting();
    ::kill(tool->pid(), SIGINT);
    EXPECT_EQ(tool->wait(std::chrono::seconds(30)), 0);
    EXPECT_NE(output().find("final"), std::string::npos) << output();
}

// A server that takes the connection and never answers: the tool is still connecting when the
// user gives up.
TEST_F(LiveProtectToolTest, CtrlCStopsItWhileConnecting) {
    // A socket that listens but never accepts. A connect still succeeds through the backlog of 4,
    // but nothing ever answers, so the tool stays stuck connecting.
    const std::string socketPath = (dir / "silent").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-filled and the path is strictly shorter than sun_path, so the copied
    // path keeps a terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    auto environment = server.clientEnvironment();
    environment["PULSE_SERVER"] = "unix:" + socketPath;
    auto tool = startTool(environment);
    // The half second gives the tool time to reach its connection attempt before the signal
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(tool->pid(), SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by Ctrl-C.
    EXPECT_EQ(tool->wait(std::chrono::seconds(10)), 130) << output();
    ::close(listener);
}
