/*
 * Keeps a Bluetooth LE connection to a stick already paired with key_. scan reuses a connected
 * peripheral that offers the stick service or starts a search. Then connected, servicesDiscovered,
 * characteristicsDiscovered and the handshake read follow one event at a time, and each step
 * ignores peripherals other than the current one. The handshake first answers the stick's nonce
 * with a MAC, then checks the stick's proof before it enables status and downlink notifications
 * and reports ready. From then on commands and audio are sealed, and status and downlink values
 * are opened before they reach the callbacks. A disconnect clears the session, the characteristics
 * and the queued audio, then reconnects unless the link is stopped.
 */
#include "app/accessory/AccessoryBLE.h"

#include "app/accessory/StickAdvertisement.h"
#include "app/accessory/StickGatt.h"

#include <algorithm>

namespace vvx::accessory {

namespace {

// These are the five characteristics the handshake waits for. The list is built once, on first
// use.
const std::vector<std::string>& linkCharacteristics() {
    static const std::vector<std::string> list{
        uuid(StickGatt::uplinkAudio), uuid(StickGatt::downlinkAudio), uuid(StickGatt::status),
        uuid(StickGatt::commands), uuid(StickGatt::handshake)};
    return list;
}

} // namespace

AccessoryBLE::AccessoryBLE(const AccessorySession::Key& key, platform::BluetoothCentral& central)
    : key_(key), central_(central) {
    central_.setDelegate(this);
}

AccessoryBLE::~AccessoryBLE() {
    central_.setDelegate(nullptr);
}

bool AccessoryBLE::isCurrent(const std::string& peripheral) const {
    return peripheral_ && *peripheral_ == peripheral;
}

void AccessoryBLE::scan() {
    const auto& service = uuid(StickGatt::service);
    // A stick the system already holds connected is used before any scan, skipping refused ones;
    // the first acceptable one is taken.
    for (const auto& peripheral : central_.connectedPeripherals(service)) {
        if (!refused_.contains(peripheral)) {
            connect(peripheral);
            return;
        }
    }
    central_.scan(service);
}

void AccessoryBLE::connect(const std::string& peripheral) {
    peripheral_ = peripheral;
    central_.connect(peripheral);
}

void AccessoryBLE::stateChanged(platform::BluetoothState state) {
    // Off, unauthorised or unsupported: wait; the linking sheet is where those are reported.
    if (state == platform::BluetoothState::poweredOn && !stopped_) scan();
}

void AccessoryBLE::discovered(const std::string& peripheral,
                              const std::optional<std::vector<std::uint8_t>>& manufacturerData) {
    // Once peripheral_ is set, further discoveries are ignored. An advertiser with no manufacturer
    // data, or data that does not parse, is still accepted.
    if (stopped_ || peripheral_ || refused_.contains(peripheral)) return;
    if (manufacturerData) {
        const auto ad = parseStickAdvertisement(*manufacturerData);
        if (ad && ad->linkMode) return; // a stick waiting to be linked is not ours yet
    }
    // Scanning stops before connecting, so no second stick is picked up while this one connects.
    central_.stopScan();
    connect(peripheral);
}

void AccessoryBLE::connected(const std::string& peripheral) {
    if (isCurrent(peripheral) && !stopped_)
        central_.discoverServices(peripheral, {uuid(StickGatt::service)});
}

void AccessoryBLE::failedToConnect(const std::string& peripheral) {
    if (!isCurrent(peripheral)) return;
    peripheral_.reset();
    // A failed connection frees the slot and searches again, which may find a different stick.
    if (!stopped_) scan();
}

void AccessoryBLE::disconnected(const std::string& peripheral) {
    if (!isCurrent(peripheral)) return;
    forgetConnection();
    if (stopped_) return;
    // A refused stick is passed over for a new search. Any other stick is reconnected directly,
    // and peripheral_ is kept.
    if (refused_.contains(peripheral)) {
        peripheral_.reset();
        scan();
    } else {
        central_.connect(peripheral);
    }
}

void AccessoryBLE::servicesDiscovered(const std::string& peripheral,
                                      const std::vector<std::string>& services, bool) {
    if (!isCurrent(peripheral) || stopped_) return;
    const auto& service = uuid(StickGatt::service);
    // If the stick service is missing, nothing further happens on this connection.
    if (std::ranges::find(services, service) != services.end())
        central_.discoverCharacteristics(peripheral, service, linkCharacteristics());
}

void AccessoryBLE::characteristicsDiscovered(const std::string& peripheral, const std::string&,
                                             const std::vector<std::string>& characteristics,
                                             bool) {
    if (!isCurrent(peripheral) || stopped_) return;
    // Comparing the set before and after this event starts the handshake exactly once, on the
    // discovery that completes it. chars_ is cleared on disconnect, so a reconnect starts the
    // handshake again.
    const bool hadAll = std::ranges::all_of(linkCharacteristics(),
                                            [&](const auto& c) { return chars_.contains(c); });
    chars_.insert(characteristics.begin(), characteristics.end());
    const bool hasAll = std::ranges::all_of(linkCharacteristics(),
                                            [&](const auto& c) { return chars_.contains(c); });
    if (hasAll && !hadAll) {
        central_.setNotify(peripheral, uuid(StickGatt::handshake), true);
        // The first handshake value that arrives, from this read or from a notification, is taken
        // as the stick's nonce.
        central_.read(peripheral, uuid(StickGatt::handshake));
    }
}

void AccessoryBLE::valueUpdated(const std::string& peripheral, const std::string& characteristic,
                                const std::optional<std::vector<std::uint8_t>>& value) {
    // Status and audio are ignored until a session exists, and dropped without a report when open
    // returns nothing.
    if (!isCurrent(peripheral) || !value) return;
    if (characteristic == uuid(StickGatt::handshake)) {
        handshake(*value);
    } else if (characteristic == uuid(StickGatt::status) && session_) {
        if (const auto payload = session_->open(*value))
            if (const auto status = AccessoryStatus::parse(*payload); status && onStatus)
                onStatus(*status);
    } else if (characteristic == uuid(StickGatt::downlinkAudio) && session_) {
        if (const auto payload = session_->open(*value); payload && onAudio) onAudio(*payload);
    }
}

void AccessoryBLE::handshake(std::span<const std::uint8_t> value) {
    // Each handshake value must be exactly one nonce long. The first becomes the session's nonce;
    // a later value that does not repeat it is checked as the proof.
    if (value.size() != AccessorySession::kNonceSize) return;
    if (!session_) {
        session_ = AccessorySession::begin(key_, value);
        // A session that cannot begin ends the connection. The stick is not refused, so
        // disconnected connects to it again.
        if (!session_) {
            drop();
            return;
        }
        const auto response = session_->macResponse();
        central_.write(*peripheral_, uuid(StickGatt::handshake), response, true);
        return;
    }
    // The nonce notified again after it was read is not the proof.
    if (ready_ || session_->repeatsDeviceNonce(value)) return;
    if (!session_->verifyDeviceProof(value)) {
        // A failed proof refuses the stick, so when it disconnects it is passed over and a new
        // scan begins.
        refused_.insert(*peripheral_);
        drop();
        return;
    }
    // Status and downlink notifications are enabled only after the proof holds.
    central_.setNotify(*peripheral_, uuid(StickGatt::status), true);
    central_.setNotify(*peripheral_, uuid(StickGatt::downlinkAudio), true);
    setReady(true);
}

void AccessoryBLE::wrote(const std::string& peripheral, const std::string& characteristic,
                         bool ok) {
    if (isCurrent(peripheral) && characteristic == uuid(StickGatt::commands) && onCommandWritten)
        onCommandWritten(ok);
}

void AccessoryBLE::readyToSend(const std::string& peripheral) {
    if (isCurrent(peripheral)) pumpAudio();
}

void AccessoryBLE::send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) {
    // Commands are dropped unless the link is ready and the commands characteristic was found. The
    // plaintext is the command byte followed by the payload.
    if (!ready_ || !session_ || !peripheral_ || !chars_.contains(uuid(StickGatt::commands))) return;
    std::vector<std::uint8_t> plain{static_cast<std::uint8_t>(command)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    const auto sealed = session_->seal(plain);
    if (!sealed) {
        // Never send anything unsealed; a spent or failing session is renewed by reconnecting.
        drop();
        return;
    }
    central_.write(*peripheral_, uuid(StickGatt::commands), *sealed, true);
}

void AccessoryBLE::sendAudio(std::span<const std::uint8_t> packet) {
    if (!ready_ || !session_) return;
    auto sealed = session_->seal(packet);
    if (!sealed) {
        drop();
        return;
    }
    // The queue keeps the newest kMaxPendingAudio frames; when a ninth arrives the oldest is
    // dropped, so a slow radio loses old audio instead of delaying new audio.
    pending_.push_back(std::move(*sealed));
    while (pending_.size() > kMaxPendingAudio)
        pending_.pop_front();
    pumpAudio();
}

void AccessoryBLE::pumpAudio() {
    if (!peripheral_ || !chars_.contains(uuid(StickGatt::uplinkAudio))) return;
    // Frames go out without response only while the central can take them; readyToSend runs the
    // pump again once it can.
    while (!pending_.empty() && central_.canSendWithoutResponse(*peripheral_)) {
        const auto frame = std::move(pending_.front());
        pending_.pop_front();
        central_.write(*peripheral_, uuid(StickGatt::uplinkAudio), frame, false);
    }
}

void AccessoryBLE::drop() {
    if (peripheral_) central_.cancelConnection(*peripheral_);
}

void AccessoryBLE::setReady(bool ready) {
    // onReady fires only on a change, so repeated forgetConnection calls report not-ready once.
    if (ready_ == ready) return;
    ready_ = ready;
    if (onReady) onReady(ready);
}

void AccessoryBLE::forgetConnection() {
    // Only per-connection state is cleared. peripheral_ and refused_ remain, so a reconnect
    // targets the same stick.
    session_.reset();
    chars_.clear();
    pending_.clear();
    setReady(false);
}

void AccessoryBLE::stop() {
    // stopped_ is set first so no handler scans or reconnects. peripheral_ is reset as well, so a
    // later disconnected event for this stick is no longer current.
    stopped_ = true;
    central_.stopScan();
    drop();
    peripheral_.reset();
    forgetConnection();
}

void AccessoryBLE::resume() {
    stopped_ = false;
    // If Bluetooth is not on yet, stateChanged starts the scan once it is.
    if (central_.state() == platform::BluetoothState::poweredOn) scan();
}

} // namespace vvx::accessory
