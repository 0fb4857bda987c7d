// The Dock gauge drawn offscreen: the arc's side and colour, the icon in its middle, the square
// centred in a wide view, and the developer snapshots.
#include "app/voicecheck/views/GaugeView.h"
#include "tests/app/voicecheck/views/PictureProbe.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

namespace vvx::voicecheck::views {
namespace {

using test::at;

struct GaugePictureTest : ::testing::Test {
    void SetUp() override { test::ensureApplication(); }
};

// A point on the ring (y down, 128-point gauge) at an angle from the top, positive to the right.
QPointF onRing(double degreesFromTop, double side = 128, double ox = 0) {
    const double a = degreesFromTop * M_PI / 180;
    return {ox + side * (0.5 + 0.26 * std::sin(a)), side * (1 - (0.385 + 0.26 * std::cos(a)))};
}

TEST_F(GaugePictureTest, TheArcLeansToTheVerdictsSideInItsColour) {
    GaugeView view;
    view.frame = {0.85, 1, GaugeIcon::wave, GaugeIcon::human, 1, 0.3};
    const QImage human = view.image(128, 2);
    test::save(human, "gauge-human");
    const QPointF right = onRing(60), left = onRing(-60);
    EXPECT_TRUE(test::greenish(at(human, right.x(), right.y())))
        << at(human, right.x(), right.y()).name().toStdString();
    EXPECT_FALSE(test::greenish(at(human, left.x(), left.y())));
    // The human figure stands in the middle, green; above it the plate is empty.
    EXPECT_TRUE(test::greenish(at(human, 64, 128 * (1 - 0.405))));

    view.frame = {-0.85, 1, GaugeIcon::wave, GaugeIcon::ai, 1, 0.3};
    const QImage ai = view.image(128, 2);
    test::save(ai, "gauge-ai");
    EXPECT_TRUE(test::reddish(at(ai, left.x(), left.y())));
    EXPECT_FALSE(test::reddish(at(ai, right.x(), right.y())));

    // At rest: the faint track only, white bars in the middle.
    view.frame = {};
    const QImage rest = view.image(128, 2);
    test::save(rest, "gauge-rest");
    const QColor track = at(rest, right.x(), right.y());
    EXPECT_LT(track.alpha(), 140);
    EXPECT_GT(track.alpha(), 20);
    const QColor bar = at(rest, 64, 128 * (1 - 0.405));
    EXPECT_GT(bar.alpha(), 200);
    EXPECT_GT(bar.red(), 240);
    // Outside the plate nothing but the shadow's fringe.
    EXPECT_LT(at(rest, 2, 2).alpha(), 10);
}

TEST_F(GaugePictureTest, OnlyTheFiguresChangeWithTimeAlone) {
    using I = GaugeIcon;
    struct Case {
        const char* what;
        GaugeFrame a, b;
        bool same;
    };
    const Case cases[] = {
        {"bars, later",
         {0.1, 0.4, I::wave, I::wave, 1, 0.3},
         {0.1, 0.4, I::wave, I::wave, 1, 7.9},
         true},
        {"bars after a figure left",
         {0.1, 0.4, I::human, I::wave, 1, 0.3},
         {0.1, 0.4, I::human, I::wave, 1, 7.9},
         true},
        {"a figure leaving",
         {0.2, 0.4, I::human, I::wave, 0.5, 0.3},
         {0.2, 0.4, I::human, I::wave, 0.5, 0.9},
         false},
        {"the human figure, later",
         {0.85, 1, I::human, I::human, 1, 0.3},
         {0.85, 1, I::human, I::human, 1, 0.9},
         false},
        {"the robot, later",
         {-0.85, 1, I::ai, I::ai, 1, 0.3},
         {-0.85, 1, I::ai, I::ai, 1, 0.9},
         false},
        {"bars, louder",
         {0.1, 0.4, I::wave, I::wave, 1, 0.3},
         {0.1, 0.5, I::wave, I::wave, 1, 0.3},
         false},
        {"bars, leaning",
         {0.1, 0.4, I::wave, I::wave, 1, 0.3},
         {0.12, 0.4, I::wave, I::wave, 1, 0.3},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GaugeView::samePicture(c.a, c.b), c.same) << c.what;
        // A picture called the same is the same, pixel for pixel.
        if (!c.same) continue;
        GaugeView view;
        view.frame = c.a;
        const QImage first = view.image(128, 1);
        view.frame = c.b;
        EXPECT_TRUE(first == view.image(128, 1)) << c.what;
    }
}

TEST_F(GaugePictureTest, AWideViewDrawsTheGaugeInItsCentredSquare) {
    GaugeView view;
    view.frame = {0.85, 1, GaugeIcon::wave, GaugeIcon::wave, 1, 0.3};
    QImage wide(200, 100, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    {
        QPainter p(&wide);
        view.paint(p, QSizeF(200, 100), 1);
    }
    const QPointF right = onRing(60, 100, 50);
    EXPECT_TRUE(test::greenish(wide.pixelColor(right.toPoint())));
    EXPECT_LT(wide.pixelColor(30, 50).alpha(), 10); // left of the square
    EXPECT_LT(wide.pixelColor(170, 50).alpha(), 10);
    EXPECT_GT(wide.pixelColor(100, 15).alpha(), 10); // the plate's top
}

TEST_F(GaugePictureTest, SnapshotsWriteTheNamedFrames) {
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("not/yet/there"));
    exportGaugeSnapshots(dir);
    const auto files = QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files);
    EXPECT_EQ(files.size(), 28);
    for (const char* name : {"rest", "unsure-human", "human", "human-max", "unsure-ai", "ai",
                             "to-human-0", "to-wave-7", "human-anim-2", "ai-anim-0"}) {
        const QImage image(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
        EXPECT_EQ(image.size(), QSize(128, 128)) << name;
    }
    // The cross-over halfway: figure and bars are both faint, the arc already green.
    const QImage mid(QDir(dir).filePath(QStringLiteral("to-human-4.png")));
    test::save(mid, "gauge-to-human-4");
    const QImage ai2(QDir(dir).filePath(QStringLiteral("ai-anim-2.png")));
    test::save(ai2, "gauge-ai-anim-2");
}

} // namespace
} // namespace vvx::voicecheck::views
