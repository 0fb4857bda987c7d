#pragma once
// What the audio bridge and the manager need of whichever link talks to the stick.

#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryWire.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vvx::accessory {

enum class AccessoryTransport { usb, bluetooth };

// "USB" or "Bluetooth": the first word of the audio route key, too.
constexpr std::string_view rawValue(AccessoryTransport t) noexcept {
    return t == AccessoryTransport::usb ? "USB" : "Bluetooth";
}

class AccessoryLink {
  public:
    virtual ~AccessoryLink() = default;
    virtual AccessoryTransport kind() const noexcept = 0;
    // The link can carry status, commands and audio now.
    virtual bool ready() const noexcept = 0;
    virtual void send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) = 0;
    virtual void sendAudio(std::span<const std::uint8_t> packet) = 0;
};

} // namespace vvx::accessory
