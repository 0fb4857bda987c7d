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
#include "tests/support/RawFloats.h"
#include "tests/support/RouterServerFixture.h"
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

class RouterServerTest : public testing::RouterServerFixture {};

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
    EXPECT_TRUE(waitFor([&] { return testing::peakOf(recording) > 0.1f; }))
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
