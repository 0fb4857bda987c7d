#pragma once
// The Bluetooth linking sheet's content as a function of the linking state: its title, its
// body (the flow's message, the nearby sticks or a spinner, the hint, or the linked text), the
// bond's code to compare with the stick, and its buttons.

#include "app/accessory/StickViewState.h"

#include <string>

namespace vvx::accessory::StickLinkSheet {

inline constexpr const char* kSymbol = "dot.radiowaves.left.and.right";
inline constexpr const char* kLinkedText =
    "Your stick is linked to this computer. It will reconnect over Bluetooth automatically.";
inline constexpr const char* kHint =
    "Only unpaired sticks with firmware 4 or later appear here. Update older firmware over USB "
    "first. If already linked, forget the stick on its previous computer.";
inline constexpr const char* kLink = "Link";
inline constexpr const char* kTryAgain = "Try Again";
// The bond's code: the desktop shows no pairing dialog of its own for our agent.
inline constexpr const char* kCodeMatches = "Confirm";
inline constexpr const char* kCodeDiffers = "Doesn\u2019t Match";
inline constexpr int kRowHeight = 52;
inline constexpr int kListMaxHeight = 170;

std::string title(const StickViewState& s);
bool linked(const StickViewState& s);
// The candidates, the spinner and the hint follow the message only while nothing is chosen.
bool showsCandidates(const StickViewState& s);
// The height of the list of nearby sticks: three show without scrolling.
int listHeight(std::size_t count);
// The six digits to compare, while the bond waits for the user's answer.
bool showsCode(const StickViewState& s);
bool showsTryAgain(const StickViewState& s);
// "Done" once linked, "Cancel" otherwise; either one closes the sheet.
std::string closeTitle(const StickViewState& s);

} // namespace vvx::accessory::StickLinkSheet
