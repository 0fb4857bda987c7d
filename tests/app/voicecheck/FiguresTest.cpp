// The bot and human figures: what their fills cover, how they are placed in their area, how
// their colour follows the strength and how the idle motions hand over between segments.
#include "app/voicecheck/BotFigure.h"
#include "app/voicecheck/HumanFigure.h"
#include "tests/app/voicecheck/PathProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vvx::voicecheck {
namespace {

using test::bounds;
using test::flatten;
using test::winding;
constexpr double kTau = 2 * std::numbers::pi;

TEST(BotFigureTest, TheOutlineIsTheHeadWithTheEyesCutOut) {
    const auto scene = BotIcon::scene(100, 100, 0, 0.3);
    // Strength 0: 0.9 of the side, centred, the ball's top on the square's top.
    const auto box = bounds(scene.body);
    EXPECT_NEAR(box.x, 9.5, 0.05);
    EXPECT_NEAR(box.right(), 90.5, 0.05);
    EXPECT_NEAR(box.y, 5.0, 0.05);
    EXPECT_NEAR(box.bottom(), 95.0, 0.05);
    struct Probe {
        ui::Point at;
        bool filled;
    } probes[] = {
        {{32.54, 65.48}, false}, // left eye
        {{67.46, 65.48}, false}, // right eye
        {{50, 65.48}, true},     // between the eyes
        {{50, 36.5}, true},      // where the stem enters the head
        {{50, 12.9}, true},      // the ball
        {{20, 20}, false},
    };
    for (const auto& p : probes)
        EXPECT_EQ(winding(scene.body, p.at) != 0, p.filled) << p.at.x << "," << p.at.y;
}

TEST(BotFigureTest, EyesNeverCloseAndAngerSlantsThemIntoTriangles) {
    // Closed eyes are a slit 0.08 high: its middle is open, just beside it is the face.
    const auto shut = BotShape{0, 0, 0, 0}.path({0, 0, 100, 100});
    EXPECT_EQ(winding(shut, {30.6, 67.2}), 0);
    EXPECT_NE(winding(shut, {30.6, 68.5}), 0);

    // A round eye covers the point above its centre; the angry triangle's brow falls from the
    // outer corner towards the middle and leaves it filled; the eyes mirror each other.
    const auto round = BotShape{1, 0, 0, 0}.path({0, 0, 100, 100});
    const auto angry = BotShape{1, 0, 1, 0}.path({0, 0, 100, 100});
    EXPECT_EQ(winding(round, {30.6, 62}), 0);
    EXPECT_NE(winding(angry, {30.6, 62}), 0);
    EXPECT_NE(winding(angry, {69.4, 62}), 0);
    EXPECT_EQ(winding(angry, {28.2, 69.4}), 0);
    EXPECT_EQ(winding(angry, {71.8, 69.4}), 0);
    // A glance moves both eyes.
    const auto glance = BotShape{1, 0, 0, 1}.path({0, 0, 100, 100});
    EXPECT_NE(winding(glance, {25, 67.2}), 0);
    EXPECT_EQ(winding(glance, {38.1, 67.2}), 0);
}

TEST(BotFigureTest, StrengthBringsRedGlowSmokeAndSparks) {
    const auto calm = BotIcon::scene(100, 100, 0, 10.5);
    EXPECT_FALSE(calm.glow);
    EXPECT_TRUE(calm.puffs.empty());
    EXPECT_FALSE(calm.bolts);
    EXPECT_EQ(calm.rgb, (std::array<double, 3>{1, 1, 1}));
    EXPECT_DOUBLE_EQ(calm.alpha, 0.45);

    const auto angry = BotIcon::scene(100, 100, 1, 10.5); // smoke segment
    EXPECT_NEAR(angry.rgb[1], 0.27, 1e-12);
    EXPECT_NEAR(angry.rgb[2], 0.23, 1e-12);
    EXPECT_DOUBLE_EQ(angry.alpha, 1);
    ASSERT_TRUE(angry.glow);
    EXPECT_NEAR(angry.glow->radius, 0.32 * 98, 1e-9);
    EXPECT_EQ(angry.puffs.size(), 6u);
    // The puffs come in pairs either side of the head.
    EXPECT_LT(angry.puffs[0].center.x, 50);
    EXPECT_GT(angry.puffs[1].center.x, 50);

    // Spark bursts in the third segment: bright just after a burst starts, gone as it fades.
    const auto burst = BotIcon::scene(100, 100, 1, 7.15);
    ASSERT_TRUE(burst.bolts);
    EXPECT_NEAR(burst.spark, std::exp(-7 * 0.01), 1e-6);
    EXPECT_NEAR(burst.boltWidth, 0.065 * 98, 1e-9);
    EXPECT_FALSE(BotIcon::scene(100, 100, 1, 7.6).bolts);
}

TEST(BotFigureTest, TheIdleMotionBlendsIntoTheNextSegmentInItsLastHalfSecond) {
    struct Case {
        double t, shake, look;
    } cases[] = {
        {2.7, 0.55 + 0.45 * std::sin(kTau * 0.9 * 2.7), 0},
        {2.95, 0.5 * (0.55 + 0.45 * std::sin(kTau * 0.9 * 2.95)),
         0.5 * std::sin(kTau * 0.42 * 2.95)},
        {3.2, 0, std::sin(kTau * 0.42 * 3.2)},
        {13.8 + 2.7, 0.55 + 0.45 * std::sin(kTau * 0.9 * 16.5), 0}, // repeats
    };
    for (const auto& c : cases) {
        const auto m = BotIcon::motion(c.t);
        EXPECT_NEAR(m.shake, c.shake, 1e-9) << c.t;
        EXPECT_NEAR(m.look, c.look, 1e-9) << c.t;
        EXPECT_NEAR(m.tilt, 5 * c.look, 1e-9) << c.t;
    }
}

struct Limbs {
    ui::Point shoulderL, shoulderR, handL, handR;
};

Limbs limbsOf(const HumanIcon::Scene& scene) {
    const auto f = flatten(scene.limbs);
    return {f[0][0], f[0][1], f[1][2], f[2][2]};
}

TEST(HumanFigureTest, ColourAndOpacityFollowTheStrengths) {
    struct Case {
        double human, ai;
        std::array<double, 3> rgb;
        double opacity;
    } cases[] = {
        {0, 0, {1, 1, 1}, 0.45},
        {1, 0, {0.19, 0.82, 0.35}, 1.0},
        {0, 1, {1, 1, 1}, 0.725},
    };
    for (const auto& c : cases) {
        const auto s = HumanIcon::scene(88, 96, c.human, c.ai, 1.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(s.rgb[static_cast<std::size_t>(i)], c.rgb[static_cast<std::size_t>(i)],
                        1e-12);
        EXPECT_NEAR(s.opacity, c.opacity, 1e-12);
    }
}

TEST(HumanFigureTest, PosesRaiseTheRightHands) {
    struct Case {
        double human, ai, t;
        bool leftUp, rightUp;
    } cases[] = {
        {0, 0, 1.0, false, false},   // idle: arms hang
        {1, 0, 1.0, false, true},    // wave: the right arm
        {1, 0, 12.5, true, true},    // cheer
        {0, 1, 1.0, true, true},     // hands to the head
        {0.25, 0, 1.0, false, false} // too weak to join the cycle
    };
    for (const auto& c : cases) {
        const auto l = limbsOf(HumanIcon::scene(100, 100, c.human, c.ai, c.t));
        EXPECT_LT(l.shoulderL.x, l.shoulderR.x);
        EXPECT_EQ(l.handL.y < l.shoulderL.y, c.leftUp) << c.human << " " << c.ai << " " << c.t;
        EXPECT_EQ(l.handR.y < l.shoulderR.y, c.rightUp) << c.human << " " << c.ai << " " << c.t;
    }
}

TEST(HumanFigureTest, LegsStayWholeAndFeetNeverSinkBelowTheGround) {
    for (const double human : {0.0, 0.5, 1.0})
        for (const double ai : {0.0, 1.0})
            for (double t = 0; t < 15; t += 0.05) {
                const auto legs = flatten(HumanIcon::scene(100, 100, human, ai, t).legs);
                ASSERT_EQ(legs.size(), 2u);
                for (std::size_t i = 0; i < 2; ++i) {
                    const auto hip = legs[i][0], knee = legs[i][1], foot = legs[i][2];
                    EXPECT_LE(std::hypot(knee.x - hip.x, knee.y - hip.y), 18.2 + 1e-9);
                    EXPECT_LE(std::hypot(foot.x - knee.x, foot.y - knee.y), 18.0 + 1e-9);
                    EXPECT_LE(std::hypot(foot.x - hip.x, foot.y - hip.y), 36.15 + 1e-9);
                    EXPECT_LE(foot.y, 90.0 + 1e-9) << t; // the ground: 0.93 less the 0.03 lift
                    // Knees bend outwards.
                    const double side =
                        (foot.x - hip.x) * (knee.y - hip.y) - (foot.y - hip.y) * (knee.x - hip.x);
                    EXPECT_TRUE(i == 0 ? side >= -1e-9 : side <= 1e-9) << t;
                }
            }
}

TEST(HumanFigureTest, TheFigureIsCentredInWideAreasAndStandsOnTheBottomOfTallOnes) {
    const auto square = HumanIcon::scene(100, 100, 0.6, 0.2, 2.0);
    const auto wide = HumanIcon::scene(200, 100, 0.6, 0.2, 2.0);
    const auto tall = HumanIcon::scene(100, 200, 0.6, 0.2, 2.0);
    const auto head = bounds(square.head), headWide = bounds(wide.head),
               headTall = bounds(tall.head);
    EXPECT_NEAR(head.width, 21.6, 0.01);
    EXPECT_NEAR(headWide.x - head.x, 50, 1e-9);
    EXPECT_NEAR(headWide.y, head.y, 1e-9);
    EXPECT_NEAR(headTall.y - head.y, 100, 1e-9);
    EXPECT_NEAR(bounds(tall.legs).bottom() - bounds(square.legs).bottom(), 100, 1e-9);
    EXPECT_NEAR(wide.legWidth, 9.8, 1e-12);
}

TEST(HumanFigureTest, HeadTurnAndPoseCycleHandOverSmoothly) {
    struct Turn {
        double t, value;
    } turns[] = {{0, 0}, {0.7, -1}, {2.52, -1}, {3.36, 0}, {4.2, 1}, {6.02, 1}, {7, 0}, {7.7, -1}};
    for (const auto& c : turns)
        EXPECT_NEAR(HumanIcon::headTurn(c.t), c.value, 1e-9) << c.t;

    // Wave until 3.0 s, halfway to the sway at 3.3 s, pure sway at 3.6 s.
    const auto swayLeft = [](double t) { return 68 - 22 * std::sin(kTau * 1.1 * t); };
    EXPECT_NEAR(HumanIcon::cyclePose(3.0).left.shoulder, 10, 1e-9);
    EXPECT_NEAR(HumanIcon::cyclePose(3.3).left.shoulder, (10 + swayLeft(3.3)) / 2, 1e-9);
    EXPECT_NEAR(HumanIcon::cyclePose(3.6).left.shoulder, swayLeft(3.6), 1e-9);
}

} // namespace
} // namespace vvx::voicecheck
