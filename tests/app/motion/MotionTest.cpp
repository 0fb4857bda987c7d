// Springs in both of their forms, and values that animate and turn around mid-flight.
#include "app/motion/AnimatedValue.h"
#include "app/motion/Spring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vvx::ui {
namespace {

TEST(SpringTest, DampingDecidesOvershootAndSettlingBoundsTheMotion) {
    struct Case {
        const char* name;
        Spring spring;
        bool overshoots;
        double settleLow, settleHigh;
    } cases[] = {
        // The popover's spring: 90 % of critical damping, a small overshoot, half a second.
        {"stiffness 260 damping 29", Spring(260, 29), true, 0.45, 0.6},
        {"critical", Spring::response(0.5, 1), false, 0.5, 0.9},
        {"light", Spring::response(0.6, 0.6), true, 0.6, 1.4},
        {"overdamped", Spring(100, 40), false, 1.0, 3.0},
    };
    for (const auto& c : cases) {
        double lowest = 1;
        for (double t = 0; t < 3; t += 0.001)
            lowest = std::min(lowest, c.spring.displacement(t, 1, 0));
        EXPECT_EQ(lowest < -1e-4, c.overshoots) << c.name << ": lowest " << lowest;
        const double settle = c.spring.settlingTime();
        EXPECT_GT(settle, c.settleLow) << c.name;
        EXPECT_LT(settle, c.settleHigh) << c.name;
        // Settled means settled: from then on the motion stays within the tolerance.
        for (double t = settle; t < settle + 2; t += 0.01)
            ASSERT_LE(std::abs(c.spring.displacement(t, 1, 0)), 0.001) << c.name << " at " << t;
        EXPECT_GT(std::abs(c.spring.displacement(settle - 0.02, 1, 0)), 0.0005) << c.name;
    }
}

TEST(SpringTest, ResponseFormGivesStiffnessAndDamping) {
    const Spring s = Spring::response(0.5, 0.86);
    const double omega = 2 * M_PI / 0.5;
    EXPECT_NEAR(s.stiffness(), omega * omega, 1e-9);
    EXPECT_NEAR(s.dampingRatio(), 0.86, 1e-12);
    EXPECT_NEAR(Spring(260, 29).dampingRatio(), 29 / (2 * std::sqrt(260.0)), 1e-12);
    // Released with speed at the target, it leaves and comes back.
    EXPECT_NEAR(s.displacement(0, 0, 5), 0, 1e-12);
    EXPECT_NEAR(s.velocity(0.05, 0, 5),
                (s.displacement(0.0501, 0, 5) - s.displacement(0.0499, 0, 5)) / 0.0002, 1e-3);
}

TEST(AnimatedValueTest, CurvesDelaysAndJumps) {
    AnimatedValue v(0);
    v.animate(10, 1.0, Motion::timed({0, 0, 1, 1}, 0.5, 0.25));
    EXPECT_DOUBLE_EQ(v.value(1.2), 0); // still waiting out the delay
    EXPECT_NEAR(v.value(1.5), 5, 1e-6);
    EXPECT_DOUBLE_EQ(v.value(1.75), 10);
    EXPECT_FALSE(v.settled(1.6));
    EXPECT_TRUE(v.settled(1.75));
    v.jump(3);
    EXPECT_DOUBLE_EQ(v.value(0), 3);
    EXPECT_TRUE(v.settled(0));
}

TEST(AnimatedValueTest, ARetargetTurnsAroundFromWhereTheValueIs) {
    AnimatedValue spring(0);
    spring.animate(1, 0, Motion::springy(Spring(260, 29)));
    const double at = spring.value(0.1);
    const double before = spring.value(0.099);
    spring.animate(0, 0.1, Motion::springy(Spring(260, 29)));
    // No jump, and the speed carries over: the value keeps rising for a moment.
    EXPECT_NEAR(spring.value(0.1), at, 1e-9);
    EXPECT_GT(spring.value(0.102), at - 1e-6);
    EXPECT_GT(at, before);
    EXPECT_NEAR(spring.value(5), 0, 1e-9);

    AnimatedValue curve(0);
    curve.animate(1, 0, Motion::easeOut(0.2));
    const double mid = curve.value(0.1);
    curve.animate(0, 0.1, Motion::timed({0.55, 0, 0.9, 0.45}, 0.24));
    EXPECT_NEAR(curve.value(0.1), mid, 1e-9);
    EXPECT_DOUBLE_EQ(curve.value(0.34), 0);
}

TEST(AnimatedValueTest, SmoothingMovesByTheLagShare) {
    double v = 0;
    approach(v, 1, 0.03, 0.03);
    EXPECT_NEAR(v, 1 - std::exp(-1.0), 1e-12);
    approach(v, 1, 0, 0.03);
    EXPECT_NEAR(v, 1 - std::exp(-1.0), 1e-12);
}

} // namespace
} // namespace vvx::ui
