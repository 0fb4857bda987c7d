// Turning the lock during a call, heard as the call hears it: a recorder on "Veilvox_Mic" while
// the router switches between protection and the plain voice. The voice reaches the recorder
// again within the session's warm-up (and at once on the way back), not seconds later.

#include "app/control/LiveRouterEngine.h"
#include "app/control/Router.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/RawFloats.h"
#include "tests/support/RouterServerFixture.h"
#include "tests/support/SwitchSilence.h"
#include "tests/support/SwitchTalker.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vvx::control {
namespace {

using testing::ChildProcess;
using testing::waitFor;
using State = Router::State;

constexpr double rate = 48000;
// How long each state lasts: enough for the voice to come back and be heard for a while.
constexpr auto hold = std::chrono::milliseconds(2500);
// What a switch may add to the warm-up before the voice is back at the recorder: the output's
// start delay (60 ms), the stage's lookahead, the resamplers, a fragment of input and one of
// the server's output, and a scheduler's worth of slack for a loaded machine.
constexpr double marginMs = 300;

class LockSwitchGapTest : public testing::RouterServerFixture {};

TEST_F(LockSwitchGapTest, TheVoiceComesBackWithinTheWarmUpAtEverySwitch) {
    testing::PipeFeeder microphone(server, testing::switchTalker());
    Router::Request request;
    request.input = Source::from(system, device("Microphone"));
    request.sink = Source::feed(system);
    ASSERT_TRUE(request.sink);
    request.listening = true; // the recorder below is the app that listens

    const auto recording =
        std::filesystem::path(server.address().substr(5)).parent_path() / "call.raw";
    // A recorder that asks for no particular latency, as simple recording apps do: the feed
    // then runs in its longest blocks whenever no stream holds it to shorter ones.
    ChildProcess app({"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le", "--channels=1",
                      "--rate=48000", recording.string()},
                     server.clientEnvironment());
    const auto mic = idOf("Veilvox_Mic");
    ASSERT_TRUE(waitFor([&] { return system.isRecordedByAnotherClient(mic).value_or(false); }))
        << "the recorder records the virtual microphone";

    platform::LogCapture log;
    router.submit(request);
    ASSERT_TRUE(reached(State::passthrough));
    // The recording's timeline against the clock: a click passed through unchanged.
    std::this_thread::sleep_for(hold);
    microphone.click();
    ASSERT_TRUE(waitFor([&] { return microphone.clickWrittenAt() != 0; }));
    const std::int64_t clickAt = microphone.clickWrittenAt();

    struct Switch {
        bool protect;
        std::int64_t at;      // the click on the lock, uptime nanoseconds
        double startedMs = 0; // until the router said the new state runs
    };
    std::vector<Switch> switches;
    // The user talks for a while between clicks.
    std::this_thread::sleep_for(hold / 2);
    for (int i = 0; i < 6; ++i) {
        request.protect = !request.protect;
        Switch made{request.protect, platform::monotonicNanos()};
        router.submit(request);
        ASSERT_TRUE(reached(request.protect ? State::protecting : State::passthrough))
            << ::testing::PrintToString(errors);
        made.startedMs = static_cast<double>(platform::monotonicNanos() - made.at) / 1e6;
        switches.push_back(made);
        std::this_thread::sleep_for(hold);
    }
    app.stop();
    EXPECT_TRUE(errors.empty());

    const auto heard = testing::readFloats(recording);
    const auto clickIndex = static_cast<std::int64_t>(
        std::find_if(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.8f; }) -
        heard.begin());
    ASSERT_LT(clickIndex, static_cast<std::int64_t>(heard.size()))
        << "the recorder heard the click";
    const auto indexAt = [&](std::int64_t nanos) {
        return clickIndex +
               static_cast<std::int64_t>(static_cast<double>(nanos - clickAt) * rate / 1e9);
    };
    const auto msOf = [](std::int64_t samples) {
        return static_cast<double>(samples) / rate * 1000;
    };

    // The first audio each switch logs, in order (the first line is the pass-through's start).
    std::vector<double> logged;
    for (const auto& line : log.lines()) {
        const auto at = line.find("first audio ");
        if (at != std::string::npos) logged.push_back(std::atof(line.c_str() + at + 12));
    }
    ASSERT_EQ(logged.size(), switches.size() + 1) << ::testing::PrintToString(log.lines());

    // Runs of a millisecond and more: a switch's silence, or an underrun of a busy machine.
    const auto runs = testing::silentRuns(heard, static_cast<std::int64_t>(rate / 1000));
    for (std::size_t k = 0; k < switches.size(); ++k) {
        const auto& made = switches[k];
        SCOPED_TRACE(::testing::Message() << "switch " << k + 1 << " to "
                                          << (made.protect ? "protection" : "pass-through")
                                          << ", started in " << made.startedMs << " ms");
        // The silence begins at the click; a window from a little before it to well after the
        // voice is back, far from the neighbouring switches.
        const std::int64_t click = indexAt(made.at);
        const auto silence = testing::switchSilence(
            runs, click, click - static_cast<std::int64_t>(0.3 * rate),
            click + static_cast<std::int64_t>((made.startedMs / 1000 + 1) * rate));
        ASSERT_TRUE(silence) << "the recorder heard the switch";
        EXPECT_LE(msOf(silence->longest.length), (made.protect ? made.startedMs : 0) + marginMs);
        // The log's figure is what the recorder heard: from the click to the voice after the
        // silence the switch began. The clock's mapping onto the recording is off by the plain
        // voice's own delay (about 50 ms) and by what a busy machine adds to it; a log that
        // missed what the server held ahead would be off by seconds.
        const double heardMs = msOf(silence->atClick.begin + silence->atClick.length - click);
        EXPECT_NEAR(logged[k + 1], heardMs, 200);
    }
}

} // namespace
} // namespace vvx::control
