/*
 * Maps the linking state to the sheet's text and visibility flags; each answer depends only on the
 * pairing state, plus the code's presence for showsCode.
 */
#include "app/accessory/StickLinkSheet.h"

#include <algorithm>

namespace vvx::accessory::StickLinkSheet {

using P = AccessoryPairing::State;

bool linked(const StickViewState& s) {
    return s.pairingIs(P::done);
}

std::string title(const StickViewState& s) {
    return linked(s) ? "Stick linked" : "Link a stick over Bluetooth";
}

bool showsCandidates(const StickViewState& s) {
    return s.pairingIs(P::idle);
}

int listHeight(std::size_t count) {
    // Rows of 52 capped at 170: 3 sticks give 156, 4 give 170.
    return static_cast<int>(std::min<std::size_t>(count * kRowHeight, kListMaxHeight));
}

bool showsCode(const StickViewState& s) {
    return s.pairingIs(P::waiting) && !s.bluetoothPairingCode.empty();
}

bool showsTryAgain(const StickViewState& s) {
    return s.pairingIs(P::failed);
}

std::string closeTitle(const StickViewState& s) {
    return linked(s) ? "Done" : "Cancel";
}

} // namespace vvx::accessory::StickLinkSheet
