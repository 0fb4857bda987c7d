// The Voice Check window drawn offscreen with a minute of readings: the live parts in their
// places and colours, the pane's headline and lights, nothing cut off at the smallest size, and
// the window's frame through its show and hide motions.
#include "app/voicecheck/views/VoiceCheckLiveView.h"
#include "app/voicecheck/views/VoiceCheckPane.h"
#include "app/voicecheck/views/VoiceCheckWindow.h"
#include "tests/app/voicecheck/views/PictureProbe.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>

namespace vvx::voicecheck::views {
namespace {

struct WindowPictureTest : ::testing::Test {
    double clock = 1000;    // steady seconds, for the window's motions
    double feedTime = 5000; // the feed's clock
    VoiceCheckFeed feed{[this] { return feedTime; }};
    platform::MemorySettingsStore settings;
    int closes = 0, minimizes = 0;

    void SetUp() override { test::ensureApplication(); }

    std::unique_ptr<VoiceCheckWindow> makeWindow() {
        return std::make_unique<VoiceCheckWindow>(
            feed, settings,
            VoiceCheckWindow::Hooks{[this] { ++closes; }, [this] { ++minimizes; },
                                    [this] { return clock; }, [this] { return feedTime; }});
    }

    // A minute of speech that turns from machine-made to human, with its levels.
    void speak(float lastHuman, float lastAi) {
        for (int i = 0; i < 120; ++i) {
            const float h = i < 60 ? 0.1f : lastHuman, a = i < 60 ? 0.8f : lastAi;
            feedTime += 0.5;
            feed.push({h, a, 1 - h - a}, feedTime);
            std::vector<float> levels(25);
            for (std::size_t k = 0; k < levels.size(); ++k)
                levels[k] = static_cast<float>(
                    -40 + 25 * std::abs(std::sin(0.3 * (i * 25.0 + static_cast<double>(k)))));
            feed.appendLevels(levels, feedTime);
        }
        feedTime += 0.45;
    }

    // A window of the given size, drawn and saved.
    std::pair<std::unique_ptr<VoiceCheckWindow>, QImage> shot(int width, int height,
                                                              const char* name) {
        auto window = makeWindow();
        window->resize(width, height);
        QImage image = picture(*window);
        test::save(image, name);
        return {std::move(window), image};
    }

    QImage picture(VoiceCheckWindow& window) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // Let the spring settle on the newest reading.
        for (int i = 0; i < 120; ++i)
            window.live().updateFrame(true, feedTime + i / 60.0);
        feedTime += 2;
        window.live().updateFrame(true, feedTime);
        return window.grab().toImage();
    }
};

TEST_F(WindowPictureTest, AHumanVoiceShowsEverywhereOnItsSide) {
    speak(0.85f, 0.05f);
    const auto [window, image] = shot(552, 262, "voice-check-window-human");
    const auto& parts = window->pane().layout().parts;
    const auto in = [&](LivePart part, double fx, double fy) {
        const auto& r = parts.at(part);
        return test::at(image, 6 + r.x + r.width * fx, 6 + r.y + r.height * fy);
    };
    // The knob sits far right on the track and is near white; the fill left of it is green.
    const auto& track = parts.at(LivePart::track);
    EXPECT_GT(window->live().motion().lean, 0.7);
    const double knobX = track.midX() + (track.width - 20) * window->live().motion().lean / 2;
    EXPECT_GT(test::at(image, 6 + knobX + 6, 6 + track.midY()).lightness(), 200);
    EXPECT_TRUE(test::greenish(test::at(image, 6 + knobX - 20, 6 + track.midY())));
    EXPECT_FALSE(test::greenish(in(LivePart::track, 0.1, 0.5)));
    // The person is green; the bot is pale.
    bool greenPerson = false;
    for (double fx = 0.3; fx <= 0.7; fx += 0.05)
        for (double fy = 0.2; fy <= 0.9; fy += 0.05)
            greenPerson |= test::greenish(in(LivePart::human, fx, fy));
    EXPECT_TRUE(greenPerson);
    for (double fx = 0.1; fx <= 0.9; fx += 0.1)
        for (double fy = 0.1; fy <= 0.9; fy += 0.1)
            EXPECT_FALSE(test::reddish(in(LivePart::bot, fx, fy)));
    // The chart: green at the top on the right (the last half minute), red at the bottom on
    // the left half where the machine spoke.
    EXPECT_TRUE(test::greenish(in(LivePart::chart, 0.9, 0.3)));
    EXPECT_TRUE(test::reddish(in(LivePart::chart, 0.35, 0.9)));
    EXPECT_FALSE(test::greenish(in(LivePart::chart, 0.9, 0.97)));
    // The level meter shows bars, greenish with the lean.
    bool bar = false;
    for (double fx = 0.3; fx <= 0.95; fx += 0.01)
        bar |= test::greenish(in(LivePart::meter, fx, 0.5));
    EXPECT_TRUE(bar);
    // The headline in green below the meter; the lights grey-white with the pointer away.
    const auto& title = window->pane().layout().title;
    bool greenTitle = false;
    for (double x = title.midX() - 30; x < title.midX() + 30; x += 0.5)
        greenTitle |= test::greenish(test::at(image, 6 + x, 6 + title.midY()));
    EXPECT_TRUE(greenTitle);
    const auto light = window->pane().layout().closeLight;
    const QColor lightColour = test::at(image, 6 + light.x, 6 + light.y);
    EXPECT_LT(std::abs(lightColour.red() - lightColour.green()), 10);
    // Outside the card: clear but for the shadow.
    EXPECT_LT(test::at(image, 1, 131).alpha(), 60);
}

TEST_F(WindowPictureTest, TheSmallestWindowCutsNothingOff) {
    speak(0.05f, 0.9f);
    const auto [window, image] = shot(452, 234, "voice-check-window-smallest-ai");
    const auto& l = window->pane().layout();
    EXPECT_LE(l.key.bottom(), 234 - 12);
    EXPECT_GE(l.chart.height, 60);
    for (const auto& [part, r] : l.parts) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.right(), 452 - 12);
    }
    // The bot is red, the person pale; the track's fill red on the left.
    bool redBot = false;
    const auto& bot = l.parts.at(LivePart::bot);
    for (double fx = 0.2; fx <= 0.8; fx += 0.05)
        for (double fy = 0.3; fy <= 0.9; fy += 0.05)
            redBot |= test::reddish(
                test::at(image, 6 + bot.x + bot.width * fx, 6 + bot.y + bot.height * fy));
    EXPECT_TRUE(redBot);
    EXPECT_LT(window->live().motion().lean, -0.7);
}

TEST_F(WindowPictureTest, ShowAndHideMoveTheFrameAndKeepItsPlace) {
    settings.set(windowFrameKey, platform::SettingValue{
                                     platform::SettingArray{{100.0}, {120.0}, {600.0}, {300.0}}});
    auto window = makeWindow();
    EXPECT_EQ(window->home(), (ui::Rect{100, 120, 600, 300}));
    window->show(WindowMotion::appear);
    EXPECT_EQ(window->geometry(), QRect(100, 130, 600, 300));
    EXPECT_TRUE(window->live().running());
    clock += 0.3;
    window->advance();
    EXPECT_EQ(window->geometry(), QRect(100, 120, 600, 300));

    bool done = false;
    window->hide(WindowMotion::dock, [&] { done = true; });
    clock += 0.13;
    window->advance();
    EXPECT_GT(window->geometry().y(), 120);
    EXPECT_FALSE(done);
    clock += 0.14;
    window->advance();
    EXPECT_TRUE(done);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->live().running());
    EXPECT_EQ(window->geometry(), QRect(100, 120, 600, 300)); // back in place, out of sight

    window->show(WindowMotion::dock);
    EXPECT_EQ(window->geometry(), QRect(100, 176, 600, 300));

    // Closing and at once opening again: the close completes first, the window stays up.
    clock += 1;
    window->advance();
    int closed = 0;
    window->hide(WindowMotion::close, [&] { ++closed; });
    window->show(WindowMotion::appear);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->live().running());
    clock += 1;
    window->advance();
    EXPECT_EQ(window->geometry(), QRect(100, 120, 600, 300));
    QTemporaryDir dir;
    window->snapshot(dir.filePath(QStringLiteral("snap.png")));
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("snap.png"))).width(), 600);
}

TEST_F(WindowPictureTest, TheLeanRowTellsAssistiveTechnologyTheVerdictSide) {
    auto window = makeWindow();
    const QWidget& row = window->pane().leanRow();
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Voice"));
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Unsure"));
    feed.push({0.9f, 0.05f, 0.05f}, feedTime);
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Human"));
    feed.push({0.0f, 0.32f, 0.68f}, feedTime + 0.5); // exactly at the threshold
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Unsure"));
    EXPECT_TRUE(row.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(WindowPictureTest, TheLiveViewWaitsForItsPartsAndTakesNoClicks) {
    VoiceCheckLiveView live(feed, [this] { return feedTime; });
    feed.push({1, 0, 0}, feedTime);
    live.updateFrame(true, feedTime - 1);
    live.updateFrame(true, feedTime - 0.5);
    EXPECT_EQ(live.motion().lean, 0); // no parts yet: the spring stands still
    EXPECT_TRUE(live.testAttribute(Qt::WA_TransparentForMouseEvents));
    live.setParts({{LivePart::track, {0, 0, 300, 30}}});
    live.updateFrame(true, feedTime + 0.1);
    EXPECT_GT(live.motion().lean, 0);
    live.setRunning(true);
    EXPECT_EQ(live.frameInterval(), 17); // not calm: 60 frames a second
    live.setRunning(false);
}

} // namespace
} // namespace vvx::voicecheck::views
