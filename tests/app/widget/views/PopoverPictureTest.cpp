// The popover drawn offscreen at its key frames and states, with pixel probes where a fault
// would show: the lock chip's colour, the keyhole, the arrow's place, the picker's knob, the
// status dot. The pictures are written beside the test for a look.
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
namespace {

constexpr std::int64_t kFrame = 16'000'000;

// Widgets need an application; these tests draw without a display.
const bool kApplication = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "popover_pictures";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return true;
}();

// A voice-like level: syllables rising and falling.
struct SpeakingMeter final : control::WidgetModel::LevelMeter {
    int calls = 0;
    std::optional<float> level() override {
        const double t = ++calls * 0.016;
        return static_cast<float>(0.02 + 0.1 * std::pow(std::abs(std::sin(t * 5.1)), 3));
    }
    void stop() override {}
};

class PopoverPictureTest : public ::testing::Test {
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
        model->start();
        settle();
        panel = std::make_unique<PopoverPanel>(*model, voiceCheck, main, main);
    }
    void TearDown() override {
        panel.reset();
        model->shutdown();
        ::unsetenv("VVX_REDUCE_MOTION");
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            devices.runPending();
            taps.runPending();
            control::RecordingWatcher::queue().sync([] {});
            main.runPending();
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
    static void save(const QImage& image, const char* name) {
        image.save(QStringLiteral("%1/popover-%2.png").arg(VVX_PICTURES, name));
    }
    // The chip's centre in the window and a point on the lock's body beside the keyhole.
    QPointF chip() const { return panel->view().chipRect().center() + QPointF(36, 0); }
};

bool violet(QRgb c) {
    return qBlue(c) > qRed(c) + 30 && qRed(c) > qGreen(c) + 15;
}
bool grey(QRgb c) {
    return std::abs(qRed(c) - qBlue(c)) < 12 && std::abs(qRed(c) - qGreen(c)) < 12;
}
QRgb at(const QImage& image, QPointF p) {
    return image.pixel(p.toPoint());
}
// Red of the brightest and the darkest pixel within a pixel of p.
std::pair<int, int> span(const QImage& image, QPointF p) {
    int hi = 0, lo = 255;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const int red = qRed(at(image, p + QPointF(dx, dy)));
            hi = std::max(hi, red);
            lo = std::min(lo, red);
        }
    return {hi, lo};
}
// A point of the lock's design space (the glyph's centre at the chip's), in the window.
QPointF lockPoint(QPointF chip, double x, double y) {
    const double q = 29.9 / 69;
    return chip + QPointF((x - 24) * q, (y - 25.5) * q);
}

TEST_F(PopoverPictureTest, OpeningFramesMorphFromTheCapsule) {
    panel->present({700.5, 0, 24, 24}, {0, 0, 1024, 768}, true);
    EXPECT_EQ(qAlpha(at(panel->snapshot(), {224, 10})), 0); // alpha 0 before the reveal
    main.runPending();
    const QImage early = run(3);
    save(early, "opening-48ms");
    // The capsule's middle is drawn, the body's far corner not yet.
    EXPECT_GT(qAlpha(at(early, {224.5, 14})), 0);
    EXPECT_EQ(qAlpha(at(early, {36 + 360, 150})), 0);
    const QImage done = run(60);
    save(done, "opening-done");
    EXPECT_GT(qAlpha(at(done, {36 + 360, 150})), 200);
}

TEST_F(PopoverPictureTest, OffShowsAGreyChipWithAClearKeyholeAndTheArrowUnderTheAnchor) {
    const QImage image = open();
    save(image, "off");
    const QPointF c = chip();
    save(image.copy(QRectF(c - QPointF(30, 30), QSizeF(60, 60)).toRect()).scaled(480, 480),
         "off-chip-8x");
    save(image.copy(QRect(36 + 300, 10, 77, 45)).scaled(77 * 6, 45 * 6), "off-header-6x");
    EXPECT_TRUE(grey(at(image, c + QPointF(-15, -15))))
        << std::hex << at(image, c + QPointF(-15, -15));
    // The lock is white; its keyhole, two pixels wide here, shows the chip through it.
    const int body = span(image, lockPoint(c, 29, 40)).first;
    EXPECT_GT(body, 215);
    EXPECT_LT(span(image, lockPoint(c, 24, 32)).second, body - 80);
    // The arrow's tip under the anchor's centre (712.5 - 524 = 188.5 into the body).
    EXPECT_GT(qAlpha(at(image, {36 + 188.5, 6})), 150);
    EXPECT_EQ(qAlpha(at(image, {36 + 188.5 - 30, 6})), 0);
    EXPECT_EQ(qAlpha(at(image, {3, 3})), 0); // the transparent margin
    // The Voice Check button left of the gear: a white bot face with its eyes cut out.
    const QPointF bot = panel->view().voiceCheckRect().center() + QPointF(36, 0);
    EXPECT_GT(qGray(at(image, bot + QPointF(0, 2.45))), 200);
    EXPECT_LT(qGray(at(image, bot + QPointF(-2.47, 2.45))), 160); // an eye, two pixels wide
    int toggles = 0;
    model->onToggleVoiceCheck = [&] { ++toggles; };
    panel->view().mousePress(panel->view().voiceCheckRect().center(), 0);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(panel->view().toolTip(panel->view().voiceCheckRect().center()),
              QStringLiteral("Voice Check: is that voice human or AI?"));
}

TEST_F(PopoverPictureTest, NearTheRightEdgeTheArrowStopsShortOfTheCorner) {
    const QImage image = open({1000, 0, 24, 24});
    save(image, "right-edge");
    EXPECT_GT(qAlpha(at(image, {36 + 347.3, 6})), 150);
    EXPECT_EQ(qAlpha(at(image, {36 + 188.5, 6})), 0);
}

TEST_F(PopoverPictureTest, ProtectingTurnsTheChipViolet) {
    open(ui::Rect{700.5, 0, 24, 24}, 10);
    model->toggleLock();
    settle();
    model->routerStateChanged(control::Router::State::protecting);
    const QImage image = run(150);
    save(image, "protecting");
    const QPointF c = chip();
    EXPECT_TRUE(violet(at(image, c + QPointF(-15, -15))))
        << std::hex << at(image, c + QPointF(-15, -15));
    // Bars leave the chip reshaped: violet to its right, grey to its left.
    bool violetBar = false, greyBar = false;
    for (int dx = 30; dx < 110; ++dx) {
        const QRgb right = at(image, c + QPointF(dx, 0));
        const QRgb left = at(image, c - QPointF(dx, 0));
        violetBar |= violet(right) && qBlue(right) > 150;
        greyBar |= grey(left) && qRed(left) > 150;
    }
    EXPECT_TRUE(violetBar);
    EXPECT_TRUE(greyBar);
}

TEST_F(PopoverPictureTest, PassThroughKeepsTheChipGrey) {
    open(ui::Rect{700.5, 0, 24, 24}, 10);
    model->micInUseChanged(true);
    model->routerStateChanged(control::Router::State::passthrough);
    const QImage image = run(60);
    save(image, "pass-through");
    EXPECT_TRUE(grey(at(image, chip() + QPointF(-15, -15))));
}

TEST_F(PopoverPictureTest, AnErrorShowsTheAmberDot) {
    model->engineErrorReported("The microphone could not be opened.");
    const QImage image = open();
    save(image, "error");
    const QRectF status = panel->view().sourceButtonRect();
    // The dot sits at the footer's left, on the status line.
    const QRgb dot = at(image, {36 + 14.95 + 3.25, status.center().y()});
    EXPECT_GT(qRed(dot), 200);
    EXPECT_GT(qGreen(dot), 140);
    EXPECT_LT(qBlue(dot), 100);
}

TEST_F(PopoverPictureTest, ThePickerOpensOverFrostedRows) {
    open();
    model->setShowingLevels(true);
    const QImage image = run(60);
    save(image, "picker-open");
    // Balanced: the knob (near black) on the first stop, that tick violet under it... and the
    // third tick light on the groove.
    const QRectF slider(377 - 7.15 - 7.8 - 218.4, 0, 218.4, 31.2);
    const double top = panel->view().levelIconRect().top();
    (void)top;
    bool knob = false;
    for (int y = 20; y < 110 && !knob; ++y) {
        const QRgb c = at(image, {36 + slider.x() + 15.6, static_cast<double>(y)});
        knob = qRed(c) < 30 && qAlpha(c) == 255;
    }
    EXPECT_TRUE(knob);
    model->setLevel(control::ProtectionLevel::veryStrong);
    const QImage strongest = run(60);
    save(strongest, "picker-very-strong");
    EXPECT_NE(strongest, image);
}

TEST_F(PopoverPictureTest, ReduceMotionShowsEverythingInTheFirstFrame) {
    ::setenv("VVX_REDUCE_MOTION", "1", 1);
    panel->present({700.5, 0, 24, 24}, {0, 0, 1024, 768}, true);
    settle();
    // The body is open from the first frame: only the alpha fades (over 0.18 s).
    const QImage first = run(1);
    EXPECT_GT(qAlpha(at(first, {36 + 360, 150})), 0);
    EXPECT_LT(qAlpha(at(first, {36 + 360, 150})), 200);
    // The rows still arrive one after another, without moving; the lock at full size.
    const QImage image = run(60);
    save(image, "reduce-motion");
    EXPECT_GT(qAlpha(at(image, {36 + 360, 150})), 200);
    EXPECT_GT(span(image, lockPoint(chip(), 29, 40)).first, 215);
}

} // namespace
} // namespace vvx::app
