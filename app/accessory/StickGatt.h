#pragma once
// The stick's GATT service and characteristics: "0B7E00%02X-5A1D-4C8E-9F3A-2D6C0E4B7A10" with the
// number in the first group.

#include <cstdint>
#include <string>

namespace vvx::accessory {

enum class StickGatt : std::uint8_t {
    service = 0x01,
    uplinkAudio = 0x02,
    downlinkAudio = 0x03,
    status = 0x04,
    commands = 0x05,
    handshake = 0x06,
    linking = 0x07,
};

const std::string& uuid(StickGatt which);

} // namespace vvx::accessory
