/*
 * Tests the scrolling waveform model: advance() takes a time in seconds, three flags, a width, a
 * height and a last value, lays out bars across the width, scrolls them with elapsed time, sets
 * their heights from the level provider, stamps each with the protection state as it reaches the
 * chip in the middle, and eases the hover and tint amounts. reset() drops the bars, the provider
 * and the clock but keeps the eased amounts.
 */
#include "app/control/WaveStream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vvx::control {
namespace {

TEST(WaveStream, TheFirstFrameFillsQuietBarsAndMovesNothing) {
    WaveStream wave;
    // On the first frame elapsed time counts as 0, so however large the time passed in, nothing
    // moves or eases.
    wave.advance(10.0, false, true, true, 100, 40, 1);
    const auto& bars = wave.bars();
    ASSERT_FALSE(bars.empty());
    EXPECT_DOUBLE_EQ(wave.barWidth(), 2.8);
    // Bars sit 1.9 bar widths apart: 1.9 * 2.8 = 5.32.
    EXPECT_DOUBLE_EQ(wave.pitch(), 1.9 * 2.8);
    EXPECT_DOUBLE_EQ(bars.back().x, 100);
    EXPECT_GT(bars.front().x, -wave.pitch());
    EXPECT_LE(bars.front().x, 0);
    for (const auto& bar : bars)
        EXPECT_DOUBLE_EQ(bar.h, 0.08);
    EXPECT_EQ(wave.hover(), 0) << "dt is 0 on the first frame";
    EXPECT_EQ(wave.tint(), 0);

    WaveStream empty;
    empty.advance(0, false, false, false, 0, 40, 0);
    // A zero width still gets one bar, at x 0.
    ASSERT_EQ(empty.bars().size(), 1u);
    EXPECT_EQ(empty.bars()[0].x, 0);
}

TEST(WaveStream, LevelsMapFromMinusSixtyToMinusFifteenDecibels) {
    struct Case {
        float level;
        double peak;
    } cases[] = {{0.0f, 0.08}, {1.0f, 1.0}, {static_cast<float>(std::pow(10.0, -2.25)), 0.19245}};
    for (const auto& c : cases) {
        WaveStream wave;
        wave.level = [&] { return std::optional<float>(c.level); };
        wave.advance(0, false, false, false, 100, 40, 0);
        EXPECT_NEAR(wave.peak(), c.peak, 1e-5) << c.level;
    }
}

TEST(WaveStream, ALongPauseScrollsLikeSixtyFourMilliseconds) {
    WaveStream wave;
    wave.advance(0, false, false, false, 100, 40, 0);
    const double before = wave.bars().back().x - wave.pitch() * 3;
    // The fourth bar from the right is tracked by seed, since bars can be added or dropped between
    // frames and indexes shift.
    const auto seedBefore = wave.bars()[wave.bars().size() - 4].seed;
    // A 2 s gap is treated as 0.064 s, so the tracked bar moves right by 0.064 * 8 = 0.512
    // pitches.
    wave.advance(2.0, false, false, false, 100, 40, 0);
    for (const auto& bar : wave.bars())
        if (bar.seed == seedBefore) {
            EXPECT_NEAR(bar.x, before + 0.064 * 8 * wave.pitch(), 1e-9);
        }
}

TEST(WaveStream, BarsKeepTheProtectionStampTheyGotAtTheChip) {
    WaveStream wave;
    wave.advance(0, false, false, false, 100, 40, 0);
    for (int i = 1; i <= 40; ++i)
        wave.advance(i * 0.016, i > 20, false, false, 100, 40, 0);
    bool sawPlain = false, sawJammed = false;
    for (const auto& bar : wave.bars()) {
        if (bar.jam == false) sawPlain = true;
        if (bar.jam == true) sawJammed = true;
        // Bars whose centre is still left of the chip's left edge have not reached it and must
        // stay unstamped.
        if (bar.x + wave.barWidth() / 2 < 50 - WaveStream::chipSize / 2) {
            EXPECT_FALSE(bar.jam);
        }
    }
    EXPECT_TRUE(sawPlain);
    EXPECT_TRUE(sawJammed);
    wave.reset();
    EXPECT_TRUE(wave.bars().empty());
    EXPECT_FALSE(wave.level);
}

TEST(WaveStream, ResetForgetsHistoryProviderAndClockButKeepsTheChipAmounts) {
    WaveStream wave;
    int calls = 0;
    // The comma operator counts the call and then returns the level, so calls equals the number of
    // advances that read it.
    wave.level = [&] { return ++calls, std::optional<float>(0.1f); };
    wave.advance(0, true, true, false, 100, 40, 1);
    for (int i = 1; i <= 30; ++i)
        wave.advance(i * 0.016, true, true, false, 100, 40, 1);
    const double tint = wave.tint(), hover = wave.hover();
    ASSERT_GT(tint, 0.5);
    ASSERT_GT(wave.micLevel(), 0);
    wave.reset();
    EXPECT_TRUE(wave.bars().empty());
    EXPECT_EQ(wave.micLevel(), 0);
    EXPECT_EQ(wave.peak(), 0);
    EXPECT_FALSE(wave.level);
    // The next frame refills quiet bars and counts no time, however long the pause was.
    wave.advance(100, true, false, false, 100, 40, 0);
    // Thirty-one calls from the first 31 advances; the frame after reset makes none because reset
    // cleared the provider.
    EXPECT_EQ(calls, 31);
    // The frame after reset counts no time, so the amounts stay where they were even though a flag
    // is now false.
    EXPECT_DOUBLE_EQ(wave.tint(), tint);
    EXPECT_DOUBLE_EQ(wave.hover(), hover);
    EXPECT_DOUBLE_EQ(wave.bars().back().x, 100);
    for (const auto& bar : wave.bars())
        EXPECT_DOUBLE_EQ(bar.h, 0.08);
}

} // namespace
} // namespace vvx::control
