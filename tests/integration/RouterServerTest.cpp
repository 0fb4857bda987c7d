// The router with the real engine on a private audio server: protection, then the plain voice
// passed through while an app records from the virtual microphone, then nothing once it stops.

#include "app/accessory/AccessoryAudio.h"
#include "app/control/LiveRouterEngine.h"
#include "app/control/RecordingWatcher.h"
#include "app/control/Router.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vvx::control {
namespace {

using testing::ChildProcess;
using testing::waitFor;
using State = Router::State;

class RouterServerTest : public testing::PrivateServerTest {
  protected:
    platform::ManualExecutor main;
    platform::SerialQueue background{"router-timing"};
    LiveRouterEngine engine{system};
    Router router{engine, main, platform::SystemClock::instance(), background};
    std::vector<State> states;
    std::vector<std::string> errors;

    RouterServerTest() {
        router.setCallbacks({.onState = [this](State s) { states.push_back(s); },
                             .onEngineError = [this](const std::string& e) { errors.push_back(e); },
                             .onMeasured = {},
                             .onOverload = {}});
    }
    ~RouterServerTest() override { router.shutdown(); }

    bool reached(State state) {
        return waitFor(main, [&] { return !states.empty() && states.back() == state; });
    }
};

// The most a float32 file of samples reaches.
float peakOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    float peak = 0;
    for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
        float value = 0;
        std::memcpy(&value, bytes.data() + i, sizeof value);
        if (std::isfinite(value)) peak = std::max(peak, std::abs(value));
    }
    return peak;
}

TEST_F(RouterServerTest, ProtectsThenPassesThroughToARecorderThenStops) {
    Router::Request request;
    request.input = Source::from(system, device("Microphone"));
    request.sink = Source::feed(system);
    ASSERT_TRUE(request.sink);
    request.protect = true;
    router.submit(request);
    ASSERT_TRUE(reached(State::protecting)) << ::testing::PrintToString(errors);
    EXPECT_EQ(states.front(), State::starting);

    // Protection off while an app records from the virtual microphone: the app hears the
    // plain microphone. The recording flag drives the request, as the widget model does.
    request.protect = false;
    RecordingWatcher watcher(system, idOf("Veilvox_Mic"), main, [&](bool recorded) {
        auto next = request;
        next.listening = recorded;
        router.submit(next);
    });
    platform::LogCapture log;
    const auto recording =
        std::filesystem::path(server.address().substr(5)).parent_path() / "recorded.raw";
    auto app = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le",
                                 "--channels=1", "--rate=48000", recording.string()},
        server.clientEnvironment());
    ASSERT_TRUE(reached(State::passthrough));

    std::vector<float> tone(48000 / 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    for (int i = 0; i < 4; ++i)
        server.writeMicrophone(tone);
    EXPECT_TRUE(waitFor([&] { return peakOf(recording) > 0.1f; }))
        << "the recorder hears the microphone";
    EXPECT_TRUE(waitFor([&] { return log.contains("Veilvox: pass-through from Microphone: "); }));

    app.reset();
    ASSERT_TRUE(reached(State::stopped));
    EXPECT_TRUE(errors.empty());
}

// The stick's call records the virtual microphone from inside this application: with the lock
// off it counts as an app recording, so the far end hears the plain voice instead of silence.
TEST_F(RouterServerTest, TheSticksCallPassesThroughLikeAnyApp) {
    Router::Request request;
    request.input = Source::from(system, device("Microphone"));
    request.sink = Source::feed(system);
    ASSERT_TRUE(request.sink);
    RecordingWatcher watcher(system, idOf("Veilvox_Mic"), main, [&](bool recorded) {
        auto next = request;
        next.listening = recorded;
        router.submit(next);
    });
    platform::SerialQueue link{"stick-link"};
    std::unique_ptr<accessory::AccessoryAudio> call;
    link.sync([&] {
        call = accessory::AccessoryAudio::start({system, link, platform::SystemClock::instance()},
                                                {}, 16000, std::nullopt);
    });
    ASSERT_TRUE(call) << "the bridge records the virtual microphone";
    ASSERT_TRUE(reached(State::passthrough));

    link.sync([&] { call.reset(); });
    ASSERT_TRUE(reached(State::stopped)) << "the call ended";
    EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace vvx::control
