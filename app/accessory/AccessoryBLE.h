#pragma once
// The link to the paired stick over Bluetooth LE, used while no USB link is ready: finds the
// stick by its service, connects, runs the sealed handshake with the stored pairing key, then
// carries sealed commands, status and audio. Reconnects to the same stick after a drop until
// stopped; a stick that fails the proof holds another key and is passed over, not retried.
// Everything runs on the thread that delivers the central's events.

#include "app/accessory/AccessoryLink.h"
#include "app/accessory/AccessorySession.h"
#include "platform/bluetooth/BluetoothCentral.h"

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vvx::accessory {

class AccessoryBLE final : public AccessoryLink, public platform::BluetoothCentralDelegate {
  public:
    // Sealed uplink audio frames that may wait for the radio (160 ms of audio).
    static constexpr std::size_t kMaxPendingAudio = 8;

    // The central must deliver its events to this link. Scanning starts once Bluetooth is on.
    AccessoryBLE(const AccessorySession::Key& key, platform::BluetoothCentral& central);
    ~AccessoryBLE() override;
    AccessoryBLE(const AccessoryBLE&) = delete;
    AccessoryBLE& operator=(const AccessoryBLE&) = delete;

    AccessoryTransport kind() const noexcept override { return AccessoryTransport::bluetooth; }
    bool ready() const noexcept override { return ready_; }
    void send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) override;
    void sendAudio(std::span<const std::uint8_t> packet) override;

    void stop();
    void resume();

    std::function<void(const AccessoryStatus&)> onStatus;
    std::function<void(std::span<const std::uint8_t>)> onAudio;
    std::function<void(bool)> onReady;
    // The stick answered a command's write: taken (true) or refused (false).
    std::function<void(bool)> onCommandWritten;

    // BluetoothCentralDelegate
    void stateChanged(platform::BluetoothState state) override;
    void discovered(const std::string& peripheral,
                    const std::optional<std::vector<std::uint8_t>>& manufacturerData) override;
    void connected(const std::string& peripheral) override;
    void failedToConnect(const std::string& peripheral) override;
    void disconnected(const std::string& peripheral) override;
    void servicesDiscovered(const std::string& peripheral, const std::vector<std::string>& services,
                            bool ok) override;
    void characteristicsDiscovered(const std::string& peripheral, const std::string& service,
                                   const std::vector<std::string>& characteristics,
                                   bool ok) override;
    void valueUpdated(const std::string& peripheral, const std::string& characteristic,
                      const std::optional<std::vector<std::uint8_t>>& value) override;
    void wrote(const std::string& peripheral, const std::string& characteristic, bool ok) override;
    void readyToSend(const std::string& peripheral) override;
    void bonded(const std::string&, bool) override {}
    // The link never bonds; linking does.
    void confirmationRequested(const std::string&, std::uint32_t) override {}

  private:
    void scan();
    void connect(const std::string& peripheral);
    void handshake(std::span<const std::uint8_t> value);
    void pumpAudio();
    // Ends the connection; its session goes with it.
    void drop();
    void forgetConnection();
    void setReady(bool ready);
    bool isCurrent(const std::string& peripheral) const;

    AccessorySession::Key key_;
    platform::BluetoothCentral& central_;
    std::optional<std::string> peripheral_;
    std::set<std::string> chars_;
    std::optional<AccessorySession> session_;
    std::deque<std::vector<std::uint8_t>> pending_;
    // Sticks that failed the proof: they hold another key, so reconnecting cannot help.
    std::set<std::string> refused_;
    bool stopped_ = false;
    bool ready_ = false;
};

} // namespace vvx::accessory
