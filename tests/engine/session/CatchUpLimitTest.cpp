// A backlog on a stage slower than real time, under the real-time CPU limit RealtimeKit sets:
// the protector runs seconds without waiting, which the kernel would answer with SIGKILL for
// the whole application. It is dropped to normal scheduling instead, says so once, works the
// backlog off, and the output goes on with new input.

#include "engine/session/LiveProtection.h"
#include "platform/Log.h"
#include "tests/engine/LiveStubs.h"
#include "tests/support/Realtime.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vvx::engine {
namespace {

using testing::StubStage;
using testing::threadCpuSeconds;
using testing::waitFor;

constexpr double kRate = 16000;
constexpr const char* kDropLine = "the protector ran past its real-time CPU limit";

// Exits 0 when the session lived through the backlog as it should, else with the step that
// failed.
void workOffBacklog(double seconds) {
    if (!testing::limitRealtimeCpuAsRealtimeKitDoes()) std::_Exit(10);
    platform::SimulatedAudioSystem sim;
    auto stage = std::make_shared<StubStage>();
    // Costs a little more CPU than the audio lasts, without ever blocking.
    stage->transform = [](std::span<const float> block) {
        const double cost = 1.05 * static_cast<double>(block.size()) / kRate;
        const double start = threadCpuSeconds();
        while (threadCpuSeconds() - start < cost) {
        }
        return std::vector<float>(block.begin(), block.end());
    };
    LiveProtection::Options options;
    options.protector = stage;
    options.inputRate = kRate;
    options.outputDevice = testing::addDevice(sim, "Veilvox_Feed", kRate, 0, 1);
    platform::LogCapture log;
    LiveProtection session(sim, options);
    std::atomic<std::int64_t> played{0};
    session.setOnProtected(
        [&](std::span<const float> out) { played += static_cast<std::int64_t>(out.size()); });
    session.start();

    const auto backlog = static_cast<std::int64_t>(seconds * kRate);
    const std::vector<float> input(static_cast<std::size_t>(backlog), 0.1f);
    if (session.feed(input.data(), backlog) != backlog) std::_Exit(11);
    const auto allowed =
        std::chrono::milliseconds(static_cast<int>(seconds * 2000)) + testing::generousTimeout;
    if (!waitFor([&] { return stage->seen.load() >= backlog; }, allowed)) std::_Exit(12);

    const auto before = played.load();
    const std::vector<float> fresh(3200, 0.1f); // 200 ms
    session.feed(fresh.data(), static_cast<std::int64_t>(fresh.size()));
    if (!waitFor([&] { return played.load() >= before + 3200; })) std::_Exit(13);
    session.stop();

    const auto lines = log.lines();
    const auto drops = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(kDropLine) != std::string::npos;
    });
    if (drops != 1) std::_Exit(14);
    if (session.statusLine(true, 0).find("sched=normal") == std::string::npos) std::_Exit(15);
    std::_Exit(0);
}

TEST(CatchUpLimit, ABacklogOnASlowStageLeavesTheProcessAlive) {
    if (!testing::mayRunRealtime()) GTEST_SKIP() << "this process may not make a thread real-time";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const double seconds : {1.0, 5.0, 10.0}) {
        SCOPED_TRACE(std::to_string(seconds) + " s of backlog");
        EXPECT_EXIT(workOffBacklog(seconds), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace vvx::engine
