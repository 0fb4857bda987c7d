// The popover's outline: where the arrow may go, one element sequence for every shape, and a
// morph that is nothing but the interpolation of the shapes' numbers.
#include "app/widget/PopoverOutline.h"

#include <gtest/gtest.h>

namespace vvx::ui {
namespace {

// Keeps only the kind of each element, so shapes with different coordinates can still be checked
// for one shared sequence of moves, lines, cubics and close.
std::vector<PathElement::Kind> kinds(const VectorPath& path) {
    std::vector<PathElement::Kind> out;
    for (const auto& e : path.elements())
        out.push_back(e.kind);
    return out;
}

TEST(OutlineTest, TheArrowStaysClearOfTheCorners) {
    struct Case {
        // Each case gives a width, the requested arrow centre and where the tip must land. The tip
        // is kept 29.7 from either end: 0 and -50 clamp to 29.7, 377 clamps to 377 - 29.7 = 347.3.
        // At width 50 the two limits cross (29.7 against 20.3), and the right one, 20.3, is taken.
        double width, nubX, tip;
    } cases[] = {
        {377, 188.5, 188.5}, {377, 0, 29.7},   {377, 377, 347.3},
        {377, 29.7, 29.7},   {377, -50, 29.7}, {50, 25, 50 - 29.7}, // too narrow: right wins
    };
    for (const auto& c : cases) {
        const auto open = openOutline(c.width, 169, c.nubX);
        EXPECT_NEAR(open.nubCentre, c.tip, 1e-9) << c.width << " " << c.nubX;
        // The capsule has the same arrow centre as the open shape, so a morph between them never
        // slides the arrow sideways.
        EXPECT_EQ(collapsedOutline(c.width, 169, c.nubX).nubCentre, open.nubCentre);
        // The tip lies 1 px below the top of the box.
        EXPECT_NEAR(open.rect.y - open.nubHeight, 1, 1e-9);
    }
    const auto collapsed = collapsedOutline(377, 169, 100);
    // At arrow centre 100 the capsule is 40 wide and centred on it (100 - 20 = 80), with its top
    // at 1. Its radius is half its height of 22, which makes it a pill.
    EXPECT_EQ(collapsed.rect, (Rect{80, 1, 40, 22}));
    EXPECT_EQ(collapsed.cornerRadius, 11);
}

TEST(OutlineTest, EveryShapeHasTheSameElementsAndTheArrowOfTheCapsuleIsAPoint) {
    const auto open = popoverOutlinePath(openOutline(377, 169, 188.5));
    const auto collapsed = popoverOutlinePath(collapsedOutline(377, 169, 188.5));
    const auto shadow = popoverOutlinePath(shadowOutline(openOutline(377, 169, 188.5), 10.4));
    using K = PathElement::Kind;
    const std::vector<K> expected{K::move,  K::line,  K::cubic, K::cubic, K::line,
                                  K::cubic, K::line,  K::cubic, K::line,  K::cubic,
                                  K::line,  K::cubic, K::close};
    EXPECT_EQ(kinds(open), expected);
    EXPECT_EQ(kinds(collapsed), expected);
    EXPECT_EQ(kinds(shadow), expected);
    // Elements 2 and 3 are the arrow's tip and right shoulder. In the capsule both sit at (188.5,
    // 1), so the arrow keeps its elements but has no size.
    for (int i : {2, 3}) {
        EXPECT_NEAR(collapsed.elements()[static_cast<std::size_t>(i)].to.x, 188.5, 1e-9);
        EXPECT_NEAR(collapsed.elements()[static_cast<std::size_t>(i)].to.y, 1, 1e-9);
    }
    // The open arrow's tip is at the top of the box, its shoulders on the body's top edge.
    EXPECT_NEAR(open.elements()[2].to.y, 1, 1e-9);
    EXPECT_NEAR(open.elements()[3].to.y, kOutlineTop, 1e-9);
    // The left shoulder (element 1) and the right shoulder are 23.4 apart, which is the arrow's
    // base width.
    EXPECT_NEAR(open.elements()[3].to.x - open.elements()[1].to.x, 23.4, 1e-9);
}

TEST(OutlineTest, MorphingIsInterpolatingTheNumbers) {
    const auto a = collapsedOutline(377, 169, 300);
    const auto b = openOutline(377, 169, 300);
    // At 1.08, past the open shape, the two routes must still agree: the path code adds nothing
    // beyond linear interpolation of the shape's numbers.
    for (double t : {0.0, 0.3, 1.0, 1.08 /* a spring's overshoot */}) {
        const auto byGeometry = popoverOutlinePath(interpolate(a, b, t));
        const auto byPath = interpolate(popoverOutlinePath(a), popoverOutlinePath(b), t);
        // An assertion rather than an expectation, because the loop below indexes both paths by
        // the same position.
        ASSERT_EQ(byGeometry.elements().size(), byPath.elements().size());
        for (std::size_t i = 0; i < byPath.elements().size(); ++i) {
            EXPECT_NEAR(byGeometry.elements()[i].to.x, byPath.elements()[i].to.x, 1e-9) << t;
            EXPECT_NEAR(byGeometry.elements()[i].to.y, byPath.elements()[i].to.y, 1e-9) << t;
            EXPECT_NEAR(byGeometry.elements()[i].c1.x, byPath.elements()[i].c1.x, 1e-9) << t;
            EXPECT_NEAR(byGeometry.elements()[i].c2.y, byPath.elements()[i].c2.y, 1e-9) << t;
        }
    }
}

TEST(OutlineTest, TheShadowIsPulledInWithoutArrow) {
    const auto s = shadowOutline(openOutline(377, 169, 188.5), 10.4);
    // The shadow is pulled in by 10.4 on each side: its left edge moves from 1 to 11.4 and its
    // width loses 2 × 10.4 = 20.8.
    EXPECT_NEAR(s.rect.x, 11.4, 1e-9);
    EXPECT_NEAR(s.rect.width, 375 - 20.8, 1e-9);
    EXPECT_NEAR(s.cornerRadius, 2.6, 1e-9);
    // A nub width of 0 means the shadow's outline has no arrow.
    EXPECT_EQ(s.nubWidth, 0);
    const auto tiny = shadowOutline(collapsedOutline(377, 169, 188.5), 10.4);
    // The capsule's shadow shows the same rule: height 22 - 20.8 = 1.2, and radius 11 - 10.4 =
    // 0.6.
    EXPECT_NEAR(tiny.rect.height, 22 - 20.8, 1e-9);
    EXPECT_NEAR(tiny.cornerRadius, 0.6, 1e-9);
}

} // namespace
} // namespace vvx::ui
