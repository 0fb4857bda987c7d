#pragma once
// BlueZ with one simulated stick behind it (mock_bluez.py) on a private bus, and the test's
// handle on the stick: what it should send, what it received, what happened on the bus.

#include "tests/support/PrivateBus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vvx::testing {

class MockBlueZ {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // options as mock_bluez.py takes them ("--link-mode", "--key", "00ff...", ...).
    explicit MockBlueZ(const std::vector<std::string>& options);

    const std::string& address() const { return bus_.address(); }

    // The stick seals and notifies a status message or a downlink audio packet.
    void sendStatus(const Bytes& payload);
    void sendAudio(const Bytes& payload);
    // What the stick opened from the Mac's frames: characteristic number and payload.
    std::vector<std::pair<std::uint8_t, Bytes>> received();
    // The calls it took and what it did, in order ("Connect", "Pair", "key 00ff...", ...).
    std::vector<std::string> events();
    std::size_t count(const std::string& event);
    std::uint32_t passkey();

  private:
    PrivateBus bus_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> control_;
};

} // namespace vvx::testing
