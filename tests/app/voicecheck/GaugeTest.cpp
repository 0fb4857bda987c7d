// The Dock gauge's numbers: its arc, tint, icon cross-over and sound bars, and its motion on a
// manual clock (spring, voice easing, icon hysteresis and the timer it asks for).
#include "app/voicecheck/GaugeGeometry.h"
#include "app/voicecheck/GaugeMotion.h"
#include "app/voicecheck/VerdictColors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace vvx::voicecheck {
namespace {

TEST(GaugeGeometryTest, TheArcLeansTowardsTheVerdictAndTakesItsColour) {
    // Below a lean of 0.005 either way there is no sweep. Past that, the sweep is negative for a
    // human lean and positive for a machine one, and it reaches a quarter turn, π/2, at either
    // end.
    EXPECT_FALSE(gauge::leanSweep(0.004));
    EXPECT_FALSE(gauge::leanSweep(-0.004));
    ASSERT_TRUE(gauge::leanSweep(0.005));
    EXPECT_LT(*gauge::leanSweep(0.005), 0); // y up: towards the right end
    EXPECT_NEAR(*gauge::leanSweep(1), -std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(*gauge::leanSweep(-1), std::numbers::pi / 2, 1e-12);

    // Each case pairs a lean with the tint and weight leanTint must give. Up to 0.08 it stays
    // white with weight 0; from 0.6 on it is the full verdict colour, green for a positive lean
    // and red for a negative one.
    struct Case {
        double lean;
        Rgb rgb;
        double weight;
    } cases[] = {{0.05, {1, 1, 1}, 0}, {0.08, {1, 1, 1}, 0}, {0.6, humanGreen, 1},
                 {0.9, humanGreen, 1}, {-0.6, aiRed, 1},     {-1, aiRed, 1}};
    for (const auto& c : cases) {
        const auto tint = leanTint(c.lean);
        EXPECT_NEAR(tint.weight, c.weight, 1e-12) << c.lean;
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(tint.rgb[i], c.rgb[i], 1e-12) << c.lean;
    }
    // 0.34 lies midway between 0.08 and 0.6, so the test expects half the weight there and a red
    // channel halfway between white and humanGreen.
    const auto half = leanTint(0.34); // halfway: w = 0.5
    EXPECT_NEAR(half.weight, 0.5, 1e-12);
    EXPECT_NEAR(half.rgb[0], (1 + humanGreen[0]) / 2, 1e-12);
}

TEST(GaugeGeometryTest, TaskBarProgressIsTheHumanShareWhileAVoiceIsHeard) {
    // The expected progress is the human share (lean + 1) / 2, so 0.85 gives 1.85 / 2 = 0.925 and
    // −0.2 gives 0.4. It is absent while voice is under 0.1: 0.099 yields nothing, while 0.1
    // already counts as heard.
    struct Case {
        const char* verdict;
        double lean, voice;
        std::optional<double> progress;
    } cases[] = {
        {"human", 0.85, 1, 0.925},         {"all human", 1, 1, 1},
        {"machine-made", -0.85, 1, 0.075}, {"all machine", -1, 1, 0},
        {"unsure", 0.25, 0.8, 0.625},      {"undecided", 0, 1, 0.5},
        {"quiet", 0.6, 0, std::nullopt},   {"fading out", 0.6, 0.099, std::nullopt},
        {"just heard", -0.2, 0.1, 0.4},
    };
    for (const auto& c : cases) {
        GaugeFrame frame;
        frame.lean = c.lean;
        frame.voice = c.voice;
        const auto progress = gauge::taskBarProgress(frame);
        ASSERT_EQ(progress.has_value(), c.progress.has_value()) << c.verdict;
        if (progress) {
            EXPECT_NEAR(*progress, *c.progress, 1e-12) << c.verdict;
        }
    }
}

TEST(GaugeGeometryTest, IconsCrossOver) {
    // Steady: only the entering icon, at full size.
    EXPECT_FALSE(gauge::leaving(1));
    const auto steady = gauge::entering(1);
    ASSERT_TRUE(steady);
    EXPECT_NEAR(steady->scale, 1, 1e-12);
    EXPECT_NEAR(steady->alpha, 1, 1e-12);
    // Both overlap between 40 % and 45 %.
    EXPECT_NEAR(gauge::leavingWeight(0.42), 1 - 0.42 / 0.45, 1e-12);
    EXPECT_NEAR(gauge::enteringWeight(0.42), 0.02 / 0.6, 1e-12);
    EXPECT_TRUE(gauge::leaving(0.42));
    EXPECT_TRUE(gauge::entering(0.42));
    // The leaving icon starts whole and shrinks; the entering one overshoots before settling.
    EXPECT_NEAR(gauge::leaving(0)->scale, 1, 1e-12);
    EXPECT_NEAR(gauge::leaving(0)->alpha, 1, 1e-12);
    // At exactly 0.45 the leaving icon is gone, and at exactly 0.4 the entering one has not begun,
    // so neither end of the overlap shows both icons.
    EXPECT_FALSE(gauge::leaving(0.45));
    EXPECT_FALSE(gauge::entering(0.4));
    EXPECT_GT(gauge::entering(0.9)->scale, 1);
}

TEST(GaugeGeometryTest, SoundBarsSpreadFromTheCentreAndAreAtLeastADot) {
    const auto bunched = gauge::soundBars(1, 0.3, true);
    ASSERT_TRUE(bunched);
    // g = 0.25³ = 0.015625. The five bars sit at offsets from −0.084 to 0.084, in steps of 0.042
    // from the centre 0.5, pulled in by 1 − g. The first bar's midX is 0.5 − 0.084 × 0.984375 ≈
    // 0.4173.
    const double g = std::pow(0.25, 3);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR((*bunched)[i].rect.height, 0.024, 1e-12);
        EXPECT_NEAR((*bunched)[i].rect.midX(),
                    0.5 + (0.042 * static_cast<double>(i) - 0.084) * (1 - g), 1e-12);
    }
    // Each bar's share of the peak, tallest in the middle. The peak runs from 0.6 × 0.16 = 0.096
    // with no voice to 0.16 with full voice, and no bar may fall below the 0.024 dot height.
    const double factors[] = {0.38, 0.72, 1.0, 0.62, 0.32};
    for (const double voice : {0.0, 1.0}) {
        const auto full = gauge::soundBars(voice, 1, true);
        ASSERT_TRUE(full);
        for (std::size_t i = 0; i < 5; ++i) {
            const double peak = (voice * 0.4 + 0.6) * 0.16;
            EXPECT_NEAR((*full)[i].rect.height, std::max(peak * factors[i], 0.024), 1e-12);
            EXPECT_NEAR((*full)[i].rect.midY(), gauge::iconCentre.y, 1e-12);
            EXPECT_NEAR((*full)[i].alpha, 0.9, 1e-12);
        }
    }
    // With the second argument at 0, or at 0.002 with the flag off, no bars are drawn at all.
    EXPECT_FALSE(gauge::soundBars(1, 0, true));
    EXPECT_FALSE(gauge::soundBars(1, 0.002, false));
}

// Fixture that records every timer rate GaugeMotion asks for through its callback, where nullopt
// means stop. It drives the motion on a manual clock that starts at 100 s.
struct GaugeMotionTest : ::testing::Test {
    std::vector<std::optional<double>> timerCalls;
    GaugeMotion motion{[this](std::optional<double> fps) { timerCalls.push_back(fps); }};
    double now = 100;

    // Runs the timer for `seconds`, or until it stops.
    void run(double seconds) {
        // Each pass advances by one period of the current rate, so the clock can overrun end by up
        // to one period. The loop stops as soon as the motion asks for no timer.
        const double end = now + seconds;
        while (motion.timerRate() && now < end) {
            now += 1 / *motion.timerRate();
            motion.step(now);
        }
    }
};

TEST_F(GaugeMotionTest, ShowingPutsTheIconInPlaceAndWaitsForAReading) {
    // The expectations read lean as the first value minus the second and voice as one minus the
    // third: 0.9 − 0.05 = 0.85 and 1 − 0.05 = 0.95.
    motion.show({0.9f, 0.05f, 0.05f}, now);
    const auto frame = motion.frame(now);
    EXPECT_EQ(frame.to, GaugeIcon::human);
    EXPECT_EQ(frame.from, GaugeIcon::human);
    EXPECT_DOUBLE_EQ(frame.progress, 1);
    EXPECT_NEAR(frame.lean, 0.85, 1e-6);
    EXPECT_NEAR(frame.voice, 0.95, 1e-6);
    // Showing alone leaves everything at rest, so no timer is requested and the callback is never
    // called.
    EXPECT_FALSE(motion.timerRate());
    EXPECT_TRUE(timerCalls.empty());
}

TEST_F(GaugeMotionTest, BarsRestOnceEverythingSettles) {
    // Going from lean 0.1 and voice 0.8 to both at 0 moves the bars, which ask for 24 frames a
    // second. Once they settle, exactly one stop follows, and the values land on their targets
    // exactly.
    motion.show({0.1f, 0.0f, 0.2f}, now);
    motion.retarget({0, 0, 1}, now);
    EXPECT_EQ(motion.timerRate(), 24);
    run(10);
    EXPECT_FALSE(motion.timerRate());
    EXPECT_EQ(timerCalls, (std::vector<std::optional<double>>{24, std::nullopt}));
    const auto frame = motion.frame(now);
    EXPECT_DOUBLE_EQ(frame.voice, 0); // snapped
    EXPECT_DOUBLE_EQ(frame.lean, 0);
    EXPECT_EQ(frame.to, GaugeIcon::wave);
}

TEST_F(GaugeMotionTest, AFigureCrossesOverAt60AndKeepsAnimatingAt15) {
    motion.show({0, 0, 1}, now);
    motion.retarget({1, 0, 0}, now);
    double changed = 0;
    // Step until the icon leaves the wave, noting when that happened; the cross-over runs at 60
    // frames a second.
    while (motion.frame(now).to == GaugeIcon::wave) {
        now += 1 / *motion.timerRate();
        motion.step(now);
        changed = now;
    }
    EXPECT_EQ(motion.timerRate(), 60);
    EXPECT_EQ(motion.frame(now).from, GaugeIcon::wave);
    // Half progress 0.35 s after the change means the cross-over lasts 0.7 s. The two runs below
    // bracket that: the rate is still 60 after 0.69 s and drops to 15 once 0.7 s have passed.
    EXPECT_NEAR(motion.frame(now + 0.35).progress, 0.5, 1e-9);
    run(0.69);
    EXPECT_EQ(motion.timerRate(), 60);
    run(0.05);
    EXPECT_GE(now - changed, 0.7);
    EXPECT_EQ(motion.timerRate(), 15);
    run(30); // settled, yet the figure keeps its timer
    EXPECT_EQ(motion.timerRate(), 15);
    EXPECT_DOUBLE_EQ(motion.frame(now).lean, 1);
}

TEST_F(GaugeMotionTest, TheIconHoldsBetweenTheThresholds) {
    motion.show({0.9f, 0, 0.1f}, now);
    motion.retarget({0.6f, 0.4f, 0}, now); // lean 0.2: in the hold band
    run(20);
    EXPECT_NEAR(motion.frame(now).lean, 0.2, 1e-6);
    // Starting from lean 0.9, the human icon stays at 0.2, while 0.15 below brings the wave back,
    // so the icon's switch point lies between those two leans.
    EXPECT_EQ(motion.frame(now).to, GaugeIcon::human);
    motion.retarget({0.55f, 0.4f, 0.05f}, now); // 0.15: the bars return
    run(20);
    EXPECT_EQ(motion.frame(now).to, GaugeIcon::wave);
}

TEST_F(GaugeMotionTest, ALongGapAdvancesOnlyOneLongestStep) {
    motion.show({0, 0, 1}, now);
    motion.retarget({1, 0, 0}, now);
    motion.step(now + 60); // the system slept
    // One step of 0.1 s: v = 0.1 × 60, x = 0.1 × v.
    EXPECT_NEAR(motion.frame(now + 60).lean, 0.6, 1e-12);
}

TEST_F(GaugeMotionTest, HidingStopsTheTimerAndReadingsNoLongerMoveIt) {
    motion.show({0, 0, 1}, now);
    motion.retarget({1, 0, 0}, now);
    motion.hide();
    // After hide, the last request is a stop. Later readings neither restart the timer nor show
    // the gauge.
    EXPECT_FALSE(motion.timerRate());
    EXPECT_EQ(timerCalls.back(), std::nullopt);
    motion.retarget({1, 0, 0}, now);
    EXPECT_FALSE(motion.timerRate());
    EXPECT_FALSE(motion.shown());
}

} // namespace
} // namespace vvx::voicecheck
