// The level meter's bars and the history chart's shapes, from the feed's histories.
#include "app/voicecheck/ChartGeometry.h"
#include "tests/app/voicecheck/PathProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace vvx::voicecheck {
namespace {

using Level = VoiceCheckFeed::Level;
using Sample = VoiceCheckFeed::Sample;

std::vector<Level> steady(float db, double from, double to) {
    std::vector<Level> levels;
    for (double t = from; t < to; t += 0.02)
        levels.push_back({t, db});
    return levels;
}

TEST(LevelBarsTest, PitchAndWidthFollowTheHeight) {
    struct Case {
        double height, spacing, width;
    } cases[] = {{30, 9.6, 4.032}, {20, 6.4, 2.688}, {10, 4, 1.68}};
    const auto levels = steady(-30, 90, 100.05);
    for (const auto& c : cases) {
        const auto bars = levelBars(levels, 540, c.height, 100.05);
        ASSERT_GT(bars.size(), 10u);
        for (std::size_t i = 1; i < bars.size(); ++i) {
            EXPECT_NEAR(bars[i - 1].rect.midX() - bars[i].rect.midX(), c.spacing, 1e-6);
            EXPECT_NEAR(bars[i].rect.width, c.width, 1e-9);
            EXPECT_NEAR(bars[i].rect.midY(), c.height / 2, 1e-9);
        }
    }
}

TEST(LevelBarsTest, LoudBucketsStandFullAndSilentOnesAreDots) {
    // Phase half a pitch: bucket 0 sits on the right edge and is skipped; bucket 1 fades out.
    const double now = 100.05;
    for (const auto& [db, height, alpha] :
         {std::tuple{-12.0f, 30.0, 0.68}, std::tuple{-60.0f, 4.032, 0.28}}) {
        const auto bars = levelBars(steady(db, 90, now), 540, 30, now);
        ASSERT_FALSE(bars.empty());
        EXPECT_NEAR(bars.front().rect.midX(), 540 - 9.6, 1e-6);
        EXPECT_NEAR(bars.front().alpha, alpha * (9.6 / 540) / 0.1, 1e-6);
        EXPECT_NEAR(bars.front().rect.height, height, 1e-6);
        // The middle ones stand unfaded; the leftmost fade in from the left edge.
        const auto& middle = bars[bars.size() / 2];
        EXPECT_NEAR(middle.alpha, alpha, 1e-6);
        const auto& last = bars.back();
        EXPECT_NEAR(last.alpha, alpha * last.rect.midX() / 540 / 0.22, 1e-6);
        EXPECT_LT(last.rect.midX(), 9.6);
    }
    // Nothing to show still draws the dots of an empty meter.
    EXPECT_NEAR(levelBars({}, 540, 30, now)[3].rect.height, 4.032, 1e-9);
}

TEST(LevelBarsTest, LevelsStampedLaterThanNowWaitTheirTurn) {
    // Bucket 0 just inside the right edge: a quiet level now and a loud one 5 ms ahead.
    const std::vector<Level> levels{{100.08, -60}, {100.095, 0}};
    const auto bars = levelBars(levels, 540, 30, 100.09);
    ASSERT_FALSE(bars.empty());
    EXPECT_GT(bars.front().rect.midX(), 530);
    EXPECT_NEAR(bars.front().rect.height, 4.032, 1e-6);
    EXPECT_NEAR(levelBars(levels, 540, 30, 100.099).front().rect.height, 30, 1e-9);
}

TEST(ChartGeometryTest, TwoSamplesMakeAChartHalfASecondWide) {
    const double now = 500;
    EXPECT_FALSE(ChartGeometry::scene(std::vector<Sample>{{now - 0.5, 1, 0, 0}}, 600, 100, now));

    const std::vector<Sample> human{{now - 1.0, 1, 0, 0}, {now - 0.5, 1, 0, 0}};
    const auto scene = ChartGeometry::scene(human, 600, 100, now);
    ASSERT_TRUE(scene);
    EXPECT_DOUBLE_EQ(scene->x1, 600);
    EXPECT_DOUBLE_EQ(scene->x0, 595);
    // All human: green fills the whole height, red nothing; both lines run 3 below the bottom.
    EXPECT_NE(test::winding(scene->green, {597.5, 1}), 0);
    EXPECT_NE(test::winding(scene->green, {597.5, 99}), 0);
    EXPECT_EQ(test::winding(scene->red, {597.5, 99}), 0);
    EXPECT_NEAR(test::bounds(scene->high).y, 103, 1e-9);
    EXPECT_NEAR(test::bounds(scene->low).y, 103, 1e-9);

    const std::vector<Sample> mixed{{now - 1.0, 0.25, 0.5, 0.25}, {now - 0.5, 0.25, 0.5, 0.25}};
    const auto split = ChartGeometry::scene(mixed, 600, 100, now);
    ASSERT_TRUE(split);
    // Human share on top, machine share at the bottom, the other share between them.
    EXPECT_NE(test::winding(split->green, {597.5, 20}), 0);
    EXPECT_EQ(test::winding(split->green, {597.5, 30}), 0);
    EXPECT_EQ(test::winding(split->red, {597.5, 45}), 0);
    EXPECT_NE(test::winding(split->red, {597.5, 55}), 0);
}

TEST(ChartGeometryTest, SmoothingRoundsCornersThroughTheMidpoints) {
    const std::vector<ui::Point> points{{0, 0}, {10, 0}, {10, 10}};
    const auto path = ChartGeometry::smooth(points);
    const auto& e = path.elements();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_DOUBLE_EQ(e[1].to.x, 5); // a straight run to the first midpoint
    EXPECT_DOUBLE_EQ(e[1].c1.y, 0);
    EXPECT_DOUBLE_EQ(e[2].to.x, 10);
    EXPECT_DOUBLE_EQ(e[2].to.y, 5);
    EXPECT_EQ(e[3].kind, ui::PathElement::Kind::line);
    EXPECT_DOUBLE_EQ(e[3].to.y, 10);
    // The corner at (10, 0) is rounded, not touched.
    const auto box = test::bounds(path);
    EXPECT_LT(box.right(), 10 + 1e-9);
    EXPECT_EQ(test::winding(path, {9.9, 0.1}), 0);
}

} // namespace
} // namespace vvx::voicecheck
