/*
 * Pure functions that read a StickViewState and return what the Stick pane shows and enables; none
 * keeps state. In connectionSummary and the firmware section a setup state other than idle takes
 * precedence, and the connection, pairing and plugged-in flags decide the rest.
 */
#include "app/accessory/StickPane.h"

namespace vvx::accessory::StickPane {
namespace {

using Setup = AccessoryFirmwareSetup::State;

bool aboutAnUpdate(const StickViewState& s) {
    // An outdated firmware or a running update both make the section about updating rather than
    // first setup.
    return s.firmwareIsOutdated || s.firmwareOperation == StickFlasher::Mode::update;
}

} // namespace

bool showsFirmware(const StickViewState& s) {
    return !s.is(Setup::idle) || s.firmwareIsOutdated;
}

FirmwareSection firmwareSection(const StickViewState& s) {
    FirmwareSection section;
    if (aboutAnUpdate(s)) {
        section.header = "Firmware update";
        section.body = "Update your stick while keeping its settings and computer and phone "
                       "pairings. Connect it over USB to update.";
        section.availableFirmware = s.bundledFirmwareVersion;
    } else {
        section.header = "Stick setup";
        section.body = "Install Veilvox firmware on an original M5StickC Plus. Installation "
                       "replaces its current firmware and saved settings.";
    }
    // Without an image neither the stick window nor an update can install anything: the
    // section says so instead of offering them.
    if (!s.missingFirmwareText.empty()) {
        // Returning here skips the button, leaving it empty and disabled.
        section.body = s.missingFirmwareText;
        return section;
    }
    section.button = s.firmwareIsOutdated ? "Update Firmware\u2026" : "Open Stick Setup\u2026";
    // Disabled only while setup is idle and no stick is plugged in; any other setup state keeps it
    // usable.
    section.buttonEnabled = !(s.is(Setup::idle) && !s.pluggedIn);
    return section;
}

FirmwareAction firmwareAction(const StickViewState& s) {
    // Any setup state other than idle asks for attention instead of offering an update.
    return s.is(Setup::idle) ? FirmwareAction::offerUpdate : FirmwareAction::attention;
}

std::string connectionSummary(const StickViewState& s) {
    // A non-idle setup state names itself; only when idle does the summary fall through to the
    // connection.
    switch (s.firmwareSetup.state) {
    case Setup::installing:
        return "Installing firmware\u2026";
    case Setup::failed:
        return "Setup needs attention";
    case Setup::available:
        return s.missingFirmwareText.empty() ? "Ready to install firmware"
                                             : "No firmware to install";
    case Setup::updateAvailable:
        return "Firmware update available";
    case Setup::restarting:
        return "Restarting\u2026";
    case Setup::checking:
        return "Checking firmware\u2026";
    case Setup::idle:
        break;
    }
    if (s.connection == AccessoryConnection::usb) return "USB";
    if (s.connection == AccessoryConnection::bluetooth) return "Bluetooth";
    // With no connection, port advice comes before the pairing need.
    if (s.portAdvice()) return kPortRefused;
    return s.needsPairing ? "Connected, not paired" : "Not connected";
}

Dot connectionDot(const StickViewState& s) {
    if (s.connection != AccessoryConnection::none) return Dot::green;
    // Any connection is green; otherwise a pairing need or port advice is orange.
    return s.needsPairing || s.portAdvice() ? Dot::orange : Dot::secondary;
}

std::vector<std::pair<std::string, std::string>> statusRows(const StickViewState& s) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (s.connection != AccessoryConnection::none) {
        rows.emplace_back(kBattery, s.batteryText);
        switch (s.status.phone) {
        case AccessoryStatus::Phone::connected:
            rows.emplace_back(kPhone,
                              s.status.phoneName.empty() ? "Connected" : s.status.phoneName);
            break;
        case AccessoryStatus::Phone::connecting:
            rows.emplace_back(kPhone, "Connecting\u2026");
            break;
        case AccessoryStatus::Phone::none:
            rows.emplace_back(kPhone, "Not connected");
            break;
        }
        // sco 2 is shown as wideband and any other non-zero value as narrowband; 0 adds no row.
        if (s.status.sco != 0)
            rows.emplace_back(kCallAudio,
                              s.status.sco == 2 ? "Wideband (16 kHz)" : "Narrowband (8 kHz)");
    }
    // A firmware of 0 counts as unknown and adds no row, linked or not.
    if (s.firmware != 0) rows.emplace_back(kFirmware, std::to_string(s.firmware));
    return rows;
}

std::string outputChoice(const StickViewState& s) {
    return s.outputName.value_or("");
}

std::optional<std::string> outputNameFor(const std::string& choice) {
    // outputChoice and outputNameFor map none and "" to each other, so the picker's empty value
    // stands for the system output both ways.
    if (choice.empty()) return std::nullopt;
    return choice;
}

std::string settingsFooter() {
    return "Your phone hears what the \u201cVeilvox\u201d microphone carries: "
           "protected while the lock is on.";
}

bool phoneActionsEnabled(const StickViewState& s) {
    return s.connection != AccessoryConnection::none;
}

bool forgetEnabled(const StickViewState& s) {
    return !s.installingOrRestarting();
}

std::string pairingLabel(const StickViewState& s) {
    return s.pluggedIn ? "Stick connected over USB" : "Not paired";
}

bool linkOverUSBEnabled(const StickViewState& s) {
    return s.needsPairing && s.is(Setup::idle);
}

bool linkOverBluetoothEnabled(const StickViewState& s) {
    // Bluetooth linking also needs the USB cable out and no call in progress.
    return !s.installingOrRestarting() && !s.inCall && !s.pluggedIn;
}

bool showsLearnMore(const StickViewState& s) {
    return !s.seen;
}

} // namespace vvx::accessory::StickPane
