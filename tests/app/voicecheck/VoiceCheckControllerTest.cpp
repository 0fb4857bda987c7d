// The Voice Check controller on fake ports: when the classifier runs, when the gauge holds the
// task-bar icon, how the window moves between its states, what happens to late readings, the
// launch switches and the looping test source.
#include "app/voicecheck/VoiceCheckController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace vvx::voicecheck {
namespace {

struct FakeWindow final : VoiceCheckController::Window {
    std::vector<std::string>& log;
    std::function<void()> pending;
    explicit FakeWindow(std::vector<std::string>& l) : log(l) {}
    void show(WindowMotion m) override {
        log.push_back(m == WindowMotion::dock ? "show dock" : "show appear");
    }
    void hide(WindowMotion m, std::function<void()> completion) override {
        log.push_back(m == WindowMotion::dock ? "hide dock" : "hide close");
        pending = std::move(completion);
    }
    void bringToFront() override { log.push_back("front"); }
    void snapshot(const std::string& path) override { log.push_back("snapshot " + path); }
    // Runs the kept completion once and clears it, so each finish needs a hide before it.
    void finish() { std::exchange(pending, nullptr)(); }
};

// Fixture whose ports record into its fields. The clock is the shared now, the setting is a plain
// bool, and showGauge tracks whether the task-bar icon is the gauge. makeWindow keeps the window's
// close and minimize callbacks so a test can press them.
struct ControllerTest : ::testing::Test {
    double now = 100;
    VoiceCheckFeed feed{[this] { return now; }};
    bool setting = true;
    std::vector<std::string> log;
    FakeWindow* window = nullptr;
    std::optional<double> timer;
    int gaugeFrames = 0, dockChanges = 0;
    bool iconIsGauge = false;
    std::function<void()> repeating;
    std::function<void()> closeAction, minimizeAction; // the window's own buttons

    std::unique_ptr<VoiceCheckController> make(std::vector<std::string> args = {}) {
        VoiceCheckController::Ports ports;
        ports.startClassifier = [this] { log.push_back("start"); };
        ports.stopClassifier = [this] { log.push_back("stop"); };
        ports.setting = [this] { return setting; };
        ports.makeWindow = [this](std::function<void()> onClose, std::function<void()> onMinimize) {
            closeAction = std::move(onClose);
            minimizeAction = std::move(onMinimize);
            auto w = std::make_unique<FakeWindow>(log);
            // Only a raw pointer is kept here; the controller owns the window.
            window = w.get();
            return w;
        };
        // A nullopt frame puts the ordinary icon back, and only real frames are counted.
        ports.showGauge = [this](const std::optional<GaugeFrame>& f) {
            iconIsGauge = f.has_value();
            gaugeFrames += f ? 1 : 0;
        };
        ports.dockActiveChanged = [this] { ++dockChanges; };
        ports.setGaugeTimer = [this](std::optional<double> fps) { timer = fps; };
        ports.now = [this] { return now; };
        ports.writeSnapshots = [this](const std::string& dir) {
            log.push_back("snapshots " + dir);
        };
        ports.terminate = [this] { log.push_back("terminate"); };
        ports.repeatEvery = [this](double seconds, std::function<void()> f) {
            // The seconds are logged cut to a whole number, so a 5 s repeat appears as "every 5".
            log.push_back("every " + std::to_string(static_cast<int>(seconds)));
            repeating = std::move(f);
        };
        return std::make_unique<VoiceCheckController>(feed, std::move(args), std::move(ports));
    }
};

// Each row gives the setting and the window state, and then whether the classifier runs and
// whether the gauge shows. The gauge shows whenever listening runs without an open window. With
// the setting off, listening starts only once the window opens, and it carries on while the window
// is minimized.
TEST_F(ControllerTest, TheSettingAndTheWindowDecideListeningAndTheGauge) {
    struct Case {
        bool enabled;
        WindowState state;
        bool runs, gauge;
    } cases[] = {
        {true, WindowState::closed, true, true},    {true, WindowState::open, true, false},
        {true, WindowState::minimized, true, true}, {false, WindowState::minimized, true, true},
        {false, WindowState::closed, false, false}, {false, WindowState::open, true, false}};
    for (const auto& c : cases) {
        setting = c.enabled;
        // Reset every round, because the fixture persists across cases while each case builds a
        // new controller.
        iconIsGauge = false;
        auto controller = make();
        controller->start();
        if (c.state != WindowState::closed) controller->openWindow();
        if (c.state == WindowState::minimized) {
            minimizeAction();
            // Minimizing is complete only once the hiding animation finishes.
            window->finish();
        }
        EXPECT_EQ(controller->windowState(), c.state);
        EXPECT_EQ(controller->checking(), c.runs) << c.enabled << static_cast<int>(c.state);
        EXPECT_EQ(controller->gaugeShown(), c.gauge) << c.enabled << static_cast<int>(c.state);
        EXPECT_EQ(iconIsGauge, c.gauge);
    }
}

TEST_F(ControllerTest, DisabledVoiceCheckListensOnlyWhileTheWindowIsOpen) {
    setting = false;
    auto c = make();
    c->start();
    EXPECT_FALSE(c->checking());
    EXPECT_FALSE(c->gaugeShown());
    EXPECT_FALSE(c->dockActive());
    c->toggleWindow();
    EXPECT_TRUE(c->checking());
    EXPECT_EQ(feed.windowState(), WindowState::open);
    feed.push({1, 0, 0}, now);
    c->toggleWindow(); // closing: the classifier stops once the window has gone
    EXPECT_TRUE(c->checking());
    window->finish();
    EXPECT_FALSE(c->checking());
    // Stopping clears the feed, so the reading pushed while the window was open is gone.
    EXPECT_TRUE(feed.samples().empty()); // reset on stop
    EXPECT_EQ(log, (std::vector<std::string>{"start", "show appear", "hide close", "stop"}));
    // A reading that arrives late is dropped.
    c->handleReading({1, 0, 0});
    c->handleLevels({-20.0f});
    EXPECT_TRUE(feed.samples().empty());
    EXPECT_TRUE(feed.levels().empty());
}

TEST_F(ControllerTest, EnabledVoiceCheckKeepsListeningAndTheGaugeReturnsAfterClosing) {
    auto c = make();
    c->start();
    EXPECT_TRUE(c->checking());
    EXPECT_TRUE(c->gaugeShown());
    EXPECT_TRUE(iconIsGauge);
    EXPECT_TRUE(c->dockActive());
    c->openWindow();
    EXPECT_FALSE(c->gaugeShown()); // the gauge goes before the window shows
    EXPECT_FALSE(iconIsGauge);
    c->handleReading({0.9f, 0.05f, 0.05f});
    c->openWindow(); // already open: brought to the front
    c->toggleWindow();
    EXPECT_FALSE(c->gaugeShown()); // not until the closing animation ends
    window->finish();
    EXPECT_TRUE(c->gaugeShown());
    EXPECT_EQ(feed.samples().size(), 1u); // no reset: it never stopped
    EXPECT_EQ(log, (std::vector<std::string>{"start", "show appear", "front", "hide close"}));
    // A reading while the gauge shows moves it: the timer starts at 24 (bars) or 15.
    c->handleReading({0.9f, 0.05f, 0.05f});
    ASSERT_TRUE(timer);
    const int before = gaugeFrames;
    // One period of the requested rate later, stepping the gauge passes exactly one more frame to
    // showGauge.
    now += 1.0 / *timer;
    c->stepGauge();
    EXPECT_EQ(gaugeFrames, before + 1);
}

TEST_F(ControllerTest, MinimizingPutsTheWindowInTheTaskBarAndReopeningBringsItBack) {
    setting = false;
    auto m = make();
    m->start();
    EXPECT_FALSE(m->reopen()); // nothing minimized: the click is the desktop's
    m->openWindow();
    minimizeAction();
    EXPECT_EQ(m->windowState(), WindowState::minimized);
    EXPECT_FALSE(m->gaugeShown()); // after the window's slide
    window->finish();
    EXPECT_TRUE(m->gaugeShown());
    EXPECT_TRUE(m->dockActive());
    EXPECT_TRUE(m->reopen());
    EXPECT_FALSE(m->gaugeShown()); // gone before the window shows again
    EXPECT_EQ(m->windowState(), WindowState::open);
    minimizeAction();
    window->finish();
    closeAction(); // from the task bar: closed at once, listening stops
    EXPECT_EQ(m->windowState(), WindowState::closed);
    EXPECT_FALSE(m->checking());
    EXPECT_FALSE(m->gaugeShown());
    EXPECT_FALSE(m->dockActive());
    // Closing while minimized logs no hide and goes straight to stop.
    EXPECT_EQ(log, (std::vector<std::string>{"start", "show appear", "hide dock", "show dock",
                                             "hide dock", "stop"}));
    minimizeAction(); // only from open
    EXPECT_EQ(m->windowState(), WindowState::closed);
    m.reset();
    closeAction(); // the controller has gone: the window's buttons do nothing
}

TEST_F(ControllerTest, LaunchSwitches) {
    {
        // Only the first snapshots switch counts, and it outranks the window switch: the snapshots
        // are written and the program terminates without starting the classifier.
        auto c = make({"veilvox", "--voice-check-snapshots=/tmp/a", "--voice-check-window",
                       "--voice-check-snapshots=/tmp/b"});
        c->start();
        EXPECT_EQ(log, (std::vector<std::string>{"snapshots /tmp/a", "terminate"}));
    }
    log.clear();
    {
        setting = false;
        // The switch enables Voice Check even with the setting off, so the gauge shows at start.
        auto c = make({"veilvox", "--voice-check"});
        EXPECT_TRUE(c->enabled());
        c->start();
        EXPECT_TRUE(c->gaugeShown());
    }
    log.clear();
    {
        setting = true;
        // The window opens at start with no gauge, and a 5 s repeat is set up; each run of it
        // saves a snapshot to the given path.
        auto c =
            make({"veilvox", "--voice-check-window", "--voice-check-window-snapshot=/tmp/w.png"});
        c->start();
        EXPECT_FALSE(c->gaugeShown()); // the window opens and no gauge shows
        EXPECT_EQ(log, (std::vector<std::string>{"start", "show appear", "every 5"}));
        repeating();
        EXPECT_EQ(log.back(), "snapshot /tmp/w.png");
    }
    repeating(); // the controller has gone: nothing happens
    EXPECT_EQ(log.back(), "snapshot /tmp/w.png");
    // Whole arguments only.
    setting = false;
    EXPECT_FALSE(make({"veilvox", "--voice-checker"})->enabled());
}

TEST(FileTestSourceTest, TheFileLoopsHalfASecondAtATime) {
    const std::string path = ::testing::TempDir() + "voice-check-source.raw";
    {
        std::ofstream out(path, std::ios::binary);
        // 12000 floats, each holding its own index, so every sample in a chunk shows where in the
        // file it came from.
        for (int i = 0; i < 12000; ++i) {
            const float v = static_cast<float>(i);
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        out.write("xy", 2); // a remainder is ignored
    }
    auto source = fileTestSource(path);
    ASSERT_TRUE(source);
    // Each call returns 8000 samples and wraps around at the end of the file. The second chunk is
    // 8000 to 11999 followed by 0 to 3999, and the third is 4000 to 11999.
    const auto first = (*source)(), second = (*source)(), third = (*source)();
    ASSERT_EQ(first.size(), 8000u);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), 7999);
    EXPECT_EQ(second.front(), 8000);
    EXPECT_EQ(second[3999], 11999);
    EXPECT_EQ(second[4000], 0);
    EXPECT_EQ(second.back(), 3999);
    EXPECT_EQ(third.front(), 4000);
    EXPECT_EQ(third.back(), 11999);

    {
        std::ofstream out(path, std::ios::binary);
        // Three bytes hold no whole float, so the source opens but each call yields an empty
        // chunk.
        out.write("abc", 3);
    }
    auto empty = fileTestSource(path);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)().empty());
    // A missing file gives no source at all.
    EXPECT_FALSE(fileTestSource(path + ".missing"));
    std::remove(path.c_str());
}

} // namespace
} // namespace vvx::voicecheck
