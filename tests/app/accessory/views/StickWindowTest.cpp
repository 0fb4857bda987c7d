// The stick window offscreen: its card for the stick's states (as pictures beside the test),
// the live 3-D stick, coming up and going away, and what its buttons ask of the stick.
#include "app/accessory/model/StickModel.h"
#include "app/accessory/screen/StickFace.h"
#include "app/accessory/views/AccessoryWindow.h"
#include "tests/support/FakeStickPort.h"
#include "tests/support/OffscreenApplication.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace vvx::accessory {
namespace {

using Setup = AccessoryFirmwareSetup;

// Compares only red, green and blue, never alpha, and each channel must be within the tolerance on
// its own; with the default 40, (200,100,0) is near (230,130,40) but not near (241,100,0).
bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The fixture's fields feed the window's hooks, so a test steers the window by changing
// stick.current, pointer or nowMs and then calling into the window.
class StickWindowTest : public ::testing::Test {
  protected:
    // The offscreen application has to exist before the first widget is built, which happens at
    // the first call to window().
    void SetUp() override { app::ensureOffscreenApplication(); }

    AccessoryWindow& window() {
        // The window is built on first use, so a test can fill stick.current before it. The three
        // hooks read this fixture's fields on each call, so later changes to pointer or nowMs
        // reach the existing window without rebuilding it.
        if (!window_)
            window_ = std::make_unique<AccessoryWindow>(
                stick,
                AccessoryWindow::Hooks{[this] { ++settingsOpened; }, [this] { return pointer; },
                                       [this] { return nowMs; }});
        return *window_;
    }
    // Flushes posted layout requests several rounds in a row, so requests posted while earlier
    // ones are handled are also delivered before a grab.
    void settle() {
        QApplication::processEvents();
        for (int round = 0; round < 6; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // After the entrance, with the screen drawn for the stick's state.
    QImage picture(const char* name) {
        // Moves the hook clock 5000 ms on, so the grab falls after the entrance. In a loop the
        // clock keeps adding up: the fourth call in CardsForFirmwareAndPairing sees 1,020,000.
        nowMs += 5000;
        window().refresh();
        window().card()->model()->refreshScreen();
        settle();
        const QImage image = window().window()->grab().toImage();
        // Each picture is written to the VVX_PICTURES directory, so picture("linked") writes
        // stick-window-linked.png there.
        image.save(QStringLiteral("%1/stick-window-%2.png").arg(VVX_PICTURES, name));
        return image;
    }
    // Disabled buttons get " (disabled)" appended, so the expected lists also check enablement, as
    // in "Try Again (disabled)".
    std::vector<std::string> buttonTitles() {
        std::vector<std::string> titles;
        for (auto* b : window().card()->buttons())
            titles.push_back(b->text().toStdString() + (b->isEnabled() ? "" : " (disabled)"));
        return titles;
    }
    // Returns the first exact match or nullptr; callers that click at once take it that the button
    // exists.
    CardButton* button(const std::string& title) {
        for (auto* b : window().card()->buttons())
            if (b->text().toStdString() == title) return b;
        return nullptr;
    }
    // Fails if headline or detail is shorter than its text needs when wrapped at its current
    // width, or lies partly outside the grab. It also fails if a button lies outside the grab or
    // is narrower than its text on one line.
    void expectWholeTexts(const QImage& image) {
        auto* card = window().card();
        for (QLabel* label : {card->headline(), card->detail()}) {
            // Wrapped onto as many lines as it needs, inside the window.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
            // Maps the label's origin into window coordinates, which are the grabbed image's pixel
            // coordinates.
            const QRect where(label->mapTo(window().window(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(image.rect().contains(where)) << label->text().toStdString();
        }
        for (auto* b : card->buttons()) {
            const QRect where(b->mapTo(window().window(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(image.rect().contains(where));
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()));
        }
    }

    // Tests set current for the state the window reads and check calls for what the window asked
    // of the stick.
    testing::FakeStickPort stick;
    std::int64_t nowMs = 1'000'000;
    // Starts far outside any window, so auto-close does not see the pointer over the window until
    // a test moves it.
    QPoint pointer{-1000, -1000};
    int settingsOpened = 0;
    // Stays null until the first window() call.
    std::unique_ptr<AccessoryWindow> window_;
};

TEST_F(StickWindowTest, ALinkedStickShowsItsChipsAndTheLiveScreen) {
    auto& s = stick.current;
    s.paired = true;
    s.connection = AccessoryConnection::usb;
    s.pluggedIn = true;
    s.status.batteryPercent = 76;
    s.status.phone = AccessoryStatus::Phone::connected;
    s.status.phoneName = "Pixel 7";
    s.phase = LockModel::Phase::protecting;
    window().show();
    ASSERT_NE(window().window(), nullptr);
    EXPECT_EQ(window().window()->size(), QSize(400, 520));
    EXPECT_EQ(window().window()->windowTitle(), "Veilvox Stick");
    EXPECT_TRUE(window().window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window().window()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window().card()->headline()->text(), "Stick connected");
    EXPECT_EQ(window().card()->detail()->text(),
              "Over USB. Its front button turns protection on and off.");
    EXPECT_TRUE(window().card()->chips()->isVisible());
    EXPECT_FALSE(window().card()->progress()->isVisible());
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"Settings…", "Done"}));

    const QImage image = picture("linked");
    expectWholeTexts(image);
    // A corner pixel within 4 of white, per channel.
    EXPECT_TRUE(near(image.pixelColor(2, 2), Qt::white, 4));
    // The stick's front faces the camera: its screen shows the idle face on white, with the
    // status bar's black USB icon (linked over USB) at its top left.
    const auto faces = projectStick({}, 400, StickModelView::kHeight);
    const auto& screen = faces.back().points;
    const QPoint middle(static_cast<int>((screen[0][0] + screen[2][0]) / 2),
                        static_cast<int>((screen[0][1] + screen[2][1]) / 2 + 30));
    EXPECT_TRUE(near(image.pixelColor(middle), Qt::white, 30));
    // Below the screen, the orange body.
    const QPoint body(static_cast<int>(screen[3][0]) - 4, static_cast<int>(screen[3][1]) + 40);
    EXPECT_TRUE(near(image.pixelColor(body), QColor(245, 102, 26), 60))
        << image.pixelColor(body).name().toStdString();
    // The prominent button in the accent.
    auto* done = button("Done");
    ASSERT_NE(done, nullptr);
    // Probes eight pixels in from the button's left edge, at half its height.
    const QPoint inDone = done->mapTo(window().window(), QPoint(8, done->height() / 2));
    EXPECT_TRUE(near(image.pixelColor(inDone), cardAccent(), 40));
    // The screen image itself: the Mac icon black, as the stick is linked.
    EXPECT_EQ(window().card()->model()->screenImage().pixelColor(9, 8), QColor(Qt::black));
}

TEST_F(StickWindowTest, CardsForFirmwareAndPairing) {
    // Each case replaces the whole stick state. It gives the expected button titles in order and
    // whether the progress bar shows.
    struct Case {
        const char* name;
        StickViewState state;
        std::vector<std::string> buttons;
        bool progress;
    };
    StickViewState update;
    update.firmwareSetup = Setup::of(Setup::State::updateAvailable);
    update.firmwareOperation = StickFlasher::Mode::update;
    update.firmware = 3;
    update.bundledFirmwareVersion = 4;
    update.pluggedIn = true;
    update.connection = AccessoryConnection::usb;
    update.canInstallFirmware = true;
    StickViewState installing;
    // The setup takes the share written as a fraction, here 0.457.
    installing.firmwareSetup = Setup::installing(0.457);
    installing.pluggedIn = true;
    StickViewState failed;
    failed.firmwareSetup = Setup::failed("The application has no stick firmware to install.");
    StickViewState pairing;
    pairing.pairing = AccessoryPairing::failed("Pairing was declined on the stick.");
    pairing.needsPairing = true;
    const Case cases[] = {
        {"update", update, {"Not Now", "Update Firmware"}, false},
        {"installing", installing, {}, true},
        {"failed", failed, {"Close", "Try Again (disabled)"}, false},
        {"pair-failed", pairing, {"Not Now", "Try Again"}, false},
    };
    window().show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole state is replaced, so no field from an earlier case carries over.
        stick.current = c.state;
        window().refresh();
        EXPECT_EQ(buttonTitles(), c.buttons);
        EXPECT_EQ(window().card()->progress()->isVisible(), c.progress);
        EXPECT_FALSE(window().card()->chips()->isVisible());
        // Only the installing case has no buttons, so it is the only one where keepConnected must
        // show.
        EXPECT_EQ(window().card()->keepConnected()->isVisible(), c.buttons.empty());
        // Each picture() moves the clock 5000 ms more, so each case is drawn after its own
        // entrance.
        expectWholeTexts(picture(c.name));
    }
}

TEST_F(StickWindowTest, ShowingTwiceReplaysTheEntranceOnceAndRestartsTheAutoClose) {
    window().show();
    EXPECT_EQ(window().entranceCount(), 1);
    EXPECT_TRUE(window().window()->isVisible());
    // Hidden until the entrance, then fading in from nothing.
    EXPECT_LT(window().window()->windowOpacity(), 0.5);
    // A second show while visible must not replay the entrance; autoClosePending shows the
    // auto-close was started again.
    window().show();
    EXPECT_EQ(window().entranceCount(), 1);
    EXPECT_TRUE(window().autoClosePending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().window()->windowOpacity() > 0.99; }));
}

TEST_F(StickWindowTest, AutoCloseSparesAStickThatNeedsTheUserOrThePointer) {
    window().show();
    stick.current.needsPairing = true;
    // Calls the auto-close handler directly rather than waiting for a timer. Each sparing
    // condition is set on its own, and the previous one is cleared first.
    window().autoCloseFired();
    EXPECT_TRUE(window().window()->isVisible());
    stick.current.needsPairing = false;
    stick.current.firmwareSetup = Setup::of(Setup::State::checking);
    window().autoCloseFired();
    EXPECT_TRUE(window().window()->isVisible());
    stick.current.firmwareSetup = {};
    // The pointer hook now returns the centre of the window's frame, in the same coordinates as
    // frameGeometry.
    pointer = window().window()->frameGeometry().center();
    window().autoCloseFired();
    EXPECT_TRUE(window().window()->isVisible());
    // None of the spared auto-closes may reach the stick port.
    EXPECT_TRUE(stick.calls.empty());

    pointer = {-1000, -1000};
    window().autoCloseFired();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().window()->isVisible(); }));
    // Closing for real asks the stick to cancel pairing, exactly once.
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"cancelPairing"}));
    // The next show brings it back with a new entrance.
    window().show();
    EXPECT_TRUE(window().window()->isVisible());
    EXPECT_EQ(window().entranceCount(), 2);
}

TEST_F(StickWindowTest, CloseButtonIsRefusedWhileFirmwareIsWritten) {
    stick.current.firmwareSetup = Setup::installing(0.2);
    window().show();
    // close() returns false when the close is refused; here that happens while the setup is
    // installing.
    EXPECT_FALSE(window().window()->close());
    EXPECT_TRUE(window().window()->isVisible());
    stick.current.firmwareSetup = Setup::failed("Reconnect the stick’s USB cable.");
    EXPECT_TRUE(window().window()->close());
    EXPECT_FALSE(window().window()->isVisible());
    // The accepted close makes the same single cancelPairing request as an auto-close.
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"cancelPairing"}));
}

TEST_F(StickWindowTest, ButtonsAskTheStickAndTheApplication) {
    stick.current.paired = true;
    stick.current.connection = AccessoryConnection::bluetooth;
    window().show();
    button("Settings…")->click();
    EXPECT_EQ(settingsOpened, 1);
    // Opening settings both calls the hook once and hides the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().window()->isVisible(); }));

    // Declining an update of a stick that also needs pairing keeps the window for the pairing.
    stick.calls.clear();
    // Clears the paired Bluetooth state of the first part, along with the recorded calls above.
    stick.current = {};
    stick.current.firmwareSetup = Setup::of(Setup::State::updateAvailable);
    stick.current.needsPairing = true;
    window().show();
    button("Not Now")->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"declineUpdate"}));
    EXPECT_TRUE(window().window()->isVisible());
    // After the update is declined the card switches to the pairing card, because needsPairing is
    // still set.
    EXPECT_EQ(window().card()->headline()->text(), "New stick connected");
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"Not Now", "Pair"}));
    button("Pair")->click();
    EXPECT_EQ(stick.calls.back(), "pairOverUSB");

    // A pairing that waits for the stick's button is cancelled by "Cancel" only.
    stick.calls.clear();
    stick.current.needsPairing = false;
    stick.current.pairing.state = AccessoryPairing::State::waiting;
    // The state changed while the window was shown, so refresh is needed to rebuild the buttons.
    window().refresh();
    button("Cancel")->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"cancelPairing"}));
}

// The stick's screens side by side, at twice their size, as the window shows them.
TEST(StickScreenPictures, EachScreenOfTheStick) {
    app::ensureOffscreenApplication();
    // Each panel gives the inputs and the time of the last frame, a pixel to probe and the colour
    // it must have exactly.
    struct Panel {
        const char* name;
        StickScreen::Inputs inputs;
        std::int64_t at;
        QPoint probe;
        QColor colour;
    };
    StickScreen::Inputs idle;
    idle.paired = true;
    idle.mac = 1;
    idle.phone = 2;
    idle.battery = 64;
    StickScreen::Inputs connect;
    StickScreen::Inputs pairing;
    pairing.pairingPrompt = true;
    StickScreen::Inputs meter = idle;
    meter.audio = true;
    meter.protectedOn = true;
    meter.level = 0.7f;
    StickScreen::Inputs locked = idle;
    locked.presses = 1;
    locked.pressLocks = true;
    StickScreen::Inputs updating;
    updating.upgrading = true;
    const Panel panels[] = {
        {"boot", idle, 1500, {67, 120}, Qt::white},
        {"idle", idle, 3000, {0, 27}, QColor(230, 230, 230)},
        {"lock", locked, 3300, {40, 140}, Qt::black},
        {"meter", meter, 3500, {132, 80}, QColor(123, 56, 238)},
        {"connect", connect, 3000, {67, 40}, Qt::white},
        {"pairing", pairing, 3000, {67, 160}, Qt::white},
        {"updating", updating, 3000, {40, 100}, QColor(222, 80, 41)},
    };
    // Each panel takes twice the screen's width plus a 10 px gap; the sheet's height is a fixed
    // 480.
    QImage sheet(static_cast<int>(std::size(panels)) * (2 * kStickScreenWidth + 10), 480,
                 QImage::Format_RGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter painter(&sheet);
    int x = 0;
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        StickScreen screen;
        // Each screen starts at time 0, and its first frame has presses forced to 0. A press count
        // in the panel's inputs, as in "lock", first shows as a change on a later frame.
        screen.restart(0);
        auto first = panel.inputs;
        first.presses = 0;
        screen.render(first, 0);
        // The meter fills from the right as samples arrive at 15 Hz.
        for (std::int64_t t = 2750; t < panel.at; t += 66)
            screen.render(panel.inputs, t);
        const auto& pixels = screen.render(panel.inputs, panel.at);
        // The QImage wraps the screen's own pixel buffer without copying it, at 4 bytes a pixel.
        // It is only used inside this iteration, while screen is alive.
        const QImage image(pixels.data(), kStickScreenWidth, kStickScreenHeight,
                           kStickScreenWidth * 4, QImage::Format_RGBX8888);
        EXPECT_EQ(image.pixelColor(panel.probe), panel.colour)
            << image.pixelColor(panel.probe).name().toStdString();
        // Drawn at twice the screen's size, then x moves past it and the 10 px gap.
        painter.drawImage(QRect(x, 0, 2 * kStickScreenWidth, 2 * kStickScreenHeight), image);
        x += 2 * kStickScreenWidth + 10;
    }
    painter.end();
    sheet.save(QStringLiteral("%1/stick-screens.png").arg(VVX_PICTURES));
}

// The idle face's 34 frames, to be looked at.
TEST(StickScreenPictures, TheFaceFrames) {
    app::ensureOffscreenApplication();
    // Each face cell is drawn as a 3x3 pixel square. Nine columns of frames over four rows give 36
    // slots, enough for the 34 frames.
    constexpr int cell = 3, columns = 9;
    QImage sheet(columns * (kFaceColumns * cell + 6), 4 * (kFaceRows * cell + 6),
                 QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    const auto& frames = stick_face_frames();
    for (int f = 0; f < kFaceFrameCount; ++f) {
        // Frame f goes to column f % 9 and row f / 9, so frame 10 lands at column 1, row 1; slots
        // are 6 px apart.
        const int left = (f % columns) * (kFaceColumns * cell + 6);
        const int top = (f / columns) * (kFaceRows * cell + 6);
        painter.setPen(QColor(220, 220, 220));
        painter.drawRect(left, top, kFaceColumns * cell, kFaceRows * cell);
        int cells = 0;
        for (int row = 0; row < kFaceRows; ++row)
            for (int column = 0; column < kFaceColumns; ++column)
                if (stick_face_cell(frames[static_cast<std::size_t>(f)], column, row)) {
                    painter.fillRect(left + column * cell, top + row * cell, cell, cell, Qt::black);
                    ++cells;
                }
        // A frame with 10 or fewer set cells fails.
        EXPECT_GT(cells, 10) << "frame " << f;
    }
    painter.end();
    sheet.save(QStringLiteral("%1/stick-faces.png").arg(VVX_PICTURES));
}

} // namespace
} // namespace vvx::accessory
