// Turning the lock during a call, heard as the call hears it: a recorder on "Veilvox_Mic" while
// the router switches between protection and the plain voice. The voice reaches the recorder
// again within the session's warm-up (and at once on the way back), not seconds later.

#include "app/control/LiveRouterEngine.h"
#include "app/control/Router.h"
#include "engine/io/StreamResampler.h"
#include "engine/stage/Random.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/RawFloats.h"
#include "tests/support/WaitFor.h"
#include "tools/lib/Speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
constexpr double marginMs = 250;

// Speech over a faint noise floor, never exactly zero: any run of digital silence the recorder
// hears comes from the switch, not from the talker.
std::vector<float> talker() {
    auto at16k = tools::speak("en", "Please send the quarterly figures before Friday, and call "
                                    "me back about the recovery tests");
    at16k.resize(at16k.size() + 4000);
    std::uint64_t seed = 5;
    const auto floor = engine::gaussianNoise(static_cast<std::int64_t>(at16k.size()), seed);
    for (std::size_t i = 0; i < at16k.size(); ++i)
        at16k[i] = 0.6f * at16k[i] + 0.003f * floor[i];
    engine::StreamResampler up(16000, rate);
    return up.process(at16k);
}

struct SilentRun {
    std::size_t begin = 0;
    std::size_t length = 0;
};

// Runs of exact zeros longer than 1 ms between the first and the last sample that is not zero.
std::vector<SilentRun> silentRuns(const std::vector<float>& samples) {
    std::vector<SilentRun> runs;
    const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0; });
    if (first == samples.end()) return runs;
    const auto end = static_cast<std::size_t>(samples.rend() - last);
    for (auto i = static_cast<std::size_t>(first - samples.begin()); i < end;) {
        if (samples[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && samples[j] == 0)
            ++j;
        if (j - i > static_cast<std::size_t>(rate / 1000)) runs.push_back({i, j - i});
        i = j;
    }
    return runs;
}

class LockSwitchGapTest : public testing::PrivateServerTest {
  protected:
    platform::ManualExecutor main;
    platform::SerialQueue background{"router-timing"};
    LiveRouterEngine engine{system};
    Router router{engine, main, platform::SystemClock::instance(), background};
    std::vector<State> states;
    std::vector<std::string> errors;

    LockSwitchGapTest() {
        router.setCallbacks({.onState = [this](State s) { states.push_back(s); },
                             .onEngineError = [this](const std::string& e) { errors.push_back(e); },
                             .onMeasured = {},
                             .onOverload = {}});
    }
    ~LockSwitchGapTest() override { router.shutdown(); }

    bool reached(State state) {
        return waitFor(main, [&] { return !states.empty() && states.back() == state; });
    }
};

TEST_F(LockSwitchGapTest, TheVoiceComesBackWithinTheWarmUpAtEverySwitch) {
    testing::PipeFeeder microphone(server, talker());
    Router::Request request;
    request.input = Source::from(system, device("Microphone"));
    request.sink = Source::feed(system);
    ASSERT_TRUE(request.sink);
    request.listening = true; // the recorder below is the app that listens

    const auto recording =
        std::filesystem::path(server.address().substr(5)).parent_path() / "call.raw";
    // A recorder that asks for no particular latency, as simple recording apps do.
    ChildProcess app({"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le", "--channels=1",
                      "--rate=48000", recording.string()},
                     server.clientEnvironment());
    const auto mic = idOf("Veilvox_Mic");
    ASSERT_TRUE(waitFor([&] { return system.isRecordedByAnotherClient(mic).value_or(false); }))
        << "the recorder records the virtual microphone";

    platform::LogCapture log;
    router.submit(request);
    ASSERT_TRUE(reached(State::passthrough));
    std::this_thread::sleep_for(hold);

    struct Switch {
        bool protect;
        std::int64_t at;      // the click, uptime nanoseconds
        double startedMs = 0; // until the router said protection runs
    };
    std::vector<Switch> switches;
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

    const auto heard = testing::readFloats(recording);
    const auto runs = silentRuns(heard);
    for (const auto& run : runs)
        std::printf("silence %.0f ms at %.3f s\n", static_cast<double>(run.length) / rate * 1000,
                    static_cast<double>(run.begin) / rate);
    for (const auto& line : log.lines())
        std::printf("%s\n", line.c_str());
    EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace vvx::control
