#pragma once
// The stick card's content as a function of the stick's state: the headline and the detail
// under it, the four status chips, the installation's percentage, the row of buttons with the
// action each one takes, the inputs of the stick's screen, and when the window may go away.

#include "app/accessory/StickViewState.h"
#include "app/accessory/screen/StickScreen.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::accessory::AccessoryCard {

std::string headline(const StickViewState& s);
std::string detail(const StickViewState& s);

struct Chip {
    std::string_view symbol; // a symbol's name, compared by its text
    std::string text;
    bool tinted; // the card's accent; black at 70 % otherwise
    bool operator==(const Chip&) const = default;
};
// Shown only while the stick is linked and nothing is going on.
std::optional<std::array<Chip, 4>> chips(const StickViewState& s);

// "45%" while firmware is being installed.
std::optional<std::string> progressText(const StickViewState& s);

enum class Action {
    close,
    settings,
    installFirmware,
    declineUpdate,
    pairOverUSB,
    cancelPairingAndClose,
    copyCommand, // the port advice's command, to the clipboard
};
struct Button {
    std::string title;
    bool prominent;
    bool enabled;
    Action action;
    bool operator==(const Button&) const = default;
};
// The buttons left to right; none while firmware is written, when the row asks instead to keep
// the stick connected (keepConnectedNote).
std::vector<Button> buttons(const StickViewState& s);
inline constexpr const char* kKeepConnected = "Keep connected to USB";
inline constexpr const char* kKeepConnectedSymbol = "cable.connector";

StickScreen::Inputs screenInputs(const StickViewState& s);

// The automatic close hides the window only while the stick needs nothing from the user.
bool autoCloseMayHide(const StickViewState& s);
// The title bar's close button is refused while firmware is written or the stick restarts.
bool mayClose(const StickViewState& s);
// Fading out ends a pairing, except one that waits for the stick's button.
bool fadeOutCancelsPairing(const StickViewState& s);

} // namespace vvx::accessory::AccessoryCard
