// Which threads hold real-time scheduling during a live session on a private audio server, read
// from /proc as a user's tools would: the protector and the session's own capture and playback
// threads, and nothing else — not the control connection, the echo reference, or a level meter
// recording the same microphone.

#include "engine/io/InputUnit.h"
#include "engine/session/LiveProtection.h"
#include "tests/engine/LiveStubs.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/Realtime.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vvx::engine {
namespace {

struct TaskScheduling {
    std::string name;
    int policy = -1;
};

// Every thread of this process: its name and policy (fields 2 and 41 of its stat file).
std::vector<TaskScheduling> tasks() {
    std::vector<TaskScheduling> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        TaskScheduling task{stat.substr(open + 1, close - open - 1)};
        std::istringstream rest(stat.substr(close + 2)); // from field 3, the state
        std::string field;
        for (int index = 3; rest >> field; ++index)
            if (index == 41) task.policy = std::stoi(field);
        out.push_back(task);
    }
    return out;
}

std::vector<std::string> realtimeThreads() {
    std::vector<std::string> names;
    for (const auto& task : tasks())
        if (task.policy == SCHED_FIFO || task.policy == SCHED_RR) names.push_back(task.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t threadsNamed(const std::string& name) {
    const auto all = tasks();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](auto& task) { return task.name == name; }));
}

class LivePathPriorityTest : public testing::PrivateServerTest {};

TEST_F(LivePathPriorityTest, OnlyTheLivePathHoldsRealTime) {
    if (!testing::mayRunRealtime()) GTEST_SKIP() << "this process may not make a thread real-time";
    LiveProtection::Options options;
    options.protector = std::make_shared<testing::StubStage>();
    options.inputDevice = device("Microphone");
    options.outputDevice = device("Veilvox_Feed");
    options.echoCancellation = true; // its reference tap records what the computer plays
    LiveProtection session(system, options);
    session.start();
    // A level meter on the same microphone, as the popover opens one.
    InputUnit meter(system, device("Microphone"), std::make_shared<SPSCRing>(1 << 16));
    meter.start();

    const std::vector<std::string> livePath{"protector", "pulse-in", "pulse-out"};
    EXPECT_TRUE(testing::waitFor([&] { return realtimeThreads() == livePath; }))
        << ::testing::PrintToString(realtimeThreads());
    ASSERT_NE(session.echoTap(), nullptr);
    EXPECT_GE(threadsNamed("pulse-in"), 3u) << "microphone, echo reference and meter";
    EXPECT_GE(threadsNamed("pulse-client"), 1u) << "the control connection";
    meter.stop();
    session.stop();
}

} // namespace
} // namespace vvx::engine
