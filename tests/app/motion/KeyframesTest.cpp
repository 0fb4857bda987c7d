// The lock's timelines and the glyph's geometry.
#include "app/motion/Keyframes.h"
#include "app/motion/LockGlyph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vvx::ui {
namespace {

// Times before the start, including NaN, hold the first value, and times past the end hold the
// last. The close and bump times are written as 0.55 times a fraction, so the -1.5 and 1.14 stops
// are hit exactly.
TEST(KeyframesTest, HoldsTheEndsAndHitsTheStops) {
    const auto& close = lockCloseKeyframes();
    struct Case {
        const Keyframes* timeline;
        double t;
        double expected;
    } cases[] = {
        {&close, 0, 9},
        {&close, -1, 9},
        {&close, std::numeric_limits<double>::quiet_NaN(), 9},
        {&close, 0.55 * 0.55, -1.5},
        {&close, 0.55, 0},
        {&close, 3, 0},
        {&lockOpenKeyframes(), 0, 0},
        {&lockOpenKeyframes(), 0.2, 9},
        {&lockPopKeyframes(), 0, 0.6},
        {&lockBumpKeyframes(), 0.55 * 0.45, 1.14},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.timeline->value(c.t), c.expected, 1e-9) << "t " << c.t;
}

TEST(KeyframesTest, OpeningEasesOut) {
    const double half = lockOpenKeyframes().value(0.1);
    EXPECT_GT(half, 4.5);
    EXPECT_NEAR(half, 9 * UnitCurve::easeOut()(0.5), 1e-12);
    // The closing curve overshoots only through its stops: between two stops it stays inside.
    const double mid = lockCloseKeyframes().value(0.55 * 0.65);
    EXPECT_GT(mid, -1.5);
    EXPECT_LT(mid, 0.8);
}

// A hundred evenly spaced samples are checked to never fall, and the ends to be exactly 0 and 1.
TEST(KeyframesTest, CurveRunsFromZeroToOneMonotonically) {
    const auto curve = UnitCurve::bezier(0.3, 0.6, 0.3, 1.0);
    EXPECT_NEAR(curve(0), 0, 1e-9);
    EXPECT_NEAR(curve(1), 1, 1e-9);
    double previous = 0;
    for (int i = 1; i <= 100; ++i) {
        const double v = curve(i / 100.0);
        EXPECT_GE(v, previous);
        previous = v;
    }
}

// Arc steps store their end through arcEnd, while other steps end at their point.
Point endOf(const GlyphPath& path, std::size_t index) {
    const auto& step = path.at(index);
    return step.kind == PathStep::Kind::arc ? step.arcEnd() : step.point;
}

TEST(LockGlyphTest, ArcsEndWhereTheOutlineContinues) {
    const auto& body = lockBodyPath();
    struct Case {
        std::size_t step;
        double x, y;
    } cases[] = {{2, 35, 25}, {4, 13, 33}, {6, 18, 20}, {13, 24, 26}};
    for (const auto& c : cases) {
        const Point p = endOf(body, c.step);
        EXPECT_NEAR(p.x, c.x, 1e-9) << "step " << c.step;
        EXPECT_NEAR(p.y, c.y, 1e-9) << "step " << c.step;
    }
    // The keyhole's first arc ends where its left edge leads down to (21.6, 37).
    const Point keyhole = endOf(body, 9);
    EXPECT_NEAR(keyhole.x, 24 - 1.4, 0.01);
    EXPECT_NEAR(keyhole.y, 29 + 2.65, 0.01);
    // The holder passes under the body, through (24, 49).
    const auto& holder = micHolderPath()[2];
    // start + sweep / 2 is the angle halfway along the arc, so this is the y of its midpoint.
    EXPECT_NEAR(holder.centre.y + holder.radius * std::sin(holder.start + holder.sweep / 2), 49,
                1e-9);
}

// The top of the open shackle's arc is centre.y minus radius, -2, and half the line width above it
// must still be inside kGlyphTop. The design point (24, 25.5) maps to the middle of a 10 by 17
// rect.
TEST(LockGlyphTest, OpenShackleStaysInsideTheDesignBox) {
    const auto shackle = shacklePath(9);
    const auto& top = shackle[2];
    const double topY = top.centre.y - top.radius;
    EXPECT_NEAR(topY, -2, 1e-9);
    EXPECT_GE(topY - kGlyphLineWidth / 2, kGlyphTop);
    EXPECT_EQ(lockImageWidth(17), 10);
    const Point centre = designToRect({24, 25.5}, 0, 0, 10, 17);
    EXPECT_DOUBLE_EQ(centre.x, 5);
    EXPECT_DOUBLE_EQ(centre.y, 8.5);
}

} // namespace
} // namespace vvx::ui
