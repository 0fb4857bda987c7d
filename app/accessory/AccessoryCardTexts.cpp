// The stick card's headline and detail for each state of the stick.
#include "app/accessory/AccessoryCard.h"

namespace vvx::accessory::AccessoryCard {
namespace {

using Setup = AccessoryFirmwareSetup::State;
using Pair = AccessoryPairing::State;

// Chooses update wording over install wording in headline, detail and their sub-texts.
bool updating(const StickViewState& s) {
    return s.firmwareOperation == StickFlasher::Mode::update;
}

std::string updateSentence(const StickViewState& s) {
    // uint8_t and int64_t print as numbers. A missing bundled version prints 0. For example,
    // firmware 3 and bundled 5 give "Update from version 3 to 5." followed by the call or cable
    // advice.
    return "Update from version " + std::to_string(s.firmware) + " to " +
           std::to_string(s.bundledFirmwareVersion.value_or(0)) +
           ". Your settings and computer and phone pairings will be kept. " +
           (s.inCall ? "End the call before updating."
                     : "Keep the USB cable connected. It takes about 1\u20132 minutes.");
}

} // namespace

std::string headline(const StickViewState& s) {
    // Uses the same precedence as buttons(): firmware setup, then pairing, then port advice, then
    // needsPairing, then connection. Headline and buttons therefore always describe the same
    // state.
    switch (s.firmwareSetup.state) {
    case Setup::installing:
        return updating(s) ? "Updating firmware\u2026" : "Installing firmware\u2026";
    case Setup::failed:
        return updating(s) ? "Couldn\u2019t finish update" : "Couldn\u2019t finish setup";
    case Setup::checking:
        return "Checking your stick\u2026";
    case Setup::available:
        return updating(s) ? "Resume firmware update" : "Set up your M5Stick";
    case Setup::updateAvailable:
        return "A new version for your stick";
    case Setup::restarting:
        return "Restarting your stick\u2026";
    case Setup::idle:
        break;
    }
    switch (s.pairing.state) {
    case Pair::done:
        return "Paired";
    case Pair::waiting:
        return "Press the front button";
    case Pair::failed:
        return "Couldn\u2019t pair";
    case Pair::idle:
        break;
    }
    // The port advice brings its own headline and body; detail() uses the body.
    if (const auto advice = s.portAdvice()) return advice->headline;
    if (s.needsPairing) return "New stick connected";
    // A disconnected, unpaired-need-free stick ends here with "Stick disconnected".
    return s.connection == AccessoryConnection::none ? "Stick disconnected" : "Stick connected";
}

std::string detail(const StickViewState& s) {
    switch (s.firmwareSetup.state) {
    case Setup::installing:
        return "Keep your stick plugged in while its firmware is installed and verified.";
    case Setup::failed:
        // Shows the setup's failure message as stored, whatever it holds.
        return s.firmwareSetup.message;
    case Setup::checking:
        return "Looking for Veilvox firmware over USB.";
    case Setup::available:
        // The missing-firmware text says how to add an image, so it replaces the install offer's
        // wording.
        if (!s.missingFirmwareText.empty())
            return "Veilvox firmware wasn\u2019t detected on your stick. " + s.missingFirmwareText;
        return updating(s)
                   ? "Finish the interrupted firmware update over USB. Your saved "
                     "settings and pairings will be kept."
                   : "Veilvox firmware wasn\u2019t detected. Install it on your M5StickC "
                     "Plus to use it with this computer? This replaces its current firmware "
                     "and saved settings. For the original Plus only.";
    case Setup::updateAvailable:
        return updateSentence(s);
    case Setup::restarting:
        return updating(s) ? "Firmware written. Waiting for your stick to reconnect with the "
                             "updated version."
                           : "Firmware installed. Waiting for your stick to restart, then you "
                             "can pair it with this computer.";
    case Setup::idle:
        break;
    }
    switch (s.pairing.state) {
    case Pair::done:
        return "It works over USB or Bluetooth now. Pair it with your phone like any headset.";
    case Pair::waiting:
        return "Press the big button under the stick\u2019s screen to pair it with this computer.";
    case Pair::failed:
        // Shows the pairing failure's own message as stored.
        return s.pairing.message;
    case Pair::idle:
        break;
    }
    if (const auto advice = s.portAdvice()) return advice->body;
    if (s.needsPairing)
        return "Pair it with this computer to use it as your phone\u2019s headset, with your "
               "protected "
               "voice as its microphone.";
    // Connection picks the last line. With no connection it falls through to the plug-in hint
    // below.
    switch (s.connection) {
    case AccessoryConnection::usb:
        return "Over USB. Its front button turns protection on and off.";
    case AccessoryConnection::bluetooth:
        return "Over Bluetooth. Its front button turns protection on and off.";
    case AccessoryConnection::none:
        break;
    }
    return "Plug it in, or bring it near this computer.";
}

} // namespace vvx::accessory::AccessoryCard
