// The stick card's chips, buttons, screen inputs and window rules.
#include "app/accessory/AccessoryCard.h"

namespace vvx::accessory::AccessoryCard {
namespace {

using Setup = AccessoryFirmwareSetup::State;
using Pair = AccessoryPairing::State;

// True only in the lock model's protecting phase. The chips, the lock chip's tint and the screen's
// protectedOn all read it, so they always agree.
bool protecting(const StickViewState& s) {
    return s.phase == LockModel::Phase::protecting;
}

} // namespace

// Returns nothing when there is no connection, when pairing is not idle, when the stick needs
// pairing, or when firmware setup is not idle. Otherwise it builds four chips: transport, battery,
// phone and lock. Only the lock chip can be tinted, and only while protecting.
std::optional<std::array<Chip, 4>> chips(const StickViewState& s) {
    if (s.connection == AccessoryConnection::none || !s.pairingIs(Pair::idle) || s.needsPairing ||
        !s.is(Setup::idle))
        return std::nullopt;
    // The transport chip has two cases: a USB connection shows "USB", and any other connection
    // reaching this point shows "Bluetooth".
    const bool usb = s.connection == AccessoryConnection::usb;
    const bool phone = s.status.phone == AccessoryStatus::Phone::connected;
    return std::array<Chip, 4>{
        Chip{usb ? "cable.connector" : "dot.radiowaves.left.and.right", usb ? "USB" : "Bluetooth",
             false},
        Chip{s.status.charging() ? "battery.100percent.bolt" : "battery.75percent",
             std::to_string(s.status.batteryPercent) + "%", false},
        Chip{phone ? "iphone" : "iphone.slash",
             !phone                       ? "No phone"
             : s.status.phoneName.empty() ? "Phone"
                                          : s.status.phoneName,
             false},
        Chip{protecting(s) ? "lock.fill" : "lock.open", protecting(s) ? "Protected" : "Off",
             protecting(s)},
    };
}

std::optional<std::string> progressText(const StickViewState& s) {
    if (!s.is(Setup::installing)) return std::nullopt;
    // The cast truncates rather than rounds. A progress of 0.457 becomes 45.7, then 45, then
    // "45%".
    return std::to_string(static_cast<int>(s.firmwareSetup.progress * 100)) + "%";
}

// The checks run in a fixed order: firmware setup first, then pairing, then port advice, then
// needsPairing, then the default row. Install buttons are enabled only when canInstallFirmware
// allows. Every other button is always enabled.
std::vector<Button> buttons(const StickViewState& s) {
    const bool can = s.canInstallFirmware;
    switch (s.firmwareSetup.state) {
    case Setup::installing:
    case Setup::restarting:
        return {};
    case Setup::failed:
        // When firmware is missing, the only thing left to do is close, so a lone prominent Close
        // replaces Try Again.
        if (!s.missingFirmwareText.empty()) return {{"Close", true, true, Action::close}};
        return {{"Close", false, true, Action::close},
                {"Try Again", true, can, Action::installFirmware}};
    // Here "Not Now" declines the offered update. In the available and checking states the same
    // title only closes the window.
    case Setup::updateAvailable:
        return {{"Not Now", false, true, Action::declineUpdate},
                {"Update Firmware", true, can, Action::installFirmware}};
    case Setup::available:
        // Nothing to install: the card says why and how to add firmware, and offers no install.
        if (!s.missingFirmwareText.empty()) return {{"Close", true, true, Action::close}};
        return {{"Not Now", false, true, Action::close},
                {s.firmwareOperation == StickFlasher::Mode::update ? "Resume Update"
                                                                   : "Install Firmware",
                 true, can, Action::installFirmware}};
    case Setup::checking:
        return {{"Not Now", false, true, Action::close}};
    case Setup::idle:
        break;
    }
    // Reached only once firmware setup is idle. The pairing state then decides the row, unless it
    // is idle too.
    switch (s.pairing.state) {
    case Pair::done:
        return {{"Done", true, true, Action::close}};
    case Pair::waiting:
        return {{"Cancel", false, true, Action::cancelPairingAndClose}};
    case Pair::failed:
        return {{"Not Now", false, true, Action::cancelPairingAndClose},
                {"Try Again", true, true, Action::pairOverUSB}};
    case Pair::idle:
        break;
    }
    // Port advice outranks needsPairing. A stick whose port refused access gets its command to
    // copy before any offer to pair.
    if (s.portAdvice())
        return {{"Close", false, true, Action::close},
                {"Copy Command", true, true, Action::copyCommand}};
    if (s.needsPairing)
        return {{"Not Now", false, true, Action::close}, {"Pair", true, true, Action::pairOverUSB}};
    return {{"Settings\u2026", false, true, Action::settings}, {"Done", true, true, Action::close}};
}

StickScreen::Inputs screenInputs(const StickViewState& s) {
    // Linked needs a pairing, no new pairing asked for, and no firmware being written or the stick
    // restarting.
    const bool linked = s.paired && !s.needsPairing && !s.installingOrRestarting();
    StickScreen::Inputs in;
    // With no connection the status battery is not used and the screen shows 100.
    in.battery = s.connection != AccessoryConnection::none ? s.status.batteryPercent : 100;
    // Being plugged in counts as charging even when the reported status does not say so.
    in.charging = s.status.charging() || s.pluggedIn;
    in.phone = static_cast<std::uint8_t>(s.status.phone);
    // Screen link code: 0 when not linked or with no connection, 1 for USB, 2 for Bluetooth.
    in.mac = !linked                                          ? 0
             : s.connection == AccessoryConnection::usb       ? 1
             : s.connection == AccessoryConnection::bluetooth ? 2
                                                              : 0;
    // A pairing that has just finished already shows as paired, before the stick reports it is
    // linked.
    in.paired = linked || s.pairingIs(Pair::done);
    in.pairingPrompt = s.pairingIs(Pair::waiting);
    in.upgrading = s.installingOrRestarting();
    in.audio = s.status.sco != 0;
    in.protectedOn = protecting(s);
    in.callSetup = s.status.callSetup;
    in.level = s.level;
    in.presses = s.buttonPresses;
    in.pressLocks = s.lastPressLocks;
    return in;
}

bool autoCloseMayHide(const StickViewState& s) {
    // Matches the conditions under which chips are shown, except that a connection is not
    // required. It also holds the window while port advice is pending.
    return !s.needsPairing && s.pairingIs(Pair::idle) && s.is(Setup::idle) && !s.portAdvice();
}

bool mayClose(const StickViewState& s) {
    return !s.installingOrRestarting();
}

bool fadeOutCancelsPairing(const StickViewState& s) {
    // Idle, done and failed pairings all end on fade-out. Only a waiting pairing survives it.
    return !s.pairingIs(Pair::waiting);
}

} // namespace vvx::accessory::AccessoryCard
