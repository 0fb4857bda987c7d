/*
 * Stands in for the Bluetooth central: each command is appended to calls as a short text such as
 * "connect p" or "write c", writes are also kept whole, and state, connected peripherals and send
 * readiness come from public fields the test sets. Nothing is delivered by itself; the test calls
 * the delegate stored by setDelegate to play events. Arguments left out of a call's text
 * (services, characteristic lists, peripheral of reads and writes) are only visible through writes
 * or not at all.
 */
#pragma once
// A Bluetooth central for tests: records every call as a line, answers state and readiness as the
// test sets them. Events are delivered by the test calling the delegate.

#include "platform/bluetooth/BluetoothCentral.h"

#include <string>
#include <vector>

namespace vvx::testing {

class FakeBluetoothCentral final : public platform::BluetoothCentral {
  public:
    // One write as received, with the bytes copied out of the span.
    struct Write {
        std::string characteristic;
        std::vector<std::uint8_t> value;
        bool withResponse;
    };

    void setDelegate(platform::BluetoothCentralDelegate* d) override { delegate = d; }
    platform::BluetoothState state() const override { return currentState; }
    // The same list whatever service is asked about.
    std::vector<std::string> connectedPeripherals(const std::string&) override {
        return systemConnected;
    }
    void scan(const std::string& service) override { calls.push_back("scan " + service); }
    void stopScan() override { calls.push_back("stopScan"); }
    void connect(const std::string& p) override { calls.push_back("connect " + p); }
    void cancelConnection(const std::string& p) override { calls.push_back("cancel " + p); }
    void discoverServices(const std::string& p, const std::vector<std::string>&) override {
        calls.push_back("discoverServices " + p);
    }
    void discoverCharacteristics(const std::string& p, const std::string&,
                                 const std::vector<std::string>& list) override {
        // Records only how many characteristics were asked for, e.g. "discoverCharacteristics p
        // 3".
        calls.push_back("discoverCharacteristics " + p + " " + std::to_string(list.size()));
    }
    void setNotify(const std::string&, const std::string& c, bool on) override {
        // Names only the characteristic, so notifications on two peripherals look alike.
        calls.push_back(std::string(on ? "notify " : "unnotify ") + c);
    }
    void read(const std::string&, const std::string& c) override { calls.push_back("read " + c); }
    void write(const std::string&, const std::string& c, std::span<const std::uint8_t> value,
               bool withResponse) override {
        calls.push_back("write " + c);
        // Kept beside the call text so a test can check the bytes and the response mode.
        writes.push_back({c, {value.begin(), value.end()}, withResponse});
    }
    void bond(const std::string& p) override { calls.push_back("bond " + p); }
    void confirm(const std::string& p, bool matches) override {
        // "reject p" when the code did not match.
        calls.push_back(std::string(matches ? "confirm " : "reject ") + p);
    }
    bool canSendWithoutResponse(const std::string&) const override { return canSend; }

    // Whether a call with this exact text was made.
    bool called(const std::string& call) const {
        // Linear scan; a call made twice still answers true.
        for (const auto& c : calls)
            if (c == call) return true;
        return false;
    }

    platform::BluetoothCentralDelegate* delegate = nullptr;
    platform::BluetoothState currentState = platform::BluetoothState::unknown;
    std::vector<std::string> systemConnected;
    // True by default, so writes without response are never held back unless a test says so.
    bool canSend = true;
    std::vector<std::string> calls;
    std::vector<Write> writes;
};

} // namespace vvx::testing
