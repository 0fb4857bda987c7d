// The popover drawn offscreen at its key frames and states, with pixel probes where a fault
// would show: the lock chip's colour, the keyhole, the arrow's place, the picker's knob, the
// status dot. The pictures are written beside the test for a look.
#include "tests/app/widget/views/PopoverFixture.h"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

namespace vvx::app {
namespace {

class PopoverPictureTest : public PopoverFixture {
  protected:
    static void save(const QImage& image, const char* name) {
        image.save(QStringLiteral("%1/popover-%2.png").arg(VVX_PICTURES, name));
    }
    // The chip's centre in the window and a point on the lock's body beside the keyhole.
    QPointF chip() const { return panel->view().chipRect().center() + QPointF(36, 0); }
};

bool violet(QRgb c) {
    return qBlue(c) > qRed(c) + 30 && qRed(c) > qGreen(c) + 15;
}
bool grey(QRgb c) {
    return std::abs(qRed(c) - qBlue(c)) < 12 && std::abs(qRed(c) - qGreen(c)) < 12;
}
QRgb at(const QImage& image, QPointF p) {
    return image.pixel(p.toPoint());
}
// Red of the brightest and the darkest pixel within a pixel of p.
std::pair<int, int> span(const QImage& image, QPointF p) {
    int hi = 0, lo = 255;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const int red = qRed(at(image, p + QPointF(dx, dy)));
            hi = std::max(hi, red);
            lo = std::min(lo, red);
        }
    return {hi, lo};
}
// A point of the lock's design space (the glyph's centre at the chip's), in the window.
QPointF lockPoint(QPointF chip, double x, double y) {
    const double q = 29.9 / 69;
    return chip + QPointF((x - 24) * q, (y - 25.5) * q);
}

TEST_F(PopoverPictureTest, OpeningFramesMorphFromTheCapsule) {
    panel->present({700.5, 0, 24, 24}, {0, 0, 1024, 768}, true);
    EXPECT_EQ(qAlpha(at(panel->snapshot(), {224, 10})), 0); // alpha 0 before the reveal
    main.runPending();
    const QImage early = run(3);
    save(early, "opening-48ms");
    // The capsule's middle is drawn, the body's far corner not yet.
    EXPECT_GT(qAlpha(at(early, {224.5, 14})), 0);
    EXPECT_EQ(qAlpha(at(early, {36 + 360, 150})), 0);
    const QImage done = run(60);
    save(done, "opening-done");
    EXPECT_GT(qAlpha(at(done, {36 + 360, 150})), 200);
}

TEST_F(PopoverPictureTest, OffShowsAGreyChipWithAClearKeyholeAndTheArrowUnderTheAnchor) {
    const QImage image = open();
    save(image, "off");
    const QPointF c = chip();
    save(image.copy(QRectF(c - QPointF(30, 30), QSizeF(60, 60)).toRect()).scaled(480, 480),
         "off-chip-8x");
    save(image.copy(QRect(36 + 300, 10, 77, 45)).scaled(77 * 6, 45 * 6), "off-header-6x");
    EXPECT_TRUE(grey(at(image, c + QPointF(-15, -15))))
        << std::hex << at(image, c + QPointF(-15, -15));
    // The lock is white; its keyhole, two pixels wide here, shows the chip through it.
    const int body = span(image, lockPoint(c, 29, 40)).first;
    EXPECT_GT(body, 215);
    EXPECT_LT(span(image, lockPoint(c, 24, 32)).second, body - 80);
    // The arrow's tip under the anchor's centre (712.5 - 524 = 188.5 into the body).
    EXPECT_GT(qAlpha(at(image, {36 + 188.5, 6})), 150);
    EXPECT_EQ(qAlpha(at(image, {36 + 188.5 - 30, 6})), 0);
    EXPECT_EQ(qAlpha(at(image, {3, 3})), 0); // the transparent margin
    // The Voice Check button left of the gear: a white bot face with its eyes cut out.
    const QPointF bot = panel->view().voiceCheckRect().center() + QPointF(36, 0);
    EXPECT_GT(qGray(at(image, bot + QPointF(0, 2.45))), 200);
    EXPECT_LT(qGray(at(image, bot + QPointF(-2.47, 2.45))), 160); // an eye, two pixels wide
    int toggles = 0;
    model->onToggleVoiceCheck = [&] { ++toggles; };
    panel->view().mousePress(panel->view().voiceCheckRect().center(), 0);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(panel->view().toolTip(panel->view().voiceCheckRect().center()),
              QStringLiteral("Voice Check: is that voice human or AI?"));
}

TEST_F(PopoverPictureTest, NearTheRightEdgeTheArrowStopsShortOfTheCorner) {
    const QImage image = open({1000, 0, 24, 24});
    save(image, "right-edge");
    EXPECT_GT(qAlpha(at(image, {36 + 347.3, 6})), 150);
    EXPECT_EQ(qAlpha(at(image, {36 + 188.5, 6})), 0);
}

TEST_F(PopoverPictureTest, ProtectingTurnsTheChipViolet) {
    open(ui::Rect{700.5, 0, 24, 24}, 10);
    model->toggleLock();
    settle();
    model->routerStateChanged(control::Router::State::protecting);
    const QImage image = run(150);
    save(image, "protecting");
    const QPointF c = chip();
    EXPECT_TRUE(violet(at(image, c + QPointF(-15, -15))))
        << std::hex << at(image, c + QPointF(-15, -15));
    // Bars leave the chip reshaped: violet to its right, grey to its left.
    bool violetBar = false, greyBar = false;
    for (int dx = 30; dx < 110; ++dx) {
        const QRgb right = at(image, c + QPointF(dx, 0));
        const QRgb left = at(image, c - QPointF(dx, 0));
        violetBar |= violet(right) && qBlue(right) > 150;
        greyBar |= grey(left) && qRed(left) > 150;
    }
    EXPECT_TRUE(violetBar);
    EXPECT_TRUE(greyBar);
}

TEST_F(PopoverPictureTest, PassThroughKeepsTheChipGrey) {
    open(ui::Rect{700.5, 0, 24, 24}, 10);
    model->micInUseChanged(true);
    model->routerStateChanged(control::Router::State::passthrough);
    const QImage image = run(60);
    save(image, "pass-through");
    EXPECT_TRUE(grey(at(image, chip() + QPointF(-15, -15))));
}

TEST_F(PopoverPictureTest, AnErrorShowsTheAmberDot) {
    model->engineErrorReported("The microphone could not be opened.");
    const QImage image = open();
    save(image, "error");
    const QRectF status = panel->view().sourceButtonRect();
    // The dot sits at the footer's left, on the status line.
    const QRgb dot = at(image, {36 + 14.95 + 3.25, status.center().y()});
    EXPECT_GT(qRed(dot), 200);
    EXPECT_GT(qGreen(dot), 140);
    EXPECT_LT(qBlue(dot), 100);
}

// Bright pixels of the wave's bars on the chip's far side, off the dotted line's row.
int barsPastTheChip(const QImage& image, const QRectF& chip) {
    int count = 0;
    for (int x = static_cast<int>(chip.right()) + 40; x < static_cast<int>(chip.right()) + 120; ++x)
        for (const double dy : {-9.0, 9.0})
            count += qGray(image.pixel(x, static_cast<int>(chip.center().y() + dy))) > 150;
    return count;
}

// The virtual microphone went: the lock can't turn on. The voice's wave stops short of the lock
// instead of running on through it, and the lock's click says what is missing, in the words the
// rest of the desktop uses, and offers set-up to add it back.
TEST_F(PopoverPictureTest, ALockWithoutTheVirtualMicrophoneSaysSoAndOffersToAddIt) {
    open();
    const QRectF chipInWindow = panel->view().chipRect().translated(ui::kSideMargin, 0);
    const QImage passing = run(240);
    EXPECT_GT(barsPastTheChip(passing, chipInWindow), 0) << "a lock that can act lets it on";
    ASSERT_TRUE(model->virtualMic());
    audio.removeDevice(model->virtualMic()->id);
    model->refreshDevices();
    settle();
    ASSERT_FALSE(model->virtualMic());
    const QImage image = run(240);
    save(image, "virtual-mic-missing");
    EXPECT_EQ(barsPastTheChip(image, chipInWindow), 0) << "the wave ran on through the lock";
    EXPECT_EQ(model->statusTitle().first, "The \u201cVeilvox\u201d microphone is missing");
    int adds = 0;
    panel->addMicrophone = [&] { ++adds; };
    // As the application wires it: the model says the microphone is missing, the popover offers.
    model->onVirtualMicMissing = [&] { panel->offerToAddMicrophone(); };
    panel->view().press(ui::PopoverControl::lock, 0);
    EXPECT_FALSE(model->wantsProtection());
    QMessageBox* alert = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("virtualMicMissing") && window->isVisible())
            alert = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(alert, nullptr) << "the click said nothing";
    EXPECT_EQ(alert->text(), QStringLiteral("The “Veilvox” microphone is missing"));
    EXPECT_FALSE(alert->informativeText().contains(QStringLiteral("install")));
    EXPECT_FALSE(alert->informativeText().contains(QStringLiteral("Click the lock")))
        << "the alert answers a click on the lock";
    ASSERT_NE(alert->defaultButton(), nullptr);
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Add Microphone"));
    alert->defaultButton()->click();
    EXPECT_EQ(adds, 1);
    EXPECT_FALSE(model->panelVisible()) << "the popover made way for the alert";
}

TEST_F(PopoverPictureTest, ThePickerOpensOverFrostedRows) {
    open();
    model->setShowingLevels(true);
    const QImage image = run(60);
    save(image, "picker-open");
    // Balanced: the knob (near black) on the first stop, that tick violet under it... and the
    // third tick light on the groove.
    const QRectF slider(377 - 7.15 - 7.8 - 218.4, 0, 218.4, 31.2);
    const double top = panel->view().levelIconRect().top();
    (void)top;
    bool knob = false;
    for (int y = 20; y < 110 && !knob; ++y) {
        const QRgb c = at(image, {36 + slider.x() + 15.6, static_cast<double>(y)});
        knob = qRed(c) < 30 && qAlpha(c) == 255;
    }
    EXPECT_TRUE(knob);
    model->setLevel(control::ProtectionLevel::veryStrong);
    const QImage strongest = run(60);
    save(strongest, "picker-very-strong");
    EXPECT_NE(strongest, image);
}

TEST_F(PopoverPictureTest, ReduceMotionShowsEverythingInTheFirstFrame) {
    ::setenv("VVX_REDUCE_MOTION", "1", 1);
    panel->present({700.5, 0, 24, 24}, {0, 0, 1024, 768}, true);
    settle();
    // The body is open from the first frame: only the alpha fades (over 0.18 s).
    const QImage first = run(1);
    EXPECT_GT(qAlpha(at(first, {36 + 360, 150})), 0);
    EXPECT_LT(qAlpha(at(first, {36 + 360, 150})), 200);
    // The rows still arrive one after another, without moving; the lock at full size.
    const QImage image = run(60);
    save(image, "reduce-motion");
    EXPECT_GT(qAlpha(at(image, {36 + 360, 150})), 200);
    EXPECT_GT(span(image, lockPoint(chip(), 29, 40)).first, 215);
}

// Once the popover has settled only the waveform moves: a frame repaints the stream row's band
// alone, and that band drawn by itself matches the whole frame, while nothing outside it changes
// from frame to frame, the protecting chip's glow included. Anything else that changes brings
// the whole window back.
TEST_F(PopoverPictureTest, WhileOnlyTheWaveMovesAFrameRepaintsItsBandAlone) {
    open(ui::Rect{700.5, 0, 24, 24}, 10);
    model->toggleLock();
    settle();
    model->routerStateChanged(control::Router::State::protecting);
    const auto whole = panel->rect();
    int frames = 0;
    while (panel->movingArea(panel->presenter().now()) == whole && frames++ < 400)
        run(1);
    const QRect band = panel->movingArea(panel->presenter().now());
    ASSERT_NE(band, whole) << "still moving after " << frames << " frames";
    EXPECT_TRUE(band.contains(panel->view().chipRect().translated(36, 0).toAlignedRect()));
    EXPECT_TRUE(panel->view().micEndRect().translated(36, 0).toAlignedRect().intersects(band));

    for (const double scale : {1.0, 2.0}) {
        const QImage before = panel->snapshot(scale);
        run(20);
        const QImage full = panel->snapshot(scale);
        const QRect pixels(band.topLeft() * scale, band.size() * scale);
        int changed = 0;
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x)
                if (before.pixel(x, y) != full.pixel(x, y)) {
                    ++changed;
                    ASSERT_TRUE(pixels.contains(x, y))
                        << "changed outside the band at " << x << "," << y << " scale " << scale;
                }
        EXPECT_GT(changed, 100) << "the wave moved";

        QImage partial = full;
        partial.fill(Qt::magenta);
        {
            QPainter p(&partial);
            p.setClipRect(band);
            panel->paintArea(p, band, panel->presenter().now());
        }
        save(partial, scale == 1 ? "band-only" : "band-only@2x");
        save(full, scale == 1 ? "protecting-still" : "protecting-still@2x");
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                ASSERT_EQ(partial.pixel(x, y), full.pixel(x, y))
                    << "at " << x << "," << y << " scale " << scale;
    }

    // A change of status, a pointer over a button: the whole window again.
    model->engineErrorReported("The microphone could not be opened.");
    EXPECT_EQ(panel->movingArea(panel->presenter().now()), whole);
    run(200);
    ASSERT_NE(panel->movingArea(panel->presenter().now()), whole);
    panel->view().mouseMove(panel->view().settingsRect().center(), false, panel->presenter().now());
    EXPECT_EQ(panel->movingArea(panel->presenter().now()), whole);

    // The hover fades out frame by frame; the instant it rests, the last whole frame still shows
    // it a step short of its end, so one more whole frame comes before the band.
    run(30);
    panel->view().mouseMove({1, 1}, false, panel->presenter().now());
    frames = 0;
    do {
        panel->snapshot();
        main.advance(kFrame);
        taps.runPending();
    } while (!panel->view().restingApartFromStream(panel->presenter().now()) && frames++ < 400);
    EXPECT_EQ(panel->movingArea(panel->presenter().now()), whole);
    panel->snapshot();
    EXPECT_NE(panel->movingArea(panel->presenter().now()), whole);
}

// At scale 2 every device pixel is drawn, not a doubled picture of scale 1: along the title's and
// the lock's edges the four pixels of a 2 × 2 block differ.
TEST_F(PopoverPictureTest, AtScaleTwoTheEdgesAreDrawnAtEveryPixel) {
    open();
    const QImage sharp = panel->snapshot(2);
    save(sharp, "off@2x");
    ASSERT_EQ(sharp.size(), panel->size() * 2);
    EXPECT_EQ(sharp.devicePixelRatio(), 2);
    const QPointF c = chip();
    const struct {
        const char* name;
        QRectF area; // in points
    } parts[] = {{"the title", {36 + 14, 18, 60, 18}},
                 {"the lock", QRectF(c - QPointF(12, 16), QSizeF(24, 32))}};
    for (const auto& part : parts) {
        const QRect pixels = QRectF(part.area.topLeft() * 2, part.area.size() * 2).toRect();
        int edges = 0, split = 0;
        for (int y = pixels.top() & ~1; y < pixels.bottom(); y += 2)
            for (int x = pixels.left() & ~1; x < pixels.right(); x += 2) {
                const QRgb a = sharp.pixel(x, y), b = sharp.pixel(x + 1, y),
                           d = sharp.pixel(x, y + 1), e = sharp.pixel(x + 1, y + 1);
                const int lo = std::min({qGray(a), qGray(b), qGray(d), qGray(e)});
                const int hi = std::max({qGray(a), qGray(b), qGray(d), qGray(e)});
                const QRgb left = sharp.pixel(std::max(x - 1, 0), y);
                // A block on an edge: it or its left neighbour is far from uniform.
                if (hi - lo > 40 || std::abs(qGray(left) - qGray(a)) > 40) {
                    ++edges;
                    split += hi - lo > 8;
                }
            }
        ASSERT_GT(edges, 10) << part.name;
        EXPECT_GT(split * 3, edges) << part.name << ": " << split << " of " << edges;
    }
}

} // namespace
} // namespace vvx::app
