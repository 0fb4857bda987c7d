#pragma once
// The stick's status message, carried by both links: its phone, call and battery, the audio it
// has buffered and its front-button press counter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vvx::accessory {

struct AccessoryStatus {
    enum class Phone : std::uint8_t { none = 0, connecting = 1, connected = 2 };

    Phone phone = Phone::none;
    std::uint8_t sco = 0; // 0 none, 1 narrowband, 2 wideband
    bool call = false;
    std::uint8_t callSetup = 0;
    std::uint8_t speakerVolume = 15;
    std::uint8_t flags = 0;
    std::uint16_t bufferedMs = 0;
    std::uint16_t underruns = 0;
    std::uint16_t batteryMillivolts = 0;
    std::uint16_t lost = 0;
    std::uint8_t buttonPresses = 0;
    int batteryPercent = 0;
    std::uint8_t firmware = 0;
    std::string phoneName;

    static constexpr std::uint8_t kChargingFlag = 0x20;
    static constexpr std::size_t kMinSize = 20;

    bool charging() const noexcept { return (flags & kChargingFlag) != 0; }

    // None when the message is shorter than 20 bytes or its kind byte is not 2.
    static std::optional<AccessoryStatus> parse(std::span<const std::uint8_t> bytes);
    bool operator==(const AccessoryStatus&) const = default;
};

} // namespace vvx::accessory
