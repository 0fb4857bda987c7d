#pragma once
// The Stick settings pane's content as a function of the stick's state: the firmware section,
// the status rows, the settings of a paired stick, the pairing section and what each button
// may do, with the pane's texts.

#include "app/accessory/StickViewState.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vvx::accessory::StickPane {

// Firmware section: shown when firmware needs setting up or updating.
bool showsFirmware(const StickViewState& s);
struct FirmwareSection {
    std::string header;
    std::string body;
    std::optional<std::int64_t> availableFirmware; // the "Available firmware" row
    // Empty when there is nothing to offer: this build carries no image, and the body says so.
    std::string button;
    bool buttonEnabled = false;
};
FirmwareSection firmwareSection(const StickViewState& s);
enum class FirmwareAction { offerUpdate, attention };
FirmwareAction firmwareAction(const StickViewState& s);

// Status section.
enum class Dot { green, orange, secondary };
std::string connectionSummary(const StickViewState& s);
Dot connectionDot(const StickViewState& s);
// "Battery", "Phone" and "Call audio" while linked, then "Firmware" once it is known.
std::vector<std::pair<std::string, std::string>> statusRows(const StickViewState& s);

// Settings of a paired stick: the picker's value is "" for the system output.
std::string outputChoice(const StickViewState& s);
std::optional<std::string> outputNameFor(const std::string& choice);
std::string settingsFooter();
bool phoneActionsEnabled(const StickViewState& s);

// Pairing section.
bool forgetEnabled(const StickViewState& s);
std::string pairingLabel(const StickViewState& s);
bool linkOverUSBEnabled(const StickViewState& s);
bool linkOverBluetoothEnabled(const StickViewState& s);
// The "Learn more" link under the pairing section until a stick has been seen.
bool showsLearnMore(const StickViewState& s);

inline constexpr const char* kConnection = "Connection";
inline constexpr const char* kPortRefused = "Can\u2019t open the stick";
inline constexpr const char* kCopyCommand = "Copy Command";
inline constexpr const char* kCommandCopied = "Copied";
inline constexpr const char* kBattery = "Battery";
inline constexpr const char* kPhone = "Phone";
inline constexpr const char* kCallAudio = "Call audio";
inline constexpr const char* kFirmware = "Firmware";
inline constexpr const char* kAvailableFirmware = "Available firmware";
inline constexpr const char* kOutputPicker = "Call audio plays on";
inline constexpr const char* kSystemOutput = "System output";
inline constexpr const char* kBrightness = "Screen brightness";
inline constexpr const char* kShowOnConnect = "Show when the stick connects";
inline constexpr const char* kReconnect = "Reconnect";
inline constexpr const char* kPairNewPhone = "Pair a New Phone";
inline constexpr const char* kPhoneFooter =
    "On the stick: the front button turns protection on and off (hold it to move a call\u2019s "
    "audio between the phone and the stick). The side button answers and hangs up; hold it to "
    "pair a phone.";
inline constexpr const char* kPairedLabel = "Paired with this computer";
inline constexpr const char* kForget = "Forget This Stick\u2026";
inline constexpr const char* kLinkOverUSB = "Link over USB";
inline constexpr const char* kLinkOverBluetooth = "Link over Bluetooth\u2026";
inline constexpr const char* kPairingFooter =
    "Link over USB, or unplug the USB cable and find your stick over Bluetooth. Bluetooth "
    "linking needs firmware 4 or later and confirmation on the stick.";
inline constexpr const char* kLearnMore = "Don\u2019t have a stick? Learn more\u2026";
inline constexpr const char* kForgetQuestion = "Forget this stick?";
inline constexpr const char* kForgetDetail =
    "It stops working with this computer until you pair it again over USB.";
inline constexpr const char* kForgetButton = "Forget";

} // namespace vvx::accessory::StickPane
