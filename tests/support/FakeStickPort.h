/*
 * Stands in for the stick behind the views: state returns whatever the test put in current, and
 * each action the views take is appended to calls as a short text. Only declineUpdate changes the
 * state, clearing the firmware setup as a real decline would be expected to.
 */
#pragma once
// A stick for the stick views' tests: the state is the test's to set, and every action the
// views take is recorded by name.

#include "app/accessory/StickViewState.h"

#include <string>
#include <vector>

namespace vvx::testing {

class FakeStickPort final : public accessory::StickPort {
  public:
    accessory::StickViewState state() const override { return current; }
    void offerFirmwareUpdate() override { calls.push_back("offerFirmwareUpdate"); }
    void installFirmware() override { calls.push_back("installFirmware"); }
    void declineUpdate() override {
        calls.push_back("declineUpdate");
        // Cleared, so a view reading state afterwards no longer offers the update.
        current.firmwareSetup = {};
    }
    void askForAttention() override { calls.push_back("askForAttention"); }
    void pairOverUSB() override { calls.push_back("pairOverUSB"); }
    void cancelPairing() override { calls.push_back("cancelPairing"); }
    void forgetStick() override { calls.push_back("forgetStick"); }
    void startBluetoothPairing() override { calls.push_back("startBluetoothPairing"); }
    void linkNearbyStick(const std::string& id) override { calls.push_back("link " + id); }
    void answerBluetoothCode(bool matches) override {
        calls.push_back(matches ? "code matches" : "code differs");
    }
    void sendCommand(accessory::AccessoryWire::Command command) override {
        // The command as its underlying number, since the enum has no text here.
        calls.push_back("command " + std::to_string(static_cast<int>(command)));
    }
    void setOutputName(std::optional<std::string> name) override {
        // No name means the system output, recorded as "<system>".
        calls.push_back("output " + name.value_or("<system>"));
    }
    void setBrightness(double value) override {
        // Scaled to a whole percent and truncated: 0.5 gives "brightness 50", 0.999 gives
        // "brightness 99".
        calls.push_back("brightness " + std::to_string(static_cast<int>(value * 100)));
    }
    void setShowWindowOnConnect(bool show) override {
        calls.push_back(show ? "show on connect" : "no show on connect");
    }
    std::vector<std::string> outputDeviceNames() override { return outputs; }

    accessory::StickViewState current;
    // Two names by default so output pickers have something to list.
    std::vector<std::string> outputs = {"Speakers", "USB Headset"};
    std::vector<std::string> calls;
};

} // namespace vvx::testing
