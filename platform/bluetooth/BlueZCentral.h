#pragma once
// The Bluetooth LE central over BlueZ's D-Bus interface: the first adapter's state, discovery
// filtered on a service, connections, GATT reads, writes and notifications, writes without
// response paced by the calls still in flight, and bonding through an agent of our own that
// hands the code to compare to the delegate. D-Bus is served on a thread of its own; every event
// reaches the delegate through the owner's executor, and every call is made on the owner's
// thread.

#include "platform/Executor.h"
#include "platform/bluetooth/BluetoothCentral.h"

#include <memory>
#include <string>

namespace vvx::platform {

class BlueZBus;

class BlueZCentral final : public BluetoothCentral {
  public:
    struct Options {
        // The bus BlueZ is on: the system bus when empty.
        std::string busAddress;
        // Whose manufacturer data the delegate hears when a device advertises several.
        std::uint16_t company = 0;
        // Where our agent lives on the bus.
        std::string agentPath = "/app/veilvox/agent";
    };

    // owner runs on the thread that makes the calls and hears the events.
    BlueZCentral(Executor& owner, Options options);
    ~BlueZCentral() override;
    BlueZCentral(const BlueZCentral&) = delete;
    BlueZCentral& operator=(const BlueZCentral&) = delete;

    void setDelegate(BluetoothCentralDelegate* delegate) override;
    BluetoothState state() const override;
    std::vector<std::string> connectedPeripherals(const std::string& service) override;
    void scan(const std::string& service) override;
    void stopScan() override;
    void connect(const std::string& peripheral) override;
    void cancelConnection(const std::string& peripheral) override;
    void discoverServices(const std::string& peripheral,
                          const std::vector<std::string>& services) override;
    void discoverCharacteristics(const std::string& peripheral, const std::string& service,
                                 const std::vector<std::string>& characteristics) override;
    void setNotify(const std::string& peripheral, const std::string& characteristic,
                   bool on) override;
    void read(const std::string& peripheral, const std::string& characteristic) override;
    void write(const std::string& peripheral, const std::string& characteristic,
               std::span<const std::uint8_t> value, bool withResponse) override;
    void bond(const std::string& peripheral) override;
    void confirm(const std::string& peripheral, bool matches) override;
    bool canSendWithoutResponse(const std::string& peripheral) const override;

    // Writes without response that may be on their way at once, per peripheral.
    static constexpr int kWriteWindow = 4;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::string agentPath_;
    std::unique_ptr<BlueZBus> bus_;
};

} // namespace vvx::platform
