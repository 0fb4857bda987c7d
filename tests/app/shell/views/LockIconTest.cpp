// The lock glyph drawn with QPainter at the key frames of its timelines, with pixel probes at
// design points; the pictures are written beside the test for a look.
#include "app/shell/views/LockIcon.h"

#include "app/motion/Keyframes.h"
#include "app/motion/LockGlyph.h"

#include <gtest/gtest.h>

namespace vvx::app {
namespace {

constexpr int kHeight = 276; // 4 pixels per design unit

int alphaAt(const QImage& image, double x, double y) {
    const auto p = ui::designToRect({x, y}, 0, 0, image.width(), image.height());
    return qAlpha(image.pixel(static_cast<int>(p.x), static_cast<int>(p.y)));
}

TEST(LockIconTest, KeyFramesDrawTheLockWhereTheGeometrySays) {
    struct Case {
        const char* name;
        double lift;
        bool shackleClosedTop; // (24, 7) covered: the closed shackle's top
        bool shackleOpenTop;   // (24, -2) covered: the fully open shackle's top
    } cases[] = {
        {"open", ui::lockOpenKeyframes().value(1), false, true},
        {"half", ui::lockOpenKeyframes().value(0.05), false, false},
        {"closed", ui::lockCloseKeyframes().value(1), true, false},
        {"pressed", ui::lockCloseKeyframes().value(0.55 * 0.55), true, false},
    };
    for (const auto& c : cases) {
        const QImage image = lockImage(c.lift, kHeight, Qt::black);
        ASSERT_EQ(image.width(), ui::lockImageWidth(kHeight));
        image.save(QStringLiteral("%1/lock-%2.png").arg(VVX_PICTURES, c.name));
        EXPECT_GT(alphaAt(image, 30, 38), 200) << c.name << ": body";
        EXPECT_EQ(alphaAt(image, 24, 29), 0) << c.name << ": keyhole";
        EXPECT_EQ(alphaAt(image, 24, 34), 0) << c.name << ": keyhole slot";
        EXPECT_GT(alphaAt(image, 24, 49), 200) << c.name << ": holder";
        EXPECT_GT(alphaAt(image, 24, 54), 200) << c.name << ": stem";
        EXPECT_GT(alphaAt(image, 18, 57), 200) << c.name << ": base";
        EXPECT_GT(alphaAt(image, 17, 16), 200) << c.name << ": hinge leg";
        EXPECT_EQ(alphaAt(image, 6, 10), 0) << c.name << ": outside";
        EXPECT_EQ(alphaAt(image, 24, 7) > 200, c.shackleClosedTop) << c.name;
        EXPECT_EQ(alphaAt(image, 24, -2) > 200, c.shackleOpenTop) << c.name;
    }
}

TEST(LockIconTest, StatusImageIsTenBySeventeen) {
    const QImage image = lockImage(0, 17, Qt::black);
    EXPECT_EQ(image.size(), QSize(10, 17));
    QPainter idle;
    EXPECT_FALSE(drawLockGlyph(idle, QRectF(0, 0, 10, 17), 0, Qt::black));
}

} // namespace
} // namespace vvx::app
