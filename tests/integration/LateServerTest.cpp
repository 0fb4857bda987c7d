// The widget model with the real engine on a private audio server that is not there when the
// model starts (a login session starts Veilvox before its sound server), goes away under a
// running session, or restarts at once: once the server is there the model says so, a wish to
// protect starts a session and the virtual microphone carries audio, with no restart of ours.

#include "app/control/LiveRouterEngine.h"
#include "app/control/WidgetModel.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/RawFloats.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vvx::control {
namespace {

using testing::ChildProcess;
using testing::waitFor;

// One application's worth of the model: the audio system on the private server's address,
// whether or not the server runs yet.
struct App {
    platform::ManualExecutor main;
    platform::SerialQueue devices{"veilvox.devices"};
    platform::SerialQueue taps{"veilvox.tap"};
    platform::SerialQueue background{"veilvox.passthru"};
    platform::MemorySettingsStore settings;
    platform::PulseAudioSystem audio;
    LiveRouterEngine engine{audio};
    std::unique_ptr<WidgetModel> model;

    explicit App(const std::string& server)
        : audio(platform::PulseAudioSystem::Options{.server = server}) {
        settings.set("setupDone", true);
        settings.set("termsAcceptedVersion", std::int64_t{1});
        model = std::make_unique<WidgetModel>(WidgetModel::Environment{
            audio,
            settings,
            main,
            devices,
            taps,
            background,
            platform::SystemClock::instance(),
            engine,
            [this](std::function<void()> task) { devices.sync(std::move(task)); },
            {},
            [] { return platform::PowerState{}; },
            [] { return WidgetModel::MicAccess::granted; },
            [] { return std::int64_t{1}; },
            [] { return false; },
            [](const Source&) -> std::shared_ptr<WidgetModel::LevelMeter> {
                throw std::runtime_error("no level meter in this test");
            },
            "",
            [] { return false; },
            {},
            {},
            {},
            {}});
        model->start();
    }
    ~App() {
        // Scans run on the device queue while the model lives; only main posts them.
        model->shutdown();
        main.runPending();
        devices.sync([] {});
        model.reset();
    }
    bool reachable() {
        return waitFor(main, [&] { return model->soundServerReachable(); });
    }
    bool protecting() {
        return waitFor(main, [&] { return model->phase() == WidgetModel::Phase::protecting; });
    }
};

TEST(LateServerTest, ProtectsOnceTheServerIsThereWithoutARestart) {
    const struct Case {
        const char* name;
        bool downAtStart; // the server is down when the model starts
        bool lostAfter;   // the server ends under a running session
        bool seenDown;    // the model says the server is down before it comes back
    } cases[] = {
        {"down at start", true, false, true},
        {"lost after start", false, true, true},
        {"restarting at once", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        const auto sessions = [&] {
            const auto lines = log.lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("protection started") != std::string::npos;
            });
        };
        testing::AudioPriority priority;
        testing::PrivatePulseServer server;
        if (c.downAtStart) server.kill();
        App app(server.address());
        app.model->setWantsProtection(true); // "--protect"
        if (c.downAtStart) {
            ASSERT_TRUE(waitFor(app.main, [&] { return app.model->devicesKnown(); }));
            EXPECT_FALSE(app.model->soundServerReachable());
            EXPECT_EQ(app.model->statusTitle().first, "The sound server isn\u2019t running");
        } else {
            ASSERT_TRUE(app.protecting());
        }
        const auto started = sessions();
        if (c.lostAfter) server.kill();
        if (c.lostAfter && c.seenDown) {
            ASSERT_TRUE(waitFor(app.main, [&] { return !app.model->soundServerReachable(); }));
        }
        server.restart();

        ASSERT_TRUE(app.reachable()) << "the status leaves the sound server";
        EXPECT_NE(app.model->statusTitle().first, "The sound server isn\u2019t running");
        ASSERT_TRUE(waitFor(app.main, [&] { return sessions() > started; }))
            << "the wish starts a session";
        ASSERT_TRUE(app.protecting());
        EXPECT_TRUE(app.model->wantsProtection());

        const auto recording =
            std::filesystem::path(server.address().substr(5)).parent_path() / "heard.raw";
        ChildProcess listener({"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le",
                               "--channels=1", "--rate=48000", recording.string()},
                              server.clientEnvironment());
        std::vector<float> tone(48000 / 2);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] =
                0.5f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 48000.0f);
        EXPECT_TRUE(waitFor(app.main, [&] {
            server.writeMicrophone(tone);
            return testing::peakOf(recording) > 0.02f;
        })) << "the virtual microphone carries the protected voice";
    }
}

} // namespace
} // namespace vvx::control
