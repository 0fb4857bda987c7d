/*
 * Builds the panel only after a started model whose device and tap work has been drained. SetUp
 * registers three simulated devices, marks setup done, and gives the model an environment of
 * hand-run executors, the quiet engine, and callbacks that run inline or return fixed answers. It
 * then starts the model and settles pending work before constructing the panel on the main
 * executor. Tests call open or run, which step main's clock one frame at a time and return the
 * last snapshot. TearDown drops the panel before shutting the model down.
 */
#pragma once
// A popover panel over a started widget model with simulated devices, drawn offscreen: a
// microphone, the feed and the virtual microphone, setup done, and a clock stepped by hand.

#include "app/widget/views/PopoverPanel.h"

#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/DeviceInfo.h"
#include "tests/support/QuietRouterEngine.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vvx::app {

// One 16 ms frame in the clock's units (16,000,000 ns), added to main's clock on each frame that
// run steps.
inline constexpr std::int64_t kFrame = 16'000'000;

// Widgets need an application; these tests draw without a display.
inline const bool kApplication = [] {
    // Must be set before the QApplication is made, because the platform plugin is chosen when it
    // is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static so that argc and argv outlive this lambda; QApplication keeps references to them for
    // its whole life.
    static int argc = 1;
    static char name[] = "popover_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return true;
}();

// A voice-like level: syllables rising and falling.
struct SpeakingMeter final : control::WidgetModel::LevelMeter {
    int calls = 0;
    std::optional<float> level() override {
        // Each read is taken as one 16 ms frame later. The cubed |sin| keeps the level between
        // 0.02 and 0.12; on the first call, t = 0.016 and the level is about 0.0200.
        const double t = ++calls * 0.016;
        return static_cast<float>(0.02 + 0.1 * std::pow(std::abs(std::sin(t * 5.1)), 3));
    }
    void stop() override {}
};

class PopoverFixture : public ::testing::Test {
  protected:
    platform::SimulatedAudioSystem audio;
    platform::MemorySettingsStore settings;
    platform::ManualExecutor main, devices, taps, background;
    vvx::testing::QuietRouterEngine engine;
    std::unique_ptr<control::WidgetModel> model;
    voicecheck::VoiceCheckFeed voiceCheck{[] { return 0.0; }};
    std::unique_ptr<PopoverPanel> panel;

    void SetUp() override {
        ::setenv("VVX_REDUCE_MOTION", "0", 1);
        using platform::Transport;
        audio.addDevice(
            vvx::testing::deviceInfo("alsa_input.usb", "Yeti Microphone", 1, 0, Transport::usb));
        audio.addDevice(vvx::testing::deviceInfo("Veilvox_Feed", "Veilvox_Feed", 0, 2,
                                                 Transport::virtualDevice));
        audio.addDevice(
            vvx::testing::deviceInfo("Veilvox_Mic", "Veilvox_Mic", 2, 0, Transport::virtualDevice));
        settings.set("setupDone", true);
        model = std::make_unique<control::WidgetModel>(control::WidgetModel::Environment{
            audio,
            settings,
            main,
            devices,
            taps,
            background,
            main,
            engine,
            [](std::function<void()> task) { task(); },
            [] {},
            [] { return platform::PowerState{}; },
            [] { return control::WidgetModel::MicAccess::granted; },
            [] { return std::int64_t{1}; },
            [] { return false; },
            [](const control::Source&) { return std::make_shared<SpeakingMeter>(); },
            "AMD Ryzen 7 7840U",
            [] { return false; },
            [] {},
            [] {},
            [] {},
            [](double) {}});
        // Started before the settle so that device discovery and taps have resolved before the
        // panel first reads the model.
        model->start();
        settle();
        panel = std::make_unique<PopoverPanel>(*model, voiceCheck, main, main);
    }
    void TearDown() override {
        // Reset first because the panel holds a reference to *model.
        panel.reset();
        model->shutdown();
        ::unsetenv("VVX_REDUCE_MOTION");
    }
    void settle() {
        // Several rounds, because work on one executor can queue more on another.
        for (int i = 0; i < 6; ++i) {
            devices.runPending();
            taps.runPending();
            control::RecordingWatcher::queue().sync([] {});
            main.runPending();
            // Main runs again to deliver what the router's flush posted.
            model->router().flush();
            main.runPending();
        }
    }
    // Opens under an anchor at the screen's top edge and runs `frames` frames of 16 ms.
    QImage open(ui::Rect anchor = {700.5, 0, 24, 24}, int frames = 90) {
        panel->present(anchor, {0, 0, 1024, 768}, true);
        settle();
        return run(frames);
    }
    QImage run(int frames) {
        QImage image;
        for (int i = 0; i < frames; ++i) {
            main.advance(kFrame);
            taps.runPending();
            image = panel->snapshot();
        }
        return image;
    }
};

} // namespace vvx::app
