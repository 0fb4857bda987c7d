// The stick's 3-D model: what the camera sees from each side, where the screen lands, that the
// stick stays in view through its entrance, and the entrance's course.
#include "app/accessory/model/StickModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::accessory {
namespace {

constexpr double kW = 400, kH = 280;
constexpr double kPi = std::numbers::pi;

const ProjectedFace* find(const std::vector<ProjectedFace>& faces, ModelPart part) {
    const auto it =
        std::find_if(faces.begin(), faces.end(), [part](const auto& f) { return f.part == part; });
    return it == faces.end() ? nullptr : &*it;
}

TEST(StickModelTest, FromTheFrontTheScreenIsUprightCentredAndOnTop) {
    const auto faces = projectStick({}, kW, kH);
    ASSERT_FALSE(faces.empty());
    EXPECT_EQ(faces.back().part, ModelPart::screen);
    const auto* screen = find(faces, ModelPart::screen);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->points.size(), 4U);
    const auto& tl = screen->points[0];
    const auto& tr = screen->points[1];
    const auto& br = screen->points[2];
    const auto& bl = screen->points[3];
    EXPECT_LT(tl[0], tr[0]); // not mirrored
    EXPECT_LT(tl[1], bl[1]); // not upside down
    EXPECT_NEAR((tl[0] + tr[0]) / 2, kW / 2, 0.5);
    EXPECT_LT((tl[1] + bl[1]) / 2, kH / 2); // on the upper part of the stick
    EXPECT_GT(br[0], tl[0]);
    // The screen keeps the display's 135 : 240 shape.
    EXPECT_NEAR((tr[0] - tl[0]) / (bl[1] - tl[1]), 135.0 / 240.0, 0.01);
    EXPECT_NE(find(faces, ModelPart::button), nullptr);
    EXPECT_NE(find(faces, ModelPart::bezel), nullptr);
    // The screen shines by itself; the lit body is shaded but never over full.
    EXPECT_EQ(screen->colour.r, 0);
    for (const auto& f : faces)
        EXPECT_LE(std::max({f.colour.r, f.colour.g, f.colour.b}), 1.0);
}

TEST(StickModelTest, FromBehindAndTheSideTheFrontIsHidden) {
    for (const double turn : {kPi, kPi / 2, -kPi / 2}) {
        const auto faces = projectStick({turn, 1}, kW, kH);
        EXPECT_EQ(find(faces, ModelPart::screen), nullptr) << turn;
        EXPECT_EQ(find(faces, ModelPart::button), nullptr) << turn;
        EXPECT_FALSE(faces.empty()) << turn;
    }
    // Turned a little the screen still shows, narrower and not mirrored.
    const auto faces = projectStick({0.6, 1}, kW, kH);
    const auto* screen = find(faces, ModelPart::screen);
    ASSERT_NE(screen, nullptr);
    EXPECT_LT(screen->points[0][0], screen->points[1][0]);
    const auto front = projectStick({}, kW, kH);
    const auto* upright = find(front, ModelPart::screen);
    EXPECT_LT(screen->points[1][0] - screen->points[0][0],
              upright->points[1][0] - upright->points[0][0]);
}

TEST(StickModelTest, TheBodyIsShadedByItsLights) {
    // Turned a little, the front and one rounded side face the lights differently.
    const auto brightest = [](const std::vector<ProjectedFace>& faces) {
        double best = 0;
        for (const auto& f : faces)
            if (f.part == ModelPart::body) best = std::max(best, f.colour.g);
        return best;
    };
    const auto darkest = [](const std::vector<ProjectedFace>& faces) {
        double least = 1;
        for (const auto& f : faces)
            if (f.part == ModelPart::body) least = std::min(least, f.colour.g);
        return least;
    };
    const auto turned = projectStick({0.5, 1}, kW, kH);
    EXPECT_LT(darkest(turned), brightest(turned) - 0.05);
}

TEST(StickModelTest, TheStickStaysInViewThroughItsEntrance) {
    for (double t = 0; t <= kEntranceSeconds; t += 0.05) {
        const auto frame = entranceAt(t);
        for (const auto& face : projectStick(frame.pose, kW, kH))
            for (const auto& p : face.points) {
                ASSERT_GE(p[0], 0) << t;
                ASSERT_LE(p[0], kW) << t;
                ASSERT_GE(p[1], 0) << t;
                ASSERT_LE(p[1], kH) << t;
            }
    }
}

TEST(StickModelTest, EntranceFadesGrowsAndTurnsOnceThenSettles) {
    const auto start = entranceAt(0);
    EXPECT_NEAR(start.opacity, 0, 1e-9);
    EXPECT_DOUBLE_EQ(start.pose.scale, 0.9);
    EXPECT_NEAR(start.pose.turn, -2 * kPi, 1e-9);
    EXPECT_NEAR(entranceAt(0.6).opacity, 1, 1e-9);
    EXPECT_NEAR(entranceAt(0.9).pose.scale, 1, 1e-9);
    const auto end = entranceAt(kEntranceSeconds);
    EXPECT_NEAR(end.pose.turn, 0, 1e-6);
    EXPECT_NEAR(entranceAt(10).pose.turn, 0, 1e-6);
    // It turns past the front a little before it settles.
    double most = -10;
    for (double t = 0; t <= kEntranceSeconds; t += 0.01)
        most = std::max(most, entranceAt(t).pose.turn);
    EXPECT_GT(most, 0.001);
    EXPECT_LT(most, 0.4);
    double previous = -1;
    for (double t = 0; t <= 0.6; t += 0.05) {
        EXPECT_GE(entranceAt(t).opacity, previous);
        previous = entranceAt(t).opacity;
    }
}

} // namespace
} // namespace vvx::accessory
