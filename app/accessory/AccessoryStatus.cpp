/*
 * Turns a raw status message into AccessoryStatus fields. parse checks the length and the kind
 * byte, then reads fixed offsets. Multi-byte fields are little-endian, and every byte after the
 * first 20 forms the phone name.
 */
#include "app/accessory/AccessoryStatus.h"

#include "app/accessory/AccessoryWire.h"

namespace vvx::accessory {

namespace {
// Low byte first: 0x34 0x12 gives 0x1234.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
} // namespace

std::optional<AccessoryStatus> AccessoryStatus::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMinSize || bytes[0] != 2) return std::nullopt;
    AccessoryStatus s;
    // Any phone byte other than 1 or 2 maps to none.
    switch (bytes[1]) {
    case 1:
        s.phone = Phone::connecting;
        break;
    case 2:
        s.phone = Phone::connected;
        break;
    default:
        s.phone = Phone::none;
        break;
    }
    s.sco = bytes[2];
    s.call = bytes[3] != 0;
    s.callSetup = bytes[4];
    s.speakerVolume = bytes[5];
    s.flags = bytes[7];
    s.bufferedMs = u16(bytes, 8);
    s.underruns = u16(bytes, 10);
    s.batteryMillivolts = u16(bytes, 12);
    s.lost = u16(bytes, 14);
    s.buttonPresses = bytes[16];
    // The byte is read as signed, so 0xFF gives -1.
    s.batteryPercent = static_cast<std::int8_t>(bytes[17]);
    s.firmware = bytes[18];
    // A message of exactly 20 bytes gives an empty name.
    s.phoneName = AccessoryWire::utf8WithReplacement(bytes.subspan(kMinSize));
    return s;
}

} // namespace vvx::accessory
