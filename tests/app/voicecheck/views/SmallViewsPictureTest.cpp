// The chart key in a wide and a narrow pane, the popover's Voice Check button in its states,
// and the icon sheet.
#include "app/voicecheck/views/ChartKey.h"
#include "app/voicecheck/views/IconSheet.h"
#include "app/voicecheck/views/VoiceCheckButton.h"
#include "tests/app/voicecheck/views/PictureProbe.h"

#include <QTemporaryDir>

namespace vvx::voicecheck::views {
namespace {

struct SmallViewsPictureTest : ::testing::Test {
    void SetUp() override { test::ensureApplication(); }
};

QImage canvas(int width, int height) {
    QImage image(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(30, 31, 36));
    return image;
}

// Whether any pixel of a column range carries text (brighter than the backdrop).
bool inked(const QImage& image, double x0, double x1, double y0, double y1) {
    for (double x = x0; x < x1; x += 0.5)
        for (double y = y0; y < y1; y += 0.5)
            if (test::at(image, x, y).lightness() > 70) return true;
    return false;
}

TEST_F(SmallViewsPictureTest, TheKeyDropsTheAxisEndsWhenNarrow) {
    const ChartKey key(VoiceCheckFeed::Shares{0.125, 0.0, 0.875}, 1);
    const double h = key.height();
    for (const auto& [width, wide, name] :
         {std::tuple{500, true, "chart-key-wide"}, std::tuple{280, false, "chart-key-narrow"}}) {
        QImage image = canvas(width, static_cast<int>(h) + 4);
        {
            QPainter p(&image);
            key.paint(p, QRectF(0, 2, width, h));
        }
        test::save(image, name);
        EXPECT_EQ(key.fitsWide(width), wide);
        EXPECT_EQ(inked(image, 0, 14, 0, h + 4), wide) << name;             // "1 min ago"
        EXPECT_EQ(inked(image, width - 12, width, 0, h + 4), wide) << name; // "now"
        // The human dot is green, the machine dot red, in this order.
        bool sawGreen = false, sawRed = false, redAfterGreen = false;
        for (double x = 0; x < width; x += 0.5) {
            const QColor c = test::at(image, x, 2 + h / 2);
            if (test::greenish(c)) sawGreen = true;
            if (test::reddish(c)) {
                sawRed = true;
                redAfterGreen = sawGreen;
            }
        }
        EXPECT_TRUE(sawGreen && sawRed && redAfterGreen) << name;
    }
    EXPECT_FALSE(key.fitsWide(100));
    // Digits take equal room: changing shares do not move the legend about.
    const auto fittingWidth = [](const ChartKey& k) {
        int w = 0;
        while (!k.fitsWide(w))
            ++w;
        return w;
    };
    EXPECT_EQ(fittingWidth(ChartKey(VoiceCheckFeed::Shares{0.11, 0.11, 0.11}, 1)),
              fittingWidth(ChartKey(VoiceCheckFeed::Shares{0.88, 0.88, 0.88}, 1)));
}

TEST_F(SmallViewsPictureTest, TheButtonShowsTheOpenWindowAndItsFace) {
    VoiceCheckFeed feed([] { return 0.0; });
    int clicks = 0;
    VoiceCheckButton button(feed, [&] { ++clicks; });
    const QPointF centre(16, 16);
    const auto draw = [&](const char* name) {
        QImage image = canvas(32, 32);
        QPainter p(&image);
        button.paint(p, centre, 100);
        p.end();
        test::save(image, name);
        return image;
    };
    const QImage closed = draw("button-closed");
    // Near the rim of the circle, beside the face: the backdrop when closed, lighter when open.
    const QColor rimClosed = test::at(closed, 16 - 8.5, 16);
    EXPECT_EQ(rimClosed, QColor(30, 31, 36));
    // The head between the eyes is white; the eyes are holes.
    EXPECT_GT(test::at(closed, 16, 16 + 0.26 + 12.74 * (0.672 - 0.5) + 2.5).lightness(), 200);
    EXPECT_LT(test::at(closed, 16 - 12.74 * 0.194, 16 + 0.26 + 12.74 * 0.172).lightness(), 80);

    feed.setWindowState(WindowState::open);
    const QImage open = draw("button-open");
    EXPECT_GT(test::at(open, 16 - 8.5, 16).lightness(), rimClosed.lightness() + 10);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Close Voice Check"));
    feed.setWindowState(WindowState::minimized);
    EXPECT_EQ(test::at(draw("button-minimized"), 16 - 8.5, 16), QColor(30, 31, 36));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Voice Check: is that voice human or AI?"));

    EXPECT_TRUE(VoiceCheckButton::hits(centre, {16 + 9, 16}));
    EXPECT_FALSE(VoiceCheckButton::hits(centre, {16 + 9, 16 + 9}));
    button.click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(SmallViewsPictureTest, TheIconSheetHoldsEveryFigure) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window-icons.png"));
    writeIconSheet(path);
    const QImage sheet(path);
    // 10 bots of 88 with 8 between, padded 16; 15 rows with 10 between.
    EXPECT_EQ(sheet.width(), (10 * 88 + 9 * 8 + 32) * 2);
    EXPECT_EQ(sheet.height(), (4 * 88 + 11 * 96 + 14 * 10 + 32) * 2);
    test::save(sheet, "window-icons");
    // The angriest bot of the first row is red; the first person of the human rows is white,
    // the last one of the full-human rows green.
    const double firstRowLeft = 16 + (952 - 512) / 2.0;
    EXPECT_TRUE(test::reddish(sheet.pixelColor(static_cast<int>((firstRowLeft + 4 * 106 + 44) * 2),
                                               static_cast<int>((16 + 44 + 18) * 2))));
    writeIconSheet(dir.filePath(QStringLiteral("missing/dir/sheet.png"))); // fails quietly
}

} // namespace
} // namespace vvx::voicecheck::views
