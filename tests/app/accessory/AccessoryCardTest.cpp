// The stick card as a function of the stick's state: its texts, chips, buttons, the inputs of
// the stick's screen and when the window may go.
#include "app/accessory/AccessoryCard.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vvx::accessory {
namespace {

using FirmwareState = AccessoryFirmwareSetup;
using S = AccessoryFirmwareSetup::State;
using P = AccessoryPairing::State;
using Mode = StickFlasher::Mode;
namespace card = AccessoryCard;

// Defaults give no firmware activity, no pairing activity and install mode. Each test changes only
// the fields it needs.
StickViewState state(FirmwareState setup = {}, AccessoryPairing pairing = {},
                     Mode mode = Mode::install) {
    StickViewState s;
    s.firmwareSetup = std::move(setup);
    s.pairing = std::move(pairing);
    s.firmwareOperation = mode;
    return s;
}

// A stick already recorded as paired, linked through the given connection.
StickViewState connected(AccessoryConnection link) {
    StickViewState s;
    s.connection = link;
    s.paired = true;
    return s;
}

// Each firmware state has its own headline and detail, and several also depend on install or
// update mode. A failed state repeats its failure text as the detail.
TEST(AccessoryCardTexts, HeadlineAndDetailForEachFirmwareState) {
    struct Case {
        FirmwareState setup;
        Mode mode;
        const char* headline;
        const char* detail;
    };
    const Case cases[] = {
        {FirmwareState::installing(0.3), Mode::update, "Updating firmware…",
         "Keep your stick plugged in while its firmware is installed and verified."},
        {FirmwareState::installing(0.3), Mode::install, "Installing firmware…",
         "Keep your stick plugged in while its firmware is installed and verified."},
        {FirmwareState::failed("Reconnect the stick’s USB cable to finish setup."), Mode::install,
         "Couldn’t finish setup", "Reconnect the stick’s USB cable to finish setup."},
        {FirmwareState::failed("Reconnect the stick’s USB cable to finish setup."), Mode::update,
         "Couldn’t finish update", "Reconnect the stick’s USB cable to finish setup."},
        {FirmwareState::of(S::checking), Mode::install, "Checking your stick…",
         "Looking for Veilvox firmware over USB."},
        {FirmwareState::of(S::available), Mode::update, "Resume firmware update",
         "Finish the interrupted firmware update over USB. Your saved settings and pairings "
         "will be kept."},
        {FirmwareState::of(S::available), Mode::install, "Set up your M5Stick",
         "Veilvox firmware wasn’t detected. Install it on your M5StickC Plus to use it with "
         "this computer? This replaces its current firmware and saved settings. For the "
         "original Plus only."},
        {FirmwareState::of(S::restarting), Mode::update, "Restarting your stick…",
         "Firmware written. Waiting for your stick to reconnect with the updated version."},
        {FirmwareState::of(S::restarting), Mode::install, "Restarting your stick…",
         "Firmware installed. Waiting for your stick to restart, then you can pair it with "
         "this computer."},
    };
    // Adding a pairing failure and a pairing need to every case checks that firmware states take
    // priority over both.
    for (const auto& c : cases) {
        // A failed pairing and a pairing need are outranked by every firmware state.
        auto s =
            state(c.setup, AccessoryPairing::failed("Pairing was declined on the stick."), c.mode);
        s.needsPairing = true;
        EXPECT_EQ(card::headline(s), c.headline);
        EXPECT_EQ(card::detail(s), c.detail);
    }
}

// The detail names the current and bundled versions. During a call, the timing sentence is
// replaced by a request to end the call. A missing bundled version is shown as 0.
TEST(AccessoryCardTexts, UpdateSentenceNamesBothVersionsAndTheCall) {
    auto s = state(FirmwareState::of(S::updateAvailable));
    s.firmware = 3;
    s.bundledFirmwareVersion = 4;
    EXPECT_EQ(card::headline(s), "A new version for your stick");
    EXPECT_EQ(card::detail(s), "Update from version 3 to 4. Your settings and computer and phone "
                               "pairings will be kept. Keep the USB cable connected. It takes "
                               "about 1–2 minutes.");
    s.inCall = true;
    s.bundledFirmwareVersion.reset();
    EXPECT_EQ(card::detail(s), "Update from version 3 to 0. Your settings and computer and phone "
                               "pairings will be kept. End the call before updating.");
}

// When firmware is idle, the pairing state decides first, then needsPairing, then the kind of
// connection.
TEST(AccessoryCardTexts, IdleTextsFollowPairingThenNeedThenLink) {
    struct Case {
        AccessoryPairing pairing;
        bool needsPairing;
        AccessoryConnection link;
        const char* headline;
        const char* detail;
    };
    const auto none = AccessoryConnection::none;
    const Case cases[] = {
        {{P::done, {}},
         true,
         none,
         "Paired",
         "It works over USB or Bluetooth now. Pair it with your phone like any headset."},
        {{P::waiting, {}},
         true,
         none,
         "Press the front button",
         "Press the big button under the stick’s screen to pair it with this computer."},
        {AccessoryPairing::failed("Pairing was declined on the stick."), true, none,
         "Couldn’t pair", "Pairing was declined on the stick."},
        {{},
         true,
         none,
         "New stick connected",
         "Pair it with this computer to use it as your phone’s headset, with your protected "
         "voice as its microphone."},
        {{},
         false,
         AccessoryConnection::usb,
         "Stick connected",
         "Over USB. Its front button turns protection on and off."},
        {{},
         false,
         AccessoryConnection::bluetooth,
         "Stick connected",
         "Over Bluetooth. Its front button turns protection on and off."},
        {{}, false, none, "Stick disconnected", "Plug it in, or bring it near this computer."},
    };
    for (const auto& c : cases) {
        auto s = state({}, c.pairing);
        s.needsPairing = c.needsPairing;
        s.connection = c.link;
        EXPECT_EQ(card::headline(s), c.headline);
        EXPECT_EQ(card::detail(s), c.detail);
    }
}

// Chips come in a fixed order: connection, battery, phone, protection. The last field is true only
// for the protecting phase.
TEST(AccessoryCard, ChipsDescribeALinkedIdleStick) {
    auto s = connected(AccessoryConnection::usb);
    s.status.batteryPercent = 57;
    s.status.flags = AccessoryStatus::kChargingFlag;
    s.status.phone = AccessoryStatus::Phone::connected;
    s.phase = LockModel::Phase::protecting;
    const auto chips = card::chips(s);
    ASSERT_TRUE(chips);
    // 57% while charging is expected to use the bolt symbol "battery.100percent.bolt".
    EXPECT_EQ((*chips)[0], (card::Chip{"cable.connector", "USB", false}));
    EXPECT_EQ((*chips)[1], (card::Chip{"battery.100percent.bolt", "57%", false}));
    EXPECT_EQ((*chips)[2], (card::Chip{"iphone", "Phone", false}));
    EXPECT_EQ((*chips)[3], (card::Chip{"lock.fill", "Protected", true}));

    s = connected(AccessoryConnection::bluetooth);
    s.status.phone = AccessoryStatus::Phone::connecting;
    s.status.phoneName = "Pixel";
    s.phase = LockModel::Phase::starting;
    const auto other = card::chips(s);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)[0], (card::Chip{"dot.radiowaves.left.and.right", "Bluetooth", false}));
    EXPECT_EQ((*other)[1].symbol, std::string("battery.75percent"));
    // A phone that is still connecting counts as no phone. Once connected, its name replaces
    // "Phone" when a name is known.
    EXPECT_EQ((*other)[2], (card::Chip{"iphone.slash", "No phone", false}));
    EXPECT_EQ((*other)[3], (card::Chip{"lock.open", "Off", false}));
    s.status.phone = AccessoryStatus::Phone::connected;
    EXPECT_EQ((*card::chips(s))[2].text, "Pixel");

    // Hidden without a link, while pairing, when a pairing is needed or firmware is busy.
    auto hidden = connected(AccessoryConnection::none);
    EXPECT_FALSE(card::chips(hidden));
    hidden = connected(AccessoryConnection::usb);
    hidden.pairing.state = P::waiting;
    EXPECT_FALSE(card::chips(hidden));
    hidden = connected(AccessoryConnection::usb);
    hidden.needsPairing = true;
    EXPECT_FALSE(card::chips(hidden));
    hidden = connected(AccessoryConnection::usb);
    hidden.firmwareSetup = FirmwareState::of(S::checking);
    EXPECT_FALSE(card::chips(hidden));
}

// Fractions are cut down to whole percents, not rounded: 0.457 gives 45% and 0.999 gives 99%. Any
// state other than installing gives no text.
TEST(AccessoryCard, ProgressShowsWholePercentsOnlyWhileInstalling) {
    EXPECT_EQ(card::progressText(state(FirmwareState::installing(0.457))), "45%");
    EXPECT_EQ(card::progressText(state(FirmwareState::installing(0.999))), "99%");
    EXPECT_EQ(card::progressText(state(FirmwareState::installing(0))), "0%");
    EXPECT_EQ(card::progressText(state(FirmwareState::installing(1))), "100%");
    EXPECT_FALSE(card::progressText(state(FirmwareState::of(S::restarting))));
}

// The table is checked in order, and the case index names any row that fails. The third field of
// Try Again follows canInstallFirmware: it is false for a plain failure and true once installing
// is possible again.
TEST(AccessoryCard, ButtonRowOffersTheActionsThatFit) {
    using A = card::Action;
    using B = card::Button;
    struct Case {
        StickViewState s;
        std::vector<B> row;
    };
    // Each state below sets just one flag on an idle stick, to isolate the row that flag selects.
    auto needs = state();
    needs.needsPairing = true;
    auto installable = state(FirmwareState::failed("x"));
    installable.canInstallFirmware = true;
    auto noImage = state(FirmwareState::of(S::available));
    noImage.missingFirmwareText = "No image.";
    auto noImageFailed = state(FirmwareState::failed("x"));
    noImageFailed.missingFirmwareText = "No image.";
    auto refused = state();
    refused.portRefusal = PortRefusal{"/dev/ttyUSB0", EACCES};
    // Installing and restarting offer no buttons at all, so the user can't interrupt the write.
    const Case cases[] = {
        {state(FirmwareState::installing(0.2)), {}},
        {state(FirmwareState::of(S::restarting)), {}},
        {state(FirmwareState::failed("x")),
         {{"Close", false, true, A::close}, {"Try Again", true, false, A::installFirmware}}},
        {installable,
         {{"Close", false, true, A::close}, {"Try Again", true, true, A::installFirmware}}},
        {state(FirmwareState::of(S::updateAvailable)),
         {{"Not Now", false, true, A::declineUpdate},
          {"Update Firmware", true, false, A::installFirmware}}},
        {state(FirmwareState::of(S::available), {}, Mode::update),
         {{"Not Now", false, true, A::close}, {"Resume Update", true, false, A::installFirmware}}},
        {state(FirmwareState::of(S::available)),
         {{"Not Now", false, true, A::close},
          {"Install Firmware", true, false, A::installFirmware}}},
        {noImage, {{"Close", true, true, A::close}}},
        {noImageFailed, {{"Close", true, true, A::close}}},
        {refused, {{"Close", false, true, A::close}, {"Copy Command", true, true, A::copyCommand}}},
        {state(FirmwareState::of(S::checking)), {{"Not Now", false, true, A::close}}},
        {state({}, {P::done, {}}), {{"Done", true, true, A::close}}},
        {state({}, {P::waiting, {}}), {{"Cancel", false, true, A::cancelPairingAndClose}}},
        {state({}, AccessoryPairing::failed("x")),
         {{"Not Now", false, true, A::cancelPairingAndClose},
          {"Try Again", true, true, A::pairOverUSB}}},
        {needs, {{"Not Now", false, true, A::close}, {"Pair", true, true, A::pairOverUSB}}},
        {state(), {{"Settings…", false, true, A::settings}, {"Done", true, true, A::close}}},
    };
    // The index is added to the message because the cases carry no names.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(card::buttons(cases[i].s), cases[i].row) << "case " << i;
}

// The screen inputs show a link (mac, paired) only for a paired stick that doesn't need pairing.
// Firmware work switches the screen to the update picture.
TEST(AccessoryCard, ScreenInputsShowTheStickAsLinkedOnlyWhenItIs) {
    auto s = connected(AccessoryConnection::bluetooth);
    s.status.batteryPercent = 42;
    s.status.sco = 2;
    s.status.callSetup = 1;
    s.status.phone = AccessoryStatus::Phone::connecting;
    s.level = 0.5f;
    s.buttonPresses = 7;
    s.lastPressLocks = true;
    s.phase = LockModel::Phase::protecting;
    auto in = card::screenInputs(s);
    EXPECT_EQ(in.battery, 42);
    // Bluetooth is expected to give mac 2, and a connecting phone is expected to give phone 1.
    EXPECT_EQ(in.mac, 2);
    EXPECT_TRUE(in.paired);
    EXPECT_EQ(in.phone, 1);
    EXPECT_TRUE(in.audio);
    EXPECT_TRUE(in.protectedOn);
    EXPECT_EQ(in.callSetup, 1);
    EXPECT_EQ(in.presses, 7);
    EXPECT_TRUE(in.pressLocks);
    EXPECT_FALSE(in.charging);
    EXPECT_FALSE(in.upgrading);

    // Plugged in counts as charging; a stick needing pairing shows no link.
    s.connection = AccessoryConnection::usb;
    s.pluggedIn = true;
    s.needsPairing = true;
    in = card::screenInputs(s);
    EXPECT_TRUE(in.charging);
    EXPECT_EQ(in.mac, 0);
    EXPECT_FALSE(in.paired);

    // Writing firmware: the update picture, no link, full battery once the link is gone.
    s = connected(AccessoryConnection::none);
    s.firmwareSetup = FirmwareState::of(S::restarting);
    s.pairing.state = P::waiting;
    s.phase = LockModel::Phase::starting;
    in = card::screenInputs(s);
    EXPECT_TRUE(in.upgrading);
    EXPECT_EQ(in.battery, 100);
    EXPECT_EQ(in.mac, 0);
    EXPECT_FALSE(in.paired);
    EXPECT_TRUE(in.pairingPrompt);
    EXPECT_FALSE(in.protectedOn);
    // A pairing just done shows the face before the manager records the stick as paired.
    s = state({}, {P::done, {}});
    EXPECT_TRUE(card::screenInputs(s).paired);
}

// A refused port takes its texts from portAdvice for that port and error. A missing firmware image
// adds its text to the sentence saying no firmware was detected.
TEST(AccessoryCardTexts, ARefusedPortAndAMissingImageSayWhatToDo) {
    auto refused = state();
    refused.portRefusal = PortRefusal{"/dev/ttyUSB0", EACCES};
    EXPECT_EQ(card::headline(refused), portAdvice(*refused.portRefusal).headline);
    EXPECT_EQ(card::detail(refused), portAdvice(*refused.portRefusal).body);
    // Once the stick is linked another way, the refused port is no news.
    refused.connection = AccessoryConnection::bluetooth;
    // A Bluetooth link outranks the refused USB port, so the card shows the normal connected
    // texts.
    EXPECT_EQ(card::headline(refused), "Stick connected");

    auto noImage = state(FirmwareState::of(S::available));
    noImage.missingFirmwareText = "Put an image at /usr/share/veilvox/stick-firmware.bin.";
    EXPECT_EQ(card::detail(noImage), "Veilvox firmware wasn’t detected on your stick. Put an "
                                     "image at /usr/share/veilvox/stick-firmware.bin.");
}

// Auto-close may hide only a card that asks nothing of the user. Manual close is blocked only
// while firmware is being written or the stick is restarting.
TEST(AccessoryCard, WindowRulesKeepItWhileTheStickNeedsTheUser) {
    EXPECT_TRUE(card::autoCloseMayHide(state()));
    auto refused = state();
    refused.portRefusal = PortRefusal{"/dev/ttyUSB0", EBUSY};
    EXPECT_FALSE(card::autoCloseMayHide(refused)) << "the advice stays until the user closes it";
    auto needs = state();
    needs.needsPairing = true;
    EXPECT_FALSE(card::autoCloseMayHide(needs));
    EXPECT_FALSE(card::autoCloseMayHide(state({}, {P::waiting, {}})));
    EXPECT_FALSE(card::autoCloseMayHide(state(FirmwareState::of(S::checking))));

    EXPECT_FALSE(card::mayClose(state(FirmwareState::installing(0.5))));
    EXPECT_FALSE(card::mayClose(state(FirmwareState::of(S::restarting))));
    EXPECT_TRUE(card::mayClose(state(FirmwareState::failed("x"))));

    // Fading out during a waiting pairing must not cancel it, but a failed pairing is cancelled.
    EXPECT_FALSE(card::fadeOutCancelsPairing(state({}, {P::waiting, {}})));
    EXPECT_TRUE(card::fadeOutCancelsPairing(state({}, AccessoryPairing::failed("x"))));
}

} // namespace
} // namespace vvx::accessory
