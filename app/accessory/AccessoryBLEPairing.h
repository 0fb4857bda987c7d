#pragma once
// Linking a stick that has never been paired, over Bluetooth: lists sticks in link mode, connects
// to the one the user picks, bonds with it (the user compares the code), writes a fresh pairing
// key into its linking characteristic only once the bond stands, and polls until the stick's
// user accepts or declines. One object per attempt; everything runs on the link's thread.

#include "app/accessory/AccessorySession.h"
#include "app/accessory/StickAdvertisement.h"
#include "platform/Executor.h"
#include "platform/bluetooth/BluetoothCentral.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vvx::accessory {

class AccessoryBLEPairing final : public platform::BluetoothCentralDelegate {
  public:
    static constexpr std::int64_t kDeadlineNanos = 90'000'000'000;
    static constexpr std::int64_t kPollNanos = 500'000'000;

    // executor runs the deadline and the polls on the same thread as the central's events.
    AccessoryBLEPairing(platform::BluetoothCentral& central, platform::Executor& executor);
    ~AccessoryBLEPairing() override;
    AccessoryBLEPairing(const AccessoryBLEPairing&) = delete;
    AccessoryBLEPairing& operator=(const AccessoryBLEPairing&) = delete;

    // Links the listed stick with this id; anything else is ignored without a report.
    void link(const std::string& id);
    // Ends the attempt for good; nothing is reported afterwards.
    void stop();
    // The user's answer to the code shown by onCode: it matches the stick's, or not.
    void answerCode(bool matches);

    std::function<void(const std::vector<NearbyStick>&)> onCandidates;
    std::function<void(const std::string&)> onMessage;
    std::function<void(const std::string&)> onFailure; // at most once
    // The six-digit code of the bond, to compare with the stick's and answer with answerCode.
    std::function<void(const std::string&)> onCode;
    std::function<void(const AccessorySession::Key&, std::uint8_t firmware)> onPaired;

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
    void readyToSend(const std::string&) override {}
    void bonded(const std::string& peripheral, bool ok) override;
    void confirmationRequested(const std::string& peripheral, std::uint32_t passkey) override;

  private:
    void fail(const std::string& text);
    bool isChosen(const std::string& peripheral) const;
    void message(const std::string& text);

    platform::BluetoothCentral& central_;
    platform::Executor& executor_;
    std::map<std::string, NearbyStick> discovered_;
    std::optional<std::string> peripheral_;
    bool hasCharacteristic_ = false;
    bool codeShown_ = false;
    std::optional<AccessorySession::Key> key_;
    platform::TimerHandle deadline_;
    platform::TimerHandle poll_;
    bool stopped_ = false;
    bool completed_ = false;
};

} // namespace vvx::accessory
