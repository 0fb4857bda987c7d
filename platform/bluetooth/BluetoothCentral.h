#pragma once
// The central role of Bluetooth LE as the stick links use it: the adapter's state, discovery by
// service, connections, and reads, writes and notifications of GATT characteristics. Every
// event reaches the delegate on the thread of the link that owns the central; calls are made on
// that thread too. Peripherals and characteristics are named by the system's identifiers (the
// device's object path, the characteristic's UUID in upper case).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vvx::platform {

enum class BluetoothState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

class BluetoothCentralDelegate {
  public:
    virtual ~BluetoothCentralDelegate() = default;
    virtual void stateChanged(BluetoothState state) = 0;
    // manufacturerData: as on the air, company identifier first; none when not advertised.
    virtual void discovered(const std::string& peripheral,
                            const std::optional<std::vector<std::uint8_t>>& manufacturerData) = 0;
    virtual void connected(const std::string& peripheral) = 0;
    virtual void failedToConnect(const std::string& peripheral) = 0;
    virtual void disconnected(const std::string& peripheral) = 0;
    // The services asked for that the peripheral has; ok is false when discovery failed.
    virtual void servicesDiscovered(const std::string& peripheral,
                                    const std::vector<std::string>& services, bool ok) = 0;
    virtual void characteristicsDiscovered(const std::string& peripheral,
                                           const std::string& service,
                                           const std::vector<std::string>& characteristics,
                                           bool ok) = 0;
    // A read's answer or a notification; value is none on a failed read.
    virtual void valueUpdated(const std::string& peripheral, const std::string& characteristic,
                              const std::optional<std::vector<std::uint8_t>>& value) = 0;
    // A write with response completed (ok) or failed (for instance, bonding was not confirmed).
    virtual void wrote(const std::string& peripheral, const std::string& characteristic,
                       bool ok) = 0;
    // Writes without response can be accepted again.
    virtual void readyToSend(const std::string& peripheral) = 0;
    // A bond asked for with bond() was made (the user confirmed the code) or not.
    virtual void bonded(const std::string& peripheral, bool ok) = 0;
    // While bonding, the peripheral shows passkey (six digits) too: the user says whether the
    // two match, answered with confirm().
    virtual void confirmationRequested(const std::string& peripheral, std::uint32_t passkey) = 0;
};

class BluetoothCentral {
  public:
    virtual ~BluetoothCentral() = default;
    // The delegate hears the current state soon after, then every event; null detaches it.
    virtual void setDelegate(BluetoothCentralDelegate* delegate) = 0;
    virtual BluetoothState state() const = 0;
    // Peripherals the system is already connected to that offer service.
    virtual std::vector<std::string> connectedPeripherals(const std::string& service) = 0;
    virtual void scan(const std::string& service) = 0;
    virtual void stopScan() = 0;
    virtual void connect(const std::string& peripheral) = 0;
    virtual void cancelConnection(const std::string& peripheral) = 0;
    virtual void discoverServices(const std::string& peripheral,
                                  const std::vector<std::string>& services) = 0;
    virtual void discoverCharacteristics(const std::string& peripheral, const std::string& service,
                                         const std::vector<std::string>& characteristics) = 0;
    virtual void setNotify(const std::string& peripheral, const std::string& characteristic,
                           bool on) = 0;
    virtual void read(const std::string& peripheral, const std::string& characteristic) = 0;
    virtual void write(const std::string& peripheral, const std::string& characteristic,
                       std::span<const std::uint8_t> value, bool withResponse) = 0;
    // Bonds with the connected peripheral; the delegate hears the code to compare.
    virtual void bond(const std::string& peripheral) = 0;
    // The user's answer to confirmationRequested: the codes match (the bond goes on) or not.
    virtual void confirm(const std::string& peripheral, bool matches) = 0;
    // A write without response would be taken now.
    virtual bool canSendWithoutResponse(const std::string& peripheral) const = 0;
};

} // namespace vvx::platform
