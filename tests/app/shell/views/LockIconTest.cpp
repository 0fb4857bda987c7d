// The lock glyph drawn with QPainter at the key frames of its timelines, with pixel probes at
// design points, and the tray icon's contrast on dark and light panels; the pictures are written
// beside the test for a look.
#include "app/qtkit/LockIcon.h"

#include "app/motion/Keyframes.h"
#include "app/motion/LockGlyph.h"
#include "tests/support/OffscreenApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

double luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The contrast ratio of two colours as readability guidelines define it (1 … 21).
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tray icon at 22 pixels on a panel of one colour: how many pixels stand out from the panel
// by a contrast of at least 3:1, the least that large text and icons need to be made out.
int standingOut(const QColor& glyph, const QColor& panel, const QString& name) {
    QImage image(22, 22, QImage::Format_RGB32);
    image.fill(panel);
    {
        QPainter painter(&image);
        // The desktop's glyph colour, taken as the tray takes it: dark or light.
        painter.drawPixmap(0, 0, lockIcon(0, glyph.lightnessF() < 0.5f).pixmap(22, 22));
    }
    image.scaled(176, 176).save(QStringLiteral("%1/tray-%2.png").arg(VVX_PICTURES, name));
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += contrast(image.pixel(x, y), panel.rgb()) >= 3;
    return count;
}

TEST(LockIconTest, TrayGlyphStandsOutOnDarkAndLightPanels) {
    ensureOffscreenApplication(); // the tray icon is a pixmap, which needs the application
    // The glyph alone fills this many pixels at 22: the shape must stand out about as fully.
    const QImage bare = lockImage(0, 20, Qt::black);
    int glyphPixels = 0;
    for (int y = 0; y < bare.height(); ++y)
        for (int x = 0; x < bare.width(); ++x)
            glyphPixels += qAlpha(bare.pixel(x, y)) > 128;
    struct Glyph {
        const char* name;
        QColor colour;
    } glyphs[] = {
        // What a desktop that gives no colour-scheme answer leaves: the palette's text colour.
        {"black", Qt::black},
        {"white", Qt::white},
        {"for-dark", QColor::fromRgbF(1, 1, 1, 0.92f)},
        {"for-light", QColor::fromRgbF(0, 0, 0, 0.85f)},
        {"grey", QColor(128, 128, 128)},
    };
    struct Panel {
        const char* name;
        QColor colour;
    } panels[] = {
        {"near-black", QColor(24, 24, 26)},
        {"dark-grey", QColor(60, 63, 65)},
        {"light-grey", QColor(222, 222, 222)},
        {"white", Qt::white},
    };
    for (const auto& glyph : glyphs)
        for (const auto& panel : panels) {
            const int count = standingOut(glyph.colour, panel.colour,
                                          QStringLiteral("%1-on-%2").arg(glyph.name, panel.name));
            EXPECT_GE(count, glyphPixels * 2 / 3)
                << glyph.name << " glyph on a " << panel.name << " panel: " << count << " of "
                << glyphPixels << " pixels stand out";
        }
}

} // namespace
} // namespace vvx::app
