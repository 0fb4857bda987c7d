// The live view's motion and frame clock, the lean track, the pane's layout and the window's
// geometry: the numbers behind the Voice Check window, without a display.
#include "app/voicecheck/LeanMotion.h"
#include "app/voicecheck/PaneLayout.h"
#include "app/voicecheck/WindowGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vvx::voicecheck {
namespace {

TEST(LeanMotionTest, AHumanReadingSwingsTheLeanOverWithoutOvershoot) {
    LeanMotion m;
    const Reading human{1, 0, 0};
    m.step(human, 10); // the first frame only starts the clock
    EXPECT_EQ(m.state().lean, 0);
    double peak = 0;
    double t = 10;
    // Sixty frames of 1/60 s cover one second. The lean should be about 0.84 after half a second
    // and about 0.99 at the end, and the tracked peak never passes 1.
    for (int i = 1; i <= 60; ++i) {
        t = 10 + i / 60.0;
        m.step(human, t);
        peak = std::max(peak, m.state().lean);
        if (i == 30) {
            EXPECT_NEAR(m.state().lean, 0.84, 0.01);
        }
    }
    EXPECT_NEAR(m.state().lean, 0.99, 0.01);
    EXPECT_LE(peak, 1.0);
    // Voice eases exponentially with a time constant of 0.35 s, so after one second it is 1 −
    // e^(−1/0.35) ≈ 0.943.
    EXPECT_NEAR(m.state().voice, 1 - std::exp(-1 / 0.35), 1e-9);
    // A clock that stands still changes nothing; a 5 s gap counts as 0.1 s.
    const auto before = m.state();
    m.step(human, t);
    EXPECT_EQ(m.state().lean, before.lean);
    // Two motions get the same reading, one after a 5 s gap and one after 0.1 s, and must end with
    // the same lean, because a longer gap is held to 0.1 s.
    LeanMotion gap, tenth;
    gap.step(human, 0);
    gap.step(human, 5);
    tenth.step(human, 0);
    tenth.step(human, 0.1);
    EXPECT_DOUBLE_EQ(gap.state().lean, tenth.state().lean);
}

TEST(LeanMotionTest, FramesSlowDownWhileCalmAndRedrawTheChartAccordingly) {
    LiveFrames f;
    // Started without calm, the frames run at 60 a second. The first calm tick drops the rate to
    // 30 and reports the change only once, and from then on every frame redraws the chart in full.
    f.start(false);
    EXPECT_EQ(f.rate(), 60);
    EXPECT_FALSE(f.tick(false).full); // every other frame at the fast rate
    EXPECT_TRUE(f.tick(false).full);
    const auto calm = f.tick(true);
    EXPECT_TRUE(calm.rateChanged);
    EXPECT_EQ(f.rate(), 30);
    EXPECT_TRUE(calm.full);
    EXPECT_TRUE(f.tick(true).full);
    EXPECT_FALSE(f.tick(true).rateChanged);
}

TEST(LeanMotionTest, TheTrackHasItsSizesAndTheKnobStretchesWithSpeed) {
    // The area is 300 wide from x 100, so its centre is at 250. At scale 1 the rail is 6 high, the
    // knob 20 wide and the dot 8 wide.
    const ui::Rect area{100, 50, 300, 30};
    const auto rest = trackLayout(area, 0, 0, 0, 1);
    EXPECT_DOUBLE_EQ(rest.rail.height, 6);
    EXPECT_DOUBLE_EQ(rest.knob.width, 20);
    EXPECT_DOUBLE_EQ(rest.dot.width, 8);
    EXPECT_DOUBLE_EQ(rest.knob.midX(), 250);
    EXPECT_FALSE(rest.glow); // lean 0.05 and less: white, no glow
    EXPECT_FALSE(trackLayout(area, 0.05, 1, 0, 1).glow);

    // With the fourth argument at 4, the knob stretches to 1.16 times its width, 23.2, and its
    // height shrinks by √1.16, to about 18.57.
    const auto human = trackLayout(area, 1, 1, 4, 1);
    EXPECT_NEAR(human.knob.midX(), 250 + 140, 1e-9); // (W − 20) / 2 to the right
    EXPECT_NEAR(human.knob.width, 20 * 1.16, 1e-9);
    EXPECT_NEAR(human.knob.height, 20 / std::sqrt(1.16), 1e-9);
    // The fill reaches 3 past each end: from 247, left of the centre at 250, to 393, right of the
    // knob's centre at 390.
    EXPECT_NEAR(human.fill.x, 247, 1e-9); // from the centre to the knob
    EXPECT_NEAR(human.fill.right(), 393, 1e-9);
    ASSERT_TRUE(human.glow);
    EXPECT_NEAR(human.glowIntensity, 0.6, 1e-9);
    EXPECT_FALSE(human.opaqueEndLeft);
    // A negative lean, here −0.7, makes the left end opaque instead.
    EXPECT_TRUE(trackLayout(area, -0.7, 1, 0, 1).opaqueEndLeft);

    // Bigger windows grow the track up to 1.3 times.
    EXPECT_DOUBLE_EQ(trackScale(540, 250), 1);
    EXPECT_DOUBLE_EQ(trackScale(1040, 460), 1.3);
    // Width alone does not grow the track. 810 wide at the base height of 250 stays at 1, while
    // 1040 by 460 reaches the cap of 1.3.
    EXPECT_DOUBLE_EQ(trackScale(810, 250), 1);
    // The knob width scales directly: 20 × 1.3 = 26.
    EXPECT_DOUBLE_EQ(trackLayout(area, 0, 0, 0, 1.3).knob.width, 26);
}

TEST(PaneLayoutTest, ScaleAndPaddings) {
    // Each case pairs a pane size with its expected scale. 1080 by 500, twice the base of 540 by
    // 250, is held at 1.3, and 621 by 300 gives 1.15. Panes smaller than the base, such as 440 by
    // 222, stay at 1.
    struct Case {
        double w, h, scale;
    } cases[] = {{540, 250, 1}, {1080, 500, 1.3}, {810, 250, 1}, {440, 222, 1}, {621, 300, 1.15}};
    for (const auto& c : cases) {
        // The third argument grows with the scale while the fourth stays at 13. The key's scale is
        // capped at 1.15 even where the pane reaches 1.3.
        const auto l = paneLayout(c.w, c.h, 12 * c.scale, 13);
        EXPECT_NEAR(l.scale, c.scale, 1e-12) << c.w;
        EXPECT_NEAR(l.keyScale, std::min(c.scale, 1.15), 1e-12);
        // The meter on top, 15 down at every scale; sides and bottom grow with the scale.
        EXPECT_DOUBLE_EQ(l.parts.at(LivePart::meter).y, 15);
        EXPECT_NEAR(l.parts.at(LivePart::bot).x, 20 * c.scale, 1e-9);
        EXPECT_NEAR(l.parts.at(LivePart::human).right(), c.w - 20 * c.scale, 1e-9);
        EXPECT_NEAR(l.key.bottom(), c.h - 13 * c.scale, 1e-9) << c.w;
        EXPECT_NEAR(l.parts.at(LivePart::meter).midX(), c.w / 2, 1e-9);
        // Top to bottom without overlaps.
        EXPECT_LE(l.title.bottom(), l.parts.at(LivePart::track).y);
        EXPECT_LE(l.parts.at(LivePart::track).bottom(), l.chart.y);
        EXPECT_LE(l.chart.bottom(), l.key.y);
        EXPECT_EQ(l.parts.at(LivePart::chart), l.chart);
    }
    struct Meter {
        double w, width;
    } meters[] = {{300, 150}, {441, 150}, {600, 204}, {1118, 380}, {1400, 380}};
    // The expected widths fit 0.34 of the pane width, kept between 150 and 380. For example, 600 ×
    // 0.34 = 204, and 441 × 0.34 ≈ 149.9 falls within the 0.1 tolerance of 150.
    for (const auto& m : meters)
        EXPECT_NEAR(paneLayout(m.w, 250, 12, 13).parts.at(LivePart::meter).width, m.width, 0.1);
    const auto l = paneLayout(540, 250, 12, 13);
    // At 540 by 250, the chart gets what is left after the fixed heights: 250 − 35 − 100 = 115.
    EXPECT_NEAR(l.chart.height, 250 - 13 - 13 - 9 - (15 + 14 + 3 + 12 + 10 + 30 + 16), 1e-9);
    EXPECT_DOUBLE_EQ(l.parts.at(LivePart::bot).width, 26);
    EXPECT_DOUBLE_EQ(l.parts.at(LivePart::human).height, 28);
    // The track spans the 500 between the two side margins of 20, less 76.
    EXPECT_NEAR(l.parts.at(LivePart::track).width, 500 - 76, 1e-9);
}

TEST(WindowGeometryTest, TheSavedFrameIsUsedOnlyWhenItIsFourNumbers) {
    platform::MemorySettingsStore settings;
    EXPECT_FALSE(savedWindowFrame(settings));
    using platform::SettingArray;
    using platform::SettingValue;
    // An array of three numbers is rejected, and so is a four-element array that holds a string.
    settings.set(windowFrameKey, SettingValue{SettingArray{{1.0}, {2.0}, {600.0}}});
    EXPECT_FALSE(savedWindowFrame(settings));
    settings.set(windowFrameKey,
                 SettingValue{SettingArray{{1.0}, {std::string("2")}, {600.0}, {300.0}}});
    EXPECT_FALSE(savedWindowFrame(settings));
    settings.set(windowFrameKey,
                 SettingValue{SettingArray{{10.0}, {std::int64_t{20}}, {2000.0}, {100.0}}});
    // A whole-number entry is accepted alongside doubles, and the size is brought within limits:
    // the width of 2000 comes down to 1052 and the height of 100 goes up to 234.
    EXPECT_EQ(savedWindowFrame(settings), (ui::Rect{10, 20, 1052, 234}));
    // A frame already within the limits comes back unchanged after saving.
    saveWindowFrame(settings, {5, 6, 500, 300});
    EXPECT_EQ(savedWindowFrame(settings), (ui::Rect{5, 6, 500, 300}));
}

TEST(WindowGeometryTest, TheWindowComesBackOnAScreenThatExists) {
    const std::vector<ui::Rect> screens{{0, 30, 1920, 1050}, {1920, 0, 1280, 1024}};
    // The default is centred on the first screen, at 1920 / 2 − 552 / 2, and 22 below that
    // screen's top at 30. With no screens, the same size is placed at x 720 − 276 and y 22.
    EXPECT_EQ(defaultWindowFrame(screens), (ui::Rect{960 - 276, 52, 552, 262}));
    EXPECT_EQ(defaultWindowFrame({}), (ui::Rect{720 - 276, 22, 552, 262}));
    const ui::Rect gone{4000, 100, 552, 262};
    // A frame that lies on no screen goes back to the default. Even one point of overlap keeps it
    // where it is: x 3199 against the second screen's right edge at 3200.
    EXPECT_EQ(frameOnScreen(gone, screens), defaultWindowFrame(screens));
    const ui::Rect strip{3199, 100, 552, 262}; // one point on the second screen
    EXPECT_EQ(frameOnScreen(strip, screens), strip);
}

TEST(WindowGeometryTest, ShowAndHideMotions) {
    const ui::Rect home{100, 200, 552, 262};
    // Showing starts below home and rises to it: 10 down for appear over 0.3 s and 56 down for
    // dock over 0.34 s. Hiding for dock sinks 72 over 0.26 s, and close stays in place for 0.18 s.
    // The alpha ends at 1 or 0, and the width never changes.
    struct Case {
        bool show;
        WindowMotion motion;
        double fromY, toY, duration;
    } cases[] = {{true, WindowMotion::appear, 210, 200, 0.3},
                 {true, WindowMotion::dock, 256, 200, 0.34},
                 {false, WindowMotion::dock, 200, 272, 0.26},
                 {false, WindowMotion::close, 200, 200, 0.18}};
    for (const auto& c : cases) {
        const auto a = c.show ? showAnimation(home, c.motion) : hideAnimation(home, c.motion);
        EXPECT_DOUBLE_EQ(a.from.y, c.fromY);
        EXPECT_DOUBLE_EQ(a.to.y, c.toY);
        EXPECT_DOUBLE_EQ(a.duration, c.duration);
        EXPECT_DOUBLE_EQ(a.toAlpha, c.show ? 1 : 0);
        EXPECT_EQ(a.to.width, 552);
    }
}

TEST(WindowGeometryTest, EdgesAndCornersGrabWhatTheyShould) {
    const double W = 552, H = 262;
    // Points given from the bottom-left corner, as one sees them on the window.
    const auto at = [&](double x, double fromBottom) { return ui::Point{x, H - fromBottom}; };
    // Each edge grabs a band about 5 points wide: 5 up from the bottom is the bottom edge, while
    // 20 up is nothing. Near a corner the band takes both sides and reaches 29 along the bottom at
    // 5 up, while 20, 20 lies outside it.
    struct Case {
        ui::Point p;
        int sides;
    } cases[] = {
        {at(2, 2), sides::left | sides::bottom},
        {at(20, 20), 0}, // 5.7 from the corner's centre
        {at(29, 5), sides::left | sides::bottom},
        {at(100, 5), sides::bottom},
        {at(100, 20), 0},
        {at(5, 100), sides::left},
        {at(W - 3, 100), sides::right},
        {at(W - 2, H - 2), sides::right | sides::top},
        {at(3, H - 3), sides::left | sides::top},
        {at(W - 20, 20), 0},
        {at(W - 5, 3), sides::right | sides::bottom},
        {at(300, H - 4), sides::top},
        {at(300, 130), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resizeSides(c.p, W, H), c.sides) << c.p.x << "," << c.p.y;
}

TEST(WindowGeometryTest, ResizingKeepsTheOppositeEdgeAndTheLimits) {
    // Dragging the left edge by 500 would leave a width of 52. It is held at the minimum of 452
    // with the right edge kept at 652, and a right drag of 1000 is capped at 1052. Pulling the top
    // up 50 moves y and grows the height, so the bottom stays at 362. Pushing the bottom up 100
    // would leave 162, which is held at 234.
    const ui::Rect start{100, 100, 552, 262};
    const auto left = resizedFrame(start, sides::left, {500, 0});
    EXPECT_EQ(left, (ui::Rect{100 + 552 - 452, 100, 452, 262}));
    EXPECT_EQ(resizedFrame(start, sides::right, {1000, 0}).width, 1052);
    const auto top = resizedFrame(start, sides::top, {0, -50}); // pulled up
    EXPECT_EQ(top, (ui::Rect{100, 50, 552, 312}));
    const auto bottom = resizedFrame(start, sides::bottom, {0, -100}); // pushed up: at the limit
    EXPECT_EQ(bottom, (ui::Rect{100, 100, 552, 234}));
    const auto corner = resizedFrame(start, sides::right | sides::bottom, {10, 20});
    EXPECT_EQ(corner, (ui::Rect{100, 100, 562, 282}));
}

} // namespace
} // namespace vvx::voicecheck
