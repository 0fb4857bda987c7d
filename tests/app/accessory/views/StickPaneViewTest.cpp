// The Stick pane and its Bluetooth linking sheet offscreen: what they show for the stick's
// states, what their buttons ask of the stick, and pictures of both beside the test.
#include "app/accessory/views/StickPaneView.h"
#include "app/accessory/FirmwareImage.h"
#include "app/accessory/StickFlashFailure.h"
#include "app/accessory/views/StickLinkSheetView.h"
#include "tests/support/FakeStickPort.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace vvx::settings {
namespace {

using accessory::AccessoryConnection;
using accessory::AccessoryFirmwareSetup;
using accessory::AccessoryPairing;

// Compares colours channel by channel within a tolerance, because grabbed pixels of a drawn dot
// need not match the set colour exactly.
bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Maps a point inside a widget to window coordinates, which index into a grab of the window.
QPoint in(const QWidget* widget, const QWidget* window, QPoint at) {
    return widget->mapTo(window, at);
}

// Fixture: one pane over a fake stick port. Tests edit the port's current state, and its calls
// list records each request the pane makes.
class StickPaneViewTest : public ::testing::Test {
  protected:
    // The pane as the settings window shows it: beside the sidebar, the window's height.
    static constexpr int kPaneWidth = 720 - 215, kPaneHeight = 520;

    void SetUp() override {
        app::ensureOffscreenApplication();
        // The callbacks record opened URLs, record alerts and answer them with answer, and build a
        // plain label named paneHero as the hero.
        window.reset(makeStickPane({stick, "http://localhost/veilvox#stick",
                                    [this](const std::string& url) { opened.push_back(url); },
                                    [this](const setup::Alert& alert) {
                                        alerts.push_back(alert);
                                        return answer;
                                    },
                                    [] {
                                        auto* hero = new QLabel(QStringLiteral("Stick"));
                                        hero->setObjectName(QStringLiteral("paneHero"));
                                        return hero;
                                    }}));
        // The pane is 720 − 215 = 505 pixels wide and 520 high.
        window->resize(kPaneWidth, kPaneHeight);
        window->show();
        // The first changed() lays the pane out for the fake's starting state.
        changed();
    }
    // Applies a model change: the pane rebuilds, posted events run, and layout requests are then
    // flushed over several rounds, because handling one can post another for a parent.
    void changed() {
        window->modelChanged();
        // Widgets added to a shown window show from the event loop.
        QApplication::processEvents();
        for (int round = 0; round < 6; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // Finds a descendant by object name. Returns null when the pane doesn't currently build that
    // widget, which several tests check for.
    template <class T> T* child(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Returns the first push button, in findChildren order, whose visible text matches; null if
    // there is none.
    QPushButton* button(const QString& title) const {
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    // Our widgets carry no meta-object of their own: found by name.
    StatusDot* dot() const { return static_cast<StatusDot*>(child<QWidget>("connectionDot")); }
    // The linking sheet is a dialog owned by the window; this returns null until it has been
    // opened.
    QDialog* sheet() const { return window->findChild<QDialog*>(QStringLiteral("stickLinkSheet")); }
    // Settles the layout, grabs the window and saves it as settings-<name>.png under VVX_PICTURES,
    // returning the image for pixel checks.
    QImage picture(const char* name) {
        for (int round = 0; round < 6; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        image.save(QStringLiteral("%1/settings-%2.png").arg(VVX_PICTURES, name));
        return image;
    }

    // At a scale of 1 or 2, as on a display of that density.
    void pictureAt(const char* name, int scale) {
        picture(name);
        // The image is the window's size times scale, with that device pixel ratio, so render
        // draws at logical size with scale pixels per point. Filling it with the window colour
        // first covers any area no widget paints.
        QImage image(window->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(window->palette().window().color());
        window->render(&image);
        image.save(QStringLiteral("%1/settings-%2@%3x.png").arg(VVX_PICTURES, name).arg(scale));
    }
    // A label that shows its text literally is as wide as the text's characters.
    static bool showsLiterally(const QLabel* label, const QString& text) {
        // Rich text would render "<b>Bob</b>" as a narrower bold Bob, so a size hint at least as
        // wide as the raw string shows the markup was kept as text.
        return label->text() == text &&
               label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(text);
    }

    testing::FakeStickPort stick;
    std::vector<setup::Alert> alerts;
    std::vector<std::string> opened;
    // The alert callback returns this value. With false the forget test sees no call; with true it
    // does.
    bool answer = false;
    std::unique_ptr<PaneView> window;
};

// With nothing seen, the pane shows a grey dot and "Not paired", turns USB linking off and
// Bluetooth linking on, shows a learn-more link, and has no firmware or brightness controls. The
// link goes once any stick has been seen.
TEST_F(StickPaneViewTest, BeforeAnyStickOffersBothWaysToLinkAndTheLink) {
    EXPECT_EQ(window->objectName(), "stickPane");
    EXPECT_EQ(text("connectionSummary"), "Not connected");
    ASSERT_NE(dot(), nullptr);
    EXPECT_EQ(dot()->colour(), secondaryText());
    EXPECT_EQ(child<QWidget>("pairingRow")->findChild<QLabel*>()->text(), "Not paired");
    EXPECT_FALSE(child<QPushButton>("linkUSB")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("linkBluetooth")->isEnabled());
    ASSERT_NE(child<QLabel>("learnMore"), nullptr);
    EXPECT_TRUE(child<QLabel>("learnMore")->text().contains("Don’t have a stick? Learn more…"));
    EXPECT_EQ(child<QWidget>("firmwareButton"), nullptr);
    EXPECT_EQ(child<QSlider>("brightness"), nullptr);
    const QImage image = picture("stick-new");
    // The point (3,3) inside the dot, mapped to window coordinates, must read as mid grey within
    // 50 per channel.
    const QPoint centre = in(dot(), window.get(), QPoint(3, 3));
    EXPECT_TRUE(near(image.pixelColor(centre), QColor(128, 128, 128), 50));

    stick.current.seen = true;
    changed();
    EXPECT_EQ(child<QLabel>("learnMore"), nullptr);
}

// When plugged in and needing pairing, only USB linking is offered, and clicking it asks the port
// for pairOverUSB.
TEST_F(StickPaneViewTest, AStickOnUSBThatNeedsPairing) {
    stick.current.pluggedIn = true;
    stick.current.needsPairing = true;
    changed();
    EXPECT_EQ(child<QWidget>("pairingRow")->findChild<QLabel*>()->text(),
              "Stick connected over USB");
    EXPECT_FALSE(child<QPushButton>("linkBluetooth")->isEnabled());
    auto* usb = child<QPushButton>("linkUSB");
    ASSERT_TRUE(usb->isEnabled());
    usb->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"pairOverUSB"}));
    // Not connected yet but needing a pairing: orange.
    EXPECT_EQ(text("connectionSummary"), "Connected, not paired");
    EXPECT_EQ(dot()->colour(), QColor::fromRgbF(1.0f, 0.58f, 0.0f));
}

// A failed setup titles the section "Stick setup", and its button asks for the stick window.
// Outdated firmware, 3 against a bundled 4, offers the update, but the button works only while the
// stick is plugged in.
TEST_F(StickPaneViewTest, FirmwareSectionAsksForTheStickWindowOrOffersTheUpdate) {
    stick.current.firmwareSetup =
        AccessoryFirmwareSetup::failed("Reconnect the stick’s USB cable.");
    changed();
    EXPECT_EQ(text("sectionHeader"), "Stick setup");
    EXPECT_EQ(text("connectionSummary"), "Setup needs attention");
    auto* firmware = child<QPushButton>("firmwareButton");
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->text(), "Open Stick Setup…");
    ASSERT_TRUE(firmware->isEnabled());
    firmware->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"askForAttention"}));

    // Clear the log so the next expectation holds only the update request.
    stick.calls.clear();
    stick.current.firmwareSetup = {};
    stick.current.firmware = 3;
    stick.current.bundledFirmwareVersion = 4;
    stick.current.firmwareIsOutdated = true;
    changed();
    EXPECT_EQ(text("sectionHeader"), "Firmware update");
    firmware = child<QPushButton>("firmwareButton");
    EXPECT_EQ(firmware->text(), "Update Firmware…");
    EXPECT_FALSE(firmware->isEnabled());
    stick.current.pluggedIn = true;
    changed();
    child<QPushButton>("firmwareButton")->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"offerFirmwareUpdate"}));
    picture("stick-update");
    // The widest rows fit: nothing runs past the pane's right edge.
    EXPECT_LE(window->widget()->width(), window->viewport()->width());
}

// The value labels appear in layout order: the battery text, the phone state, sco 2 as "Wideband
// (16 kHz)", then firmware 4. A brightness of 0.6 shows as slider value 60.
TEST_F(StickPaneViewTest, APairedStickShowsItsStatusAndSettings) {
    auto& s = stick.current;
    s.paired = true;
    s.seen = true;
    s.connection = AccessoryConnection::bluetooth;
    s.batteryText = "57% (charging)";
    s.status.phone = accessory::AccessoryStatus::Phone::connected;
    s.status.sco = 2;
    s.firmware = 4;
    s.outputName = "USB Headset";
    s.brightness = 0.6;
    s.showWindowOnConnect = true;
    changed();
    EXPECT_EQ(text("connectionSummary"), "Bluetooth");
    QStringList values;
    for (auto* label : window->findChildren<QLabel*>(QStringLiteral("value")))
        values << label->text();
    EXPECT_EQ(values, (QStringList{"57% (charging)", "Connected", "Wideband (16 kHz)", "4"}));
    auto* picker = child<QComboBox>("outputPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), "USB Headset");
    EXPECT_EQ(child<QSlider>("brightness")->value(), 60);
    const QImage image = picture("stick-paired");
    EXPECT_TRUE(near(image.pixelColor(in(dot(), window.get(), QPoint(3, 3))),
                     QColor::fromRgbF(0.2f, 0.78f, 0.35f), 50));

    // activated is emitted by hand because setCurrentIndex alone does not emit it. Index 0 asks
    // for the system output and index 2 for Speakers.
    picker->activated(0);
    picker->setCurrentIndex(2);
    picker->activated(2);
    // Setting the slider to 40 is passed on as brightness 40; the two phone buttons then send
    // command 6 and command 5.
    child<QSlider>("brightness")->setValue(40);
    button("Reconnect")->click();
    button("Pair a New Phone")->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"output <system>", "output Speakers",
                                                     "brightness 40", "command 6", "command 5"}));

    // A stored device that went away is still the choice shown.
    s.outputName = "Gone Headset";
    changed();
    EXPECT_EQ(child<QComboBox>("outputPicker")->currentText(), "Gone Headset");
    // Without a link the phone's buttons rest.
    s.connection = AccessoryConnection::none;
    changed();
    EXPECT_FALSE(button("Reconnect")->isEnabled());
}

// The first click, with answer false, records exactly one alert and calls nothing. With answer
// true the same click forgets the stick. A firmware install in progress disables the button.
TEST_F(StickPaneViewTest, ForgettingAsksFirst) {
    stick.current.paired = true;
    changed();
    auto* forget = child<QPushButton>("forgetButton");
    ASSERT_NE(forget, nullptr);
    forget->click();
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0], (setup::Alert{"Forget this stick?",
                                       "It stops working with this computer until you pair it "
                                       "again over USB.",
                                       "Forget", "Cancel", true}));
    EXPECT_TRUE(stick.calls.empty());
    answer = true;
    forget->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"forgetStick"}));
    stick.current.firmwareSetup = AccessoryFirmwareSetup::installing(0.4);
    changed();
    EXPECT_FALSE(child<QPushButton>("forgetButton")->isEnabled());
}

// Clicking Bluetooth linking starts pairing and opens the 440-wide sheet. Its title, message,
// spinner and hint follow the port's message.
TEST_F(StickPaneViewTest, LinkingSheetFollowsTheLinkingAndEndsItWhenDismissed) {
    stick.current.bluetoothPairingMessage = "Looking for nearby unpaired sticks… Keep your stick "
                                            "awake.";
    child<QPushButton>("linkBluetooth")->click();
    EXPECT_EQ(stick.calls, (std::vector<std::string>{"startBluetoothPairing"}));
    auto* shown = sheet();
    ASSERT_NE(shown, nullptr);
    // Wait, up to qWaitFor's timeout, for the sheet to become visible instead of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }));
    EXPECT_EQ(shown->width(), 440);
    const auto label = [&](const char* name) {
        auto* l = shown->findChild<QLabel*>(QString::fromUtf8(name));
        return l && l->isVisible() ? l->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(label("sheetTitle"), "Link a stick over Bluetooth");
    EXPECT_TRUE(label("sheetMessage").startsWith("Looking for nearby"));
    EXPECT_NE(shown->findChild<QProgressBar*>(QStringLiteral("sheetSpinner")), nullptr);
    EXPECT_TRUE(label("sheetHint").startsWith("Only unpaired sticks"));

    // Two nearby sticks give a list 104 pixels high; four give 170.
    stick.current.nearbySticks = {{"dev-a", "Stick 1A2B", 4}, {"dev-b", "Stick 77C0", 5}};
    changed();
    auto* list = shown->findChild<QScrollArea*>(QStringLiteral("sheetList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 104);
    QApplication::processEvents();
    const QImage idle = shown->grab().toImage();
    idle.save(QStringLiteral("%1/settings-stick-sheet.png").arg(VVX_PICTURES));
    // Clicks the Link button in the row labelled Stick 77C0; the request names that stick's id,
    // dev-b, not its name.
    for (auto* b : shown->findChildren<QPushButton*>())
        if (b->text() == "Link" && b->parentWidget()->findChild<QLabel*>()->text() == "Stick 77C0")
            b->click();
    EXPECT_EQ(stick.calls.back(), "link dev-b");
    // Two copies of dev-c are appended, making four sticks.
    stick.current.nearbySticks.resize(4, {"dev-c", "Stick 9999", 4});
    changed();
    EXPECT_EQ(shown->findChild<QScrollArea*>(QStringLiteral("sheetList"))->height(), 170);

    // Chosen: the message alone, then the code to compare.
    stick.current.pairing.state = AccessoryPairing::State::waiting;
    stick.current.bluetoothPairingMessage = "Compare the code shown here with your stick.";
    stick.current.bluetoothPairingCode = "042917";
    changed();
    EXPECT_EQ(shown->findChild<QScrollArea*>(QStringLiteral("sheetList")), nullptr);
    EXPECT_EQ(label("sheetHint"), "<none>");
    EXPECT_EQ(label("sheetCode"), "042917");
    QApplication::processEvents();
    shown->grab().toImage().save(
        QStringLiteral("%1/settings-stick-sheet-code.png").arg(VVX_PICTURES));
    for (auto* b : shown->findChildren<QPushButton*>())
        if (b->text() == "Confirm") b->click();
    EXPECT_EQ(stick.calls.back(), "code matches");

    // A failure offers Try Again, which starts pairing again, and the close button reads Cancel.
    // Once pairing is done, the title changes, close reads Done and Try Again is gone.
    stick.current.pairing = AccessoryPairing::failed("Linking timed out. Keep the stick awake and "
                                                     "try again.");
    stick.current.bluetoothPairingCode.clear();
    changed();
    auto* again = shown->findChild<QPushButton*>(QStringLiteral("sheetTryAgain"));
    ASSERT_NE(again, nullptr);
    again->click();
    EXPECT_EQ(stick.calls.back(), "startBluetoothPairing");
    EXPECT_EQ(shown->findChild<QPushButton*>(QStringLiteral("sheetClose"))->text(), "Cancel");

    stick.current.pairing.state = AccessoryPairing::State::done;
    changed();
    EXPECT_EQ(label("sheetTitle"), "Stick linked");
    EXPECT_EQ(shown->findChild<QPushButton*>(QStringLiteral("sheetClose"))->text(), "Done");
    EXPECT_EQ(shown->findChild<QPushButton*>(QStringLiteral("sheetTryAgain")), nullptr);

    // Escape dismisses it like its own button, and the linking ends with it.
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(stick.calls.back(), "cancelPairing");
}

// EACCES on the port gives an orange dot and a section built from portAdvice. Copying puts its
// command on the clipboard, and the button then reads Copied.
TEST_F(StickPaneViewTest, ARefusedPortSaysWhyAndCopiesTheCommandThatFixesIt) {
    stick.current.portRefusal = accessory::PortRefusal{"/dev/ttyUSB0", EACCES};
    changed();
    const auto advice = accessory::portAdvice(*stick.current.portRefusal);
    EXPECT_EQ(text("connectionSummary"), "Can’t open the stick");
    EXPECT_EQ(dot()->colour(), QColor::fromRgbF(1.0f, 0.58f, 0.0f));
    EXPECT_EQ(text("sectionHeader"), QString::fromStdString(advice.headline));
    EXPECT_EQ(text("portAdvice"), QString::fromStdString(advice.body));
    EXPECT_EQ(text("portCommand"), QString::fromStdString(advice.command));
    auto* copy = child<QPushButton>("copyCommand");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(advice.command));
    EXPECT_EQ(copy->text(), "Copied");
    pictureAt("stick-refused", 1);
    pictureAt("stick-refused", 2);
    EXPECT_LE(window->widget()->width(), window->viewport()->width());

    // Changing the error to EBUSY rebuilds the advice and resets the copy button's text.
    stick.current.portRefusal->error = EBUSY;
    changed();
    EXPECT_EQ(text("portCommand"), "fuser -v /dev/ttyUSB0");
    EXPECT_EQ(child<QPushButton>("copyCommand")->text(), "Copy Command");
    // Without a refusal the advice goes and the summary falls back to "Not connected".
    stick.current.portRefusal.reset();
    changed();
    EXPECT_EQ(child<QLabel>("portAdvice"), nullptr);
    EXPECT_EQ(text("connectionSummary"), "Not connected");
}

// This test requires a build tree with no firmware image: the loader must throw ImageMissing,
// whose message names the expected file path and does not say Reinstall.
TEST_F(StickPaneViewTest, WithoutAFirmwareImageItSaysWhereOneGoes) {
    std::string missing;
    try {
        accessory::StickFlasher::loadBundledFirmware();
    } catch (const accessory::StickFlasher::ImageMissing& error) {
        missing = error.what();
    }
    ASSERT_FALSE(missing.empty()) << "the build tree ships no firmware image";
    EXPECT_NE(missing.find("/stick-firmware.bin"), std::string::npos);
    EXPECT_EQ(missing.find("Reinstall"), std::string::npos);
    // That message, shown with an available setup, must appear as some label's text, and no button
    // may lead into the setup.
    stick.current.pluggedIn = true;
    stick.current.firmwareSetup =
        AccessoryFirmwareSetup::of(AccessoryFirmwareSetup::State::available);
    stick.current.missingFirmwareText = missing;
    changed();
    QStringList footnotes;
    // Every label is searched because the footnote's object name is not relied on.
    for (auto* label : window->findChildren<QLabel*>())
        footnotes << label->text();
    EXPECT_TRUE(footnotes.contains(QString::fromStdString(missing)));
    EXPECT_EQ(child<QPushButton>("firmwareButton"), nullptr)
        << "no way into a set-up that has nothing to install";
    EXPECT_EQ(button(QStringLiteral("Open Stick Setup…")), nullptr);
    EXPECT_EQ(text("connectionSummary"), "No firmware to install");
    pictureAt("stick-no-firmware", 1);
    pictureAt("stick-no-firmware", 2);
}

// A name containing tags and an entity must appear character for character, both in the phone's
// value and in the sheet's list.
TEST_F(StickPaneViewTest, NamesFromTheStickAreShownAsTheyAreNeverAsMarkup) {
    const QString name = QStringLiteral("<b>Bob</b> <img src=\"/etc/passwd\"> &amp;");
    auto& s = stick.current;
    s.paired = true;
    s.connection = AccessoryConnection::usb;
    s.status.phone = accessory::AccessoryStatus::Phone::connected;
    s.status.phoneName = name.toStdString();
    s.nearbySticks = {{"dev-a", name.toStdString(), 4}};
    changed();
    const QLabel* phone = nullptr;
    for (auto* label : window->findChildren<QLabel*>(QStringLiteral("value")))
        if (label->text().contains("Bob")) phone = label;
    ASSERT_NE(phone, nullptr);
    EXPECT_TRUE(showsLiterally(phone, name));

    s.paired = false;
    s.connection = AccessoryConnection::none;
    changed();
    // Once unpaired and without a link, Bluetooth linking opens the sheet, which lists the nearby
    // stick under that name.
    child<QPushButton>("linkBluetooth")->click();
    ASSERT_NE(sheet(), nullptr);
    const QLabel* listed = nullptr;
    for (auto* label : sheet()->findChildren<QLabel*>())
        if (label->text().contains("Bob")) listed = label;
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(showsLiterally(listed, name));
    // Close the sheet without linking.
    sheet()->reject();
}

} // namespace
} // namespace vvx::settings
