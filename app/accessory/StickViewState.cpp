/*
 * Copies the stick manager's observed state into one StickViewState snapshot, and forwards each
 * view action to the manager through ManagerStickPort. The port looks up the manager through a
 * callback on every call. Before a manager exists, state() returns a default snapshot that carries
 * only the phase, and every action is dropped. Output device names come from the audio system, not
 * from the manager.
 */
#include "app/accessory/StickViewState.h"

#include "app/accessory/AccessoryManager.h"
#include "engine/io/AudioDevice.h"

namespace vvx::accessory {

// Each field is copied straight from the manager's accessor of the same name. The only exception
// is phase, which the caller supplies, because the manager does not hold it.
StickViewState StickViewState::of(const AccessoryManager& m, LockModel::Phase phase) {
    StickViewState s;
    s.firmwareSetup = m.firmwareSetup();
    s.firmwareOperation = m.firmwareOperation();
    s.bundledFirmwareVersion = m.bundledFirmwareVersion();
    s.connection = m.connection();
    s.status = m.status();
    s.pluggedIn = m.pluggedIn();
    s.portRefusal = m.portRefusal();
    s.missingFirmwareText = m.missingFirmwareText();
    s.paired = m.paired();
    s.needsPairing = m.needsPairing();
    s.pairing = m.pairing();
    s.nearbySticks = m.nearbySticks();
    s.bluetoothPairingMessage = m.bluetoothPairingMessage();
    s.bluetoothPairingCode = m.bluetoothPairingCode();
    s.firmware = m.firmware();
    s.level = m.level();
    s.buttonPresses = m.buttonPresses();
    s.lastPressLocks = m.lastPressLocks();
    s.seen = m.seen();
    s.outputName = m.outputName();
    s.brightness = m.brightness();
    s.showWindowOnConnect = m.showWindowOnConnect();
    s.firmwareIsOutdated = m.firmwareIsOutdated();
    s.inCall = m.inCall();
    s.canInstallFirmware = m.canInstallFirmware();
    s.batteryText = m.batteryText();
    s.phase = phase;
    return s;
}

// Advice is given only while a refusal is recorded and no connection exists. For example, a
// refused port while the stick is linked by another connection yields nullopt.
std::optional<PortAdvice> StickViewState::portAdvice() const {
    if (!portRefusal || connection != AccessoryConnection::none) return std::nullopt;
    return accessory::portAdvice(*portRefusal);
}

StickViewState ManagerStickPort::state() const {
    // The phase is read before the manager is checked, so the views see the current protection
    // phase even when no manager exists yet.
    const LockModel::Phase phase = phase_();
    if (AccessoryManager* manager = manager_()) return StickViewState::of(*manager, phase);
    // Without a manager, every other field keeps its declared default, such as connection none,
    // brightness 0.8 and batteryText "0%".
    StickViewState none;
    none.phase = phase;
    return none;
}

void ManagerStickPort::with(const std::function<void(AccessoryManager&)>& action) {
    // A null manager drops the action silently. Every port method below relies on this, so none of
    // them checks for a manager itself.
    if (AccessoryManager* manager = manager_()) action(*manager);
}

void ManagerStickPort::offerFirmwareUpdate() {
    with([](AccessoryManager& m) { m.offerFirmwareUpdate(); });
}
void ManagerStickPort::installFirmware() {
    with([](AccessoryManager& m) { m.installFirmware(); });
}
void ManagerStickPort::declineUpdate() {
    with([](AccessoryManager& m) {
        // Only an offered update is reset to a default setup. In any other state, such as
        // installing, the call changes nothing.
        if (m.firmwareSetup().is(AccessoryFirmwareSetup::State::updateAvailable))
            m.setFirmwareSetup(AccessoryFirmwareSetup{});
    });
}
void ManagerStickPort::askForAttention() {
    with([](AccessoryManager& m) {
        // onAttention is checked first because it may be empty, and calling an empty std::function
        // throws.
        if (m.onAttention) m.onAttention();
    });
}
void ManagerStickPort::pairOverUSB() {
    with([](AccessoryManager& m) { m.pairOverUSB(); });
}
void ManagerStickPort::cancelPairing() {
    with([](AccessoryManager& m) { m.cancelPairing(); });
}
void ManagerStickPort::forgetStick() {
    with([](AccessoryManager& m) { m.forgetStick(); });
}
void ManagerStickPort::startBluetoothPairing() {
    with([](AccessoryManager& m) { m.startBluetoothPairing(); });
}
void ManagerStickPort::linkNearbyStick(const std::string& id) {
    // The lambda captures id by reference. This works because with() runs the action before
    // returning.
    with([&id](AccessoryManager& m) { m.linkNearbyStick(id); });
}
void ManagerStickPort::answerBluetoothCode(bool matches) {
    with([matches](AccessoryManager& m) { m.answerBluetoothCode(matches); });
}
void ManagerStickPort::sendCommand(AccessoryWire::Command command) {
    with([command](AccessoryManager& m) { m.sendCommand(command); });
}
void ManagerStickPort::setOutputName(std::optional<std::string> name) {
    with([&name](AccessoryManager& m) { m.setOutputName(name); });
}
void ManagerStickPort::setBrightness(double brightness) {
    with([brightness](AccessoryManager& m) { m.setBrightness(brightness); });
}
void ManagerStickPort::setShowWindowOnConnect(bool show) {
    with([show](AccessoryManager& m) { m.setShowWindowOnConnect(show); });
}

std::vector<std::string> ManagerStickPort::outputDeviceNames() {
    std::vector<std::string> names;
    // Keeps only devices with at least one output channel that are not virtual, in the order
    // AudioDevice::all returns them.
    for (const auto& device : engine::AudioDevice::all(audio_))
        if (device.outputChannels > 0 && !device.isVirtual()) names.push_back(device.name);
    return names;
}

} // namespace vvx::accessory
