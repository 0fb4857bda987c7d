#pragma once
// The stick's advertisement (manufacturer-specific data, 10 bytes) and a stick found in link mode.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory {

// The company identifier the stick advertises under (sent as 0xFF 0xFF).
inline constexpr std::uint16_t kStickCompanyId = 0xFFFF;

struct StickAdvertisement {
    std::uint8_t firmware = 0;
    bool linkMode = false; // the stick waits to be linked
    std::string identity;  // 8 upper-case hexadecimal digits
};

// None unless data is exactly 10 bytes: 0xFF 0xFF 'V' 'V', a firmware version of at least 4, the
// link-mode flag (1 means link mode) and 4 identity bytes.
std::optional<StickAdvertisement> parseStickAdvertisement(std::span<const std::uint8_t> data);

// A stick found in link mode.
struct NearbyStick {
    std::string id;   // the system's identifier of the Bluetooth device
    std::string name; // "Stick " and the identity
    std::uint8_t firmware = 0;
    bool operator==(const NearbyStick&) const = default;
};

} // namespace vvx::accessory
