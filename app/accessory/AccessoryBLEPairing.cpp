/*
 * Runs one Bluetooth linking attempt with an unpaired stick as a chain of central events.
 * discovered fills the candidate list; link picks a stick and starts a 90 s deadline. Connecting,
 * then service and characteristic discovery, lead to a bond whose six-digit code the user checks
 * through onCode and answerCode. Once the bond succeeds, a fresh key is written to the linking
 * characteristic and read back. The read is polled every 500 ms while the stick waits, until the
 * stick reports the key's ID or declines. Failures go through fail, which stops the attempt and
 * reports once; after that, stopped_ and completed_ turn most later events into no-ops.
 */
#include "app/accessory/AccessoryBLEPairing.h"

#include "app/accessory/StickGatt.h"

#include <algorithm>
#include <cstdio>

namespace vvx::accessory {

namespace {

// A linking result is five bytes: a state byte, then a 32-bit key ID, least significant byte
// first.
constexpr std::size_t kResultSize = 5;
constexpr std::uint8_t kStateWaiting = 0;
constexpr std::uint8_t kStateAccepted = 1;

} // namespace

AccessoryBLEPairing::AccessoryBLEPairing(platform::BluetoothCentral& central,
                                         platform::Executor& executor)
    : central_(central), executor_(executor) {
    central_.setDelegate(this);
}

AccessoryBLEPairing::~AccessoryBLEPairing() {
    deadline_.cancel();
    poll_.cancel();
    central_.setDelegate(nullptr);
}

bool AccessoryBLEPairing::isChosen(const std::string& peripheral) const {
    // Only the stick picked by link counts; events from any other peripheral are ignored.
    return peripheral_ && *peripheral_ == peripheral;
}

void AccessoryBLEPairing::message(const std::string& text) {
    if (onMessage) onMessage(text);
}

void AccessoryBLEPairing::fail(const std::string& text) {
    // Reports at most once: it does nothing after stop or success, and stop sets stopped_ before
    // the callback runs.
    if (stopped_ || completed_) return;
    stop();
    if (onFailure) onFailure(text);
}

void AccessoryBLEPairing::stop() {
    stopped_ = true;
    deadline_.cancel();
    poll_.cancel();
    central_.stopScan();
    // If cancelling the connection leads to a disconnected event, fail ignores it because stopped_
    // is already set.
    if (peripheral_) central_.cancelConnection(*peripheral_);
}

void AccessoryBLEPairing::stateChanged(platform::BluetoothState state) {
    if (stopped_) return;
    // Unsupported, unauthorized and powered off end the attempt; unknown and resetting wait for
    // the next state.
    switch (state) {
    case platform::BluetoothState::unsupported:
        fail("Bluetooth LE is unavailable on this computer.");
        break;
    case platform::BluetoothState::unauthorized:
        fail("Veilvox isn’t allowed to use Bluetooth. Ask your administrator to give your account "
             "access to Bluetooth.");
        break;
    case platform::BluetoothState::poweredOff:
        fail("Turn on Bluetooth on this computer, then try again.");
        break;
    case platform::BluetoothState::poweredOn:
        // A stick already chosen keeps its connection; only the search starts over.
        if (peripheral_) break;
        central_.scan(uuid(StickGatt::service));
        message("Looking for nearby unpaired sticks… Keep your stick awake.");
        break;
    case platform::BluetoothState::unknown:
    case platform::BluetoothState::resetting:
        break;
    }
}

void AccessoryBLEPairing::discovered(
    const std::string& peripheral,
    const std::optional<std::vector<std::uint8_t>>& manufacturerData) {
    // Only advertisements that parse and show link mode are listed; once a stick is chosen, the
    // list stops changing.
    if (stopped_ || peripheral_ || !manufacturerData) return;
    const auto ad = parseStickAdvertisement(*manufacturerData);
    if (!ad || !ad->linkMode) return;
    // Keyed by peripheral, so a repeated advertisement replaces its entry instead of adding one.
    // The whole list is sent each time, sorted by name.
    discovered_[peripheral] = NearbyStick{peripheral, "Stick " + ad->identity, ad->firmware};
    if (!onCandidates) return;
    std::vector<NearbyStick> sticks;
    for (const auto& [id, stick] : discovered_)
        sticks.push_back(stick);
    std::ranges::sort(sticks, {}, &NearbyStick::name);
    onCandidates(sticks);
}

void AccessoryBLEPairing::link(const std::string& id) {
    // Ignored unless the id was listed and no stick is chosen yet, so a second call does nothing.
    if (stopped_ || peripheral_ || !discovered_.contains(id)) return;
    central_.stopScan();
    // The key is made before connecting, so failing to make it ends the attempt before any
    // connection opens.
    key_ = AccessorySession::newPairingKey();
    if (!key_) {
        fail("Couldn’t make a pairing key. Try again.");
        return;
    }
    peripheral_ = id;
    message("Connecting… Watch for the Bluetooth pairing code.");
    central_.connect(id);
    // The deadline covers everything from here to the stick's answer; only success or stop cancels
    // it.
    deadline_ = executor_.postAfter(
        kDeadlineNanos, [this] { fail("Linking timed out. Keep the stick awake and try again."); });
}

void AccessoryBLEPairing::connected(const std::string& peripheral) {
    if (isChosen(peripheral) && !stopped_)
        central_.discoverServices(peripheral, {uuid(StickGatt::service)});
}

void AccessoryBLEPairing::failedToConnect(const std::string& peripheral) {
    if (isChosen(peripheral)) fail("Couldn’t connect to the stick. Keep it nearby and try again.");
}

void AccessoryBLEPairing::disconnected(const std::string& peripheral) {
    if (isChosen(peripheral)) fail("The stick disconnected before linking finished. Try again.");
}

void AccessoryBLEPairing::servicesDiscovered(const std::string& peripheral,
                                             const std::vector<std::string>& services, bool ok) {
    if (!isChosen(peripheral) || stopped_) return;
    const auto& service = uuid(StickGatt::service);
    // A failed discovery, or one without the stick service, ends the attempt.
    if (ok && std::ranges::find(services, service) != services.end())
        central_.discoverCharacteristics(peripheral, service, {uuid(StickGatt::linking)});
    else
        fail("Couldn’t find the stick’s linking service.");
}

void AccessoryBLEPairing::characteristicsDiscovered(const std::string& peripheral,
                                                    const std::string&,
                                                    const std::vector<std::string>& characteristics,
                                                    bool ok) {
    if (!isChosen(peripheral) || stopped_) return;
    // A stick without the linking characteristic, or a failed discovery, gets the firmware-update
    // message.
    if (!ok || !key_ ||
        std::ranges::find(characteristics, uuid(StickGatt::linking)) == characteristics.end()) {
        fail("This stick needs a firmware update over USB before Bluetooth linking is "
             "available.");
        return;
    }
    hasCharacteristic_ = true;
    message("Compare the code shown here with your stick. If they match, confirm here and press "
            "the stick’s front button. The side button declines.");
    // The key goes to the stick only over a bonded, encrypted connection.
    central_.bond(peripheral);
}

void AccessoryBLEPairing::bonded(const std::string& peripheral, bool ok) {
    if (!isChosen(peripheral) || stopped_ || !hasCharacteristic_ || !key_) return;
    // codeShown_ is cleared so that an answerCode arriving after the bond result confirms nothing.
    codeShown_ = false;
    if (!ok) {
        fail("Bluetooth pairing wasn’t completed. Confirm the code on both devices and try "
             "again.");
        return;
    }
    central_.write(peripheral, uuid(StickGatt::linking), *key_, true);
}

void AccessoryBLEPairing::confirmationRequested(const std::string& peripheral,
                                                std::uint32_t passkey) {
    // A code request from any other peripheral, after stop, or before the linking characteristic
    // was found is declined at once instead of being left pending.
    if (!isChosen(peripheral) || stopped_ || !hasCharacteristic_) {
        central_.confirm(peripheral, false);
        return;
    }
    if (!onCode) {
        // Nobody can compare the code: a bond nobody checked is no bond.
        central_.confirm(peripheral, false);
        return;
    }
    char digits[7];
    // The passkey is cut to six digits with leading zeros: 42 shows as 000042, and 1234567 as
    // 234567.
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(passkey % 1'000'000));
    codeShown_ = true;
    onCode(digits);
}

void AccessoryBLEPairing::answerCode(bool matches) {
    // Answers only a code that is being shown, and only once.
    if (!codeShown_ || stopped_ || !peripheral_) return;
    codeShown_ = false;
    central_.confirm(*peripheral_, matches);
}

void AccessoryBLEPairing::wrote(const std::string& peripheral, const std::string& characteristic,
                                bool ok) {
    if (!isChosen(peripheral) || characteristic != uuid(StickGatt::linking) || stopped_) return;
    if (!ok) {
        fail("Bluetooth pairing wasn’t completed. Confirm the code on both devices and try "
             "again.");
        return;
    }
    message("Waiting for the stick to confirm. If its screen says PAIR?, press the front button.");
    // Reading the characteristic back starts the result loop in valueUpdated.
    central_.read(peripheral, characteristic);
}

void AccessoryBLEPairing::valueUpdated(const std::string& peripheral,
                                       const std::string& characteristic,
                                       const std::optional<std::vector<std::uint8_t>>& value) {
    if (!isChosen(peripheral) || characteristic != uuid(StickGatt::linking) || stopped_ ||
        completed_ || !key_)
        return;
    if (!value || value->size() != kResultSize) {
        fail("Couldn’t verify the stick’s pairing result.");
        return;
    }
    const auto& result = *value;
    // State 0 means the stick's user has not answered yet. The read is repeated after 500 ms, and
    // each result comes back here until there is an answer or the deadline fires.
    if (result[0] == kStateWaiting) {
        poll_ = executor_.postAfter(kPollNanos, [this] {
            if (!stopped_ && peripheral_) central_.read(*peripheral_, uuid(StickGatt::linking));
        });
        return;
    }
    if (result[0] != kStateAccepted) {
        fail("Linking was declined or timed out on the stick.");
        return;
    }
    // Bytes 1 to 4 hold the key ID, least significant first: {1, 0x78, 0x56, 0x34, 0x12} reports
    // 0x12345678.
    const std::uint32_t reported =
        static_cast<std::uint32_t>(result[1]) | static_cast<std::uint32_t>(result[2]) << 8 |
        static_cast<std::uint32_t>(result[3]) << 16 | static_cast<std::uint32_t>(result[4]) << 24;
    // The stick must report the ID of the key written to it; any other ID fails the attempt.
    if (AccessorySession::keyID(*key_) != reported) {
        fail("The stick confirmed a different pairing key. Try again.");
        return;
    }
    // completed_ is set before the callback, so later events and fail do nothing. discovered_
    // still holds the chosen stick, because link required it to be listed and the list stops
    // changing after a choice.
    completed_ = true;
    deadline_.cancel();
    poll_.cancel();
    if (onPaired) onPaired(*key_, discovered_.at(*peripheral_).firmware);
}

} // namespace vvx::accessory
