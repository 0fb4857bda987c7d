// The Stick pane's and the linking sheet's content as functions of the stick's state, and the
// outputs the call audio may play on.
#include "app/accessory/StickPane.h"
#include "app/accessory/StickLinkSheet.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/DeviceInfo.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vvx::accessory {
namespace {

using FirmwareState = AccessoryFirmwareSetup;
using S = AccessoryFirmwareSetup::State;
using P = AccessoryPairing::State;
namespace pane = StickPane;
namespace sheet = StickLinkSheet;

// A firmware setup state decides the summary and dot before the connection does. Installing is
// green, a failure orange and restarting secondary. With no setup state, USB and Bluetooth are
// green, and no connection is orange only when pairing is needed.
TEST(StickPane, ConnectionSummaryAndDot) {
    struct Case {
        FirmwareState setup;
        AccessoryConnection link;
        bool needsPairing;
        const char* summary;
        pane::Dot dot;
    };
    const auto none = AccessoryConnection::none;
    const auto usb = AccessoryConnection::usb;
    const Case cases[] = {
        {FirmwareState::installing(0.5), usb, false, "Installing firmware…", pane::Dot::green},
        {FirmwareState::failed("x"), none, true, "Setup needs attention", pane::Dot::orange},
        {FirmwareState::of(S::available), usb, true, "Ready to install firmware", pane::Dot::green},
        {FirmwareState::of(S::updateAvailable), usb, false, "Firmware update available",
         pane::Dot::green},
        {FirmwareState::of(S::restarting), none, false, "Restarting…", pane::Dot::secondary},
        {FirmwareState::of(S::checking), usb, false, "Checking firmware…", pane::Dot::green},
        {{}, usb, true, "USB", pane::Dot::green},
        {{}, AccessoryConnection::bluetooth, false, "Bluetooth", pane::Dot::green},
        {{}, none, true, "Connected, not paired", pane::Dot::orange},
        {{}, none, false, "Not connected", pane::Dot::secondary},
    };
    for (const auto& c : cases) {
        StickViewState s;
        s.firmwareSetup = c.setup;
        s.connection = c.link;
        s.needsPairing = c.needsPairing;
        EXPECT_EQ(pane::connectionSummary(s), c.summary);
        EXPECT_EQ(pane::connectionDot(s), c.dot) << c.summary;
    }
}

// Without a link only the firmware row shows, and firmware 0 hides it. Over Bluetooth the rows are
// battery, phone and, when sco is nonzero, call audio: 1 is narrowband, 2 wideband. A phone name
// replaces "Connected".
TEST(StickPane, StatusRowsWhileLinked) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    StickViewState s;
    s.firmware = 4;
    EXPECT_EQ(pane::statusRows(s), (Rows{{"Firmware", "4"}}));
    s.firmware = 0;
    EXPECT_TRUE(pane::statusRows(s).empty());

    s.connection = AccessoryConnection::bluetooth;
    s.batteryText = "57% (charging)";
    s.status.phone = AccessoryStatus::Phone::connected;
    s.status.sco = 1;
    EXPECT_EQ(pane::statusRows(s), (Rows{{"Battery", "57% (charging)"},
                                         {"Phone", "Connected"},
                                         {"Call audio", "Narrowband (8 kHz)"}}));
    s.status.phoneName = "Pixel 7";
    s.status.sco = 2;
    EXPECT_EQ(pane::statusRows(s)[1].second, "Pixel 7");
    EXPECT_EQ(pane::statusRows(s)[2].second, "Wideband (16 kHz)");
    s.status.phone = AccessoryStatus::Phone::connecting;
    s.status.sco = 0;
    EXPECT_EQ(pane::statusRows(s), (Rows{{"Battery", "57% (charging)"}, {"Phone", "Connecting…"}}));
    s.status.phone = AccessoryStatus::Phone::none;
    EXPECT_EQ(pane::statusRows(s)[1].second, "Not connected");
}

// A failed setup or an outdated firmware shows the section, and firmwareOperation picks the
// header. The update button needs the stick plugged in, while the failure's button stays enabled
// when unplugged.
TEST(StickPane, FirmwareSectionForSetupAndUpdate) {
    StickViewState s;
    EXPECT_FALSE(pane::showsFirmware(s));

    s.firmwareSetup = FirmwareState::failed("Reconnect the stick’s USB cable to finish setup.");
    ASSERT_TRUE(pane::showsFirmware(s));
    auto f = pane::firmwareSection(s);
    EXPECT_EQ(f.header, "Stick setup");
    EXPECT_EQ(f.body, "Install Veilvox firmware on an original M5StickC Plus. Installation "
                      "replaces its current firmware and saved settings.");
    EXPECT_EQ(f.button, "Open Stick Setup…");
    EXPECT_TRUE(f.buttonEnabled); // unplugged, yet the failure can still be looked at
    EXPECT_EQ(pane::firmwareAction(s), pane::FirmwareAction::attention);
    s.firmwareOperation = StickFlasher::Mode::update;
    EXPECT_EQ(pane::firmwareSection(s).header, "Firmware update");

    StickViewState outdated;
    outdated.firmwareIsOutdated = true;
    outdated.bundledFirmwareVersion = 5;
    ASSERT_TRUE(pane::showsFirmware(outdated));
    f = pane::firmwareSection(outdated);
    EXPECT_EQ(f.header, "Firmware update");
    EXPECT_EQ(f.body, "Update your stick while keeping its settings and computer and phone "
                      "pairings. Connect it over USB to update.");
    EXPECT_EQ(f.availableFirmware, 5);
    EXPECT_EQ(f.button, "Update Firmware…");
    EXPECT_FALSE(f.buttonEnabled);
    outdated.pluggedIn = true;
    EXPECT_TRUE(pane::firmwareSection(outdated).buttonEnabled);
    EXPECT_EQ(pane::firmwareAction(outdated), pane::FirmwareAction::offerUpdate);
}

// A refused port is reported only while nothing is connected; a Bluetooth link takes its place.
// Missing-firmware text replaces both the section body and the summary.
TEST(StickPane, ARefusedPortAndAMissingImageReplaceAdviceThatCantHelp) {
    StickViewState refused;
    refused.portRefusal = PortRefusal{"/dev/ttyUSB0", EACCES};
    EXPECT_EQ(pane::connectionSummary(refused), "Can’t open the stick");
    EXPECT_EQ(pane::connectionDot(refused), pane::Dot::orange);
    refused.connection = AccessoryConnection::bluetooth;
    EXPECT_EQ(pane::connectionSummary(refused), "Bluetooth");

    StickViewState noImage;
    noImage.firmwareSetup = FirmwareState::of(FirmwareState::State::available);
    noImage.missingFirmwareText = "Put an image at /usr/share/veilvox/stick-firmware.bin.";
    EXPECT_EQ(pane::firmwareSection(noImage).body, noImage.missingFirmwareText);
    EXPECT_EQ(pane::connectionSummary(noImage), "No firmware to install");
}

// A build without an image offers neither the stick window's set-up nor an update in any state
// that shows the section; it says why and where an image goes instead.
TEST(StickPane, WithoutAnImageTheFirmwareSectionOffersNothingAndSaysWhy) {
    // Three setup states times both modes: each offers an enabled button while an image exists,
    // and no button, no enabled state and no available firmware once missingFirmwareText is set.
    const std::string missing = "Put an image at /usr/share/veilvox/stick-firmware.bin.";
    for (const auto& setup : {FirmwareState::of(S::checking), FirmwareState::of(S::available),
                              FirmwareState::failed("x")})
        for (const auto mode : {StickFlasher::Mode::install, StickFlasher::Mode::update}) {
            StickViewState s;
            s.pluggedIn = true;
            s.firmwareSetup = setup;
            s.firmwareOperation = mode;
            ASSERT_TRUE(pane::showsFirmware(s));
            const auto withImage = pane::firmwareSection(s);
            EXPECT_FALSE(withImage.button.empty());
            EXPECT_TRUE(withImage.buttonEnabled);

            s.missingFirmwareText = missing;
            const auto f = pane::firmwareSection(s);
            EXPECT_EQ(f.body, missing);
            EXPECT_EQ(f.button, "") << "nothing to install, so nothing is offered";
            EXPECT_FALSE(f.buttonEnabled);
            EXPECT_FALSE(f.availableFirmware);
        }
}

// Linking over USB needs the stick plugged in and no firmware check running. Bluetooth linking is
// off while plugged in, in a call or while installing. Forget stays available in a call but not
// while firmware is being written or the stick restarts. Learn more shows only until the stick has
// been seen.
TEST(StickPane, LinkButtonsFollowThePlugTheCallAndTheFirmware) {
    StickViewState fresh;
    EXPECT_EQ(pane::pairingLabel(fresh), "Not paired");
    EXPECT_FALSE(pane::linkOverUSBEnabled(fresh));
    EXPECT_TRUE(pane::linkOverBluetoothEnabled(fresh));
    EXPECT_TRUE(pane::showsLearnMore(fresh));
    fresh.seen = true;
    EXPECT_FALSE(pane::showsLearnMore(fresh));

    StickViewState plugged;
    plugged.pluggedIn = true;
    plugged.needsPairing = true;
    plugged.connection = AccessoryConnection::usb;
    EXPECT_EQ(pane::pairingLabel(plugged), "Stick connected over USB");
    EXPECT_TRUE(pane::linkOverUSBEnabled(plugged));
    EXPECT_FALSE(pane::linkOverBluetoothEnabled(plugged));
    plugged.firmwareSetup = FirmwareState::of(S::checking);
    EXPECT_FALSE(pane::linkOverUSBEnabled(plugged));

    StickViewState calling;
    calling.inCall = true;
    EXPECT_FALSE(pane::linkOverBluetoothEnabled(calling));
    StickViewState writing;
    writing.firmwareSetup = FirmwareState::installing(0.1);
    EXPECT_FALSE(pane::linkOverBluetoothEnabled(writing));
    EXPECT_FALSE(pane::forgetEnabled(writing));
    writing.firmwareSetup = FirmwareState::of(S::restarting);
    EXPECT_FALSE(pane::forgetEnabled(writing));
    EXPECT_TRUE(pane::forgetEnabled(calling));
}

// An empty choice maps to no stored name, while any other name is kept as given, even one no
// longer among the outputs.
TEST(StickPane, OutputChoiceStandsForTheStoredName) {
    StickViewState s;
    EXPECT_EQ(pane::outputChoice(s), "");
    EXPECT_EQ(pane::outputNameFor(""), std::nullopt);
    EXPECT_EQ(pane::outputNameFor("Gone Headset"), "Gone Headset");
    s.outputName = "Gone Headset";
    EXPECT_EQ(pane::outputChoice(s), "Gone Headset");
    EXPECT_EQ(pane::settingsFooter(), "Your phone hears what the “Veilvox” microphone carries: "
                                      "protected while the lock is on.");
}

// Desk Mic and the virtual Veilvox Feed are left out, while USB Headset stays, so a device that
// also records still counts as an output.
TEST(StickPane, OutputsLeaveOutInputsAndVirtualDevices) {
    platform::SimulatedAudioSystem audio;
    audio.addDevice(testing::deviceInfo("mic", "Desk Mic", 1, 0));
    audio.addDevice(testing::deviceInfo("speakers", "Speakers", 0, 2));
    audio.addDevice(testing::deviceInfo("Veilvox_Feed", "Veilvox Feed", 0, 2,
                                        platform::Transport::virtualDevice));
    audio.addDevice(testing::deviceInfo("headset", "USB Headset", 1, 2));
    // With the manager getter returning nullptr, state() still answers: a stick never seen, the
    // phase from the phase getter, and actions that return without effect.
    ManagerStickPort port([] { return nullptr; }, [] { return LockModel::Phase::protecting; },
                          audio);
    EXPECT_EQ(port.outputDeviceNames(), (std::vector<std::string>{"Speakers", "USB Headset"}));
    // Before the stick manager exists: a stick never seen, actions that do nothing.
    const auto s = port.state();
    EXPECT_FALSE(s.seen);
    EXPECT_EQ(s.phase, LockModel::Phase::protecting);
    port.pairOverUSB();
    port.declineUpdate();
}

TEST(StickLinkSheet, LayoutFollowsTheLinkingState) {
    // Each row adds 52 up to three rows, 156 in all, and from four rows on the height stops at
    // 170.
    EXPECT_EQ(sheet::listHeight(1), 52);
    EXPECT_EQ(sheet::listHeight(3), 156);
    EXPECT_EQ(sheet::listHeight(4), 170);
    EXPECT_EQ(sheet::listHeight(9), 170);

    StickViewState s;
    EXPECT_EQ(sheet::title(s), "Link a stick over Bluetooth");
    EXPECT_TRUE(sheet::showsCandidates(s));
    EXPECT_FALSE(sheet::showsTryAgain(s));
    EXPECT_EQ(sheet::closeTitle(s), "Cancel");

    // While waiting the candidates are hidden, and the code shows only once a pairing code has
    // been set.
    s.pairing.state = P::waiting;
    EXPECT_FALSE(sheet::showsCandidates(s));
    EXPECT_FALSE(sheet::showsCode(s));
    s.bluetoothPairingCode = "042917";
    EXPECT_TRUE(sheet::showsCode(s));
    EXPECT_EQ(sheet::closeTitle(s), "Cancel");

    // A failure hides both the list and the code and offers Try Again. Done changes the title and
    // turns the close button into "Done".
    s.pairing = AccessoryPairing::failed("Linking timed out. Keep the stick awake and try again.");
    EXPECT_FALSE(sheet::showsCandidates(s));
    EXPECT_FALSE(sheet::showsCode(s));
    EXPECT_TRUE(sheet::showsTryAgain(s));

    s.pairing.state = P::done;
    EXPECT_EQ(sheet::title(s), "Stick linked");
    EXPECT_EQ(sheet::closeTitle(s), "Done");
    EXPECT_FALSE(sheet::showsTryAgain(s));
}

} // namespace
} // namespace vvx::accessory
