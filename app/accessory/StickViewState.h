#pragma once
// What the stick views show and drive: the stick manager's observed state together with the
// protection phase, copied at once on the main thread, and the actions the views call. The
// application hands the views a port over the real manager; tests hand them a recorder.

#include "app/accessory/AccessoryManagerState.h"
#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryWire.h"
#include "app/accessory/PortAccess.h"
#include "app/accessory/StickAdvertisement.h"
#include "app/accessory/StickFlashFailure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::platform {
class AudioSystem;
}

namespace vvx::accessory {

class AccessoryManager;

struct StickViewState {
    AccessoryFirmwareSetup firmwareSetup;
    StickFlasher::Mode firmwareOperation = StickFlasher::Mode::install;
    std::optional<std::int64_t> bundledFirmwareVersion;
    AccessoryConnection connection = AccessoryConnection::none;
    AccessoryStatus status;
    bool pluggedIn = false;
    std::optional<PortRefusal> portRefusal;
    std::string missingFirmwareText; // this build carries no firmware image: why, and the fix
    bool paired = false;
    bool needsPairing = false;
    AccessoryPairing pairing;
    std::vector<NearbyStick> nearbySticks;
    std::string bluetoothPairingMessage;
    std::string bluetoothPairingCode;
    std::uint8_t firmware = 0;
    float level = 0;
    int buttonPresses = 0;
    bool lastPressLocks = false;
    bool seen = false;
    std::optional<std::string> outputName;
    double brightness = 0.8;
    bool showWindowOnConnect = false;
    // Derived by the manager.
    bool firmwareIsOutdated = false;
    bool inCall = false;
    bool canInstallFirmware = false;
    std::string batteryText = "0%";
    // The widget model's protection phase.
    LockModel::Phase phase = LockModel::Phase::off;

    static StickViewState of(const AccessoryManager& manager, LockModel::Phase phase);
    bool is(AccessoryFirmwareSetup::State s) const { return firmwareSetup.is(s); }
    // The stick's port refuses us and nothing else links it: what the user can do about it.
    std::optional<PortAdvice> portAdvice() const;
    bool pairingIs(AccessoryPairing::State s) const { return pairing.state == s; }
    bool installingOrRestarting() const {
        return is(AccessoryFirmwareSetup::State::installing) ||
               is(AccessoryFirmwareSetup::State::restarting);
    }
};

class StickPort {
  public:
    virtual ~StickPort() = default;
    virtual StickViewState state() const = 0;

    virtual void offerFirmwareUpdate() = 0;
    virtual void installFirmware() = 0;
    // "Not Now" on an offered update: back to idle while it is still offered.
    virtual void declineUpdate() = 0;
    // The manager's request for attention: the stick window comes up.
    virtual void askForAttention() = 0;
    virtual void pairOverUSB() = 0;
    virtual void cancelPairing() = 0;
    virtual void forgetStick() = 0;
    virtual void startBluetoothPairing() = 0;
    virtual void linkNearbyStick(const std::string& id) = 0;
    virtual void answerBluetoothCode(bool matches) = 0;
    virtual void sendCommand(AccessoryWire::Command command) = 0;
    virtual void setOutputName(std::optional<std::string> name) = 0;
    virtual void setBrightness(double brightness) = 0;
    virtual void setShowWindowOnConnect(bool show) = 0;
    // The names of the audio outputs the call audio can play on, in the system's order.
    virtual std::vector<std::string> outputDeviceNames() = 0;
};

// The port over the application's manager, which is made when the stick link starts: until
// then the views see a stick that was never found and their actions do nothing.
class ManagerStickPort final : public StickPort {
  public:
    ManagerStickPort(std::function<AccessoryManager*()> manager,
                     std::function<LockModel::Phase()> phase, platform::AudioSystem& audio)
        : manager_(std::move(manager)), phase_(std::move(phase)), audio_(audio) {}

    StickViewState state() const override;
    void offerFirmwareUpdate() override;
    void installFirmware() override;
    void declineUpdate() override;
    void askForAttention() override;
    void pairOverUSB() override;
    void cancelPairing() override;
    void forgetStick() override;
    void startBluetoothPairing() override;
    void linkNearbyStick(const std::string& id) override;
    void answerBluetoothCode(bool matches) override;
    void sendCommand(AccessoryWire::Command command) override;
    void setOutputName(std::optional<std::string> name) override;
    void setBrightness(double brightness) override;
    void setShowWindowOnConnect(bool show) override;
    std::vector<std::string> outputDeviceNames() override;

  private:
    void with(const std::function<void(AccessoryManager&)>& action);

    std::function<AccessoryManager*()> manager_;
    std::function<LockModel::Phase()> phase_;
    platform::AudioSystem& audio_;
};

} // namespace vvx::accessory
