#pragma once
// SLIP framing of the ROM loader's packets: 0xC0 around each packet, 0xC0 inside sent as
// 0xDB 0xDC and 0xDB as 0xDB 0xDD.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::accessory {

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet);

// Collects packets from a byte stream one byte at a time. Bytes outside a packet are ignored;
// a bad escape or a packet longer than the limit is dropped until the next delimiter.
class SlipDecoder {
  public:
    explicit SlipDecoder(std::size_t maxPacket) : maxPacket_(maxPacket) {}
    // A whole non-empty packet when byte closes one.
    std::optional<std::vector<std::uint8_t>> push(std::uint8_t byte);
    void reset();

  private:
    std::size_t maxPacket_;
    std::vector<std::uint8_t> packet_;
    bool escaped_ = false;
    bool inPacket_ = false;
};

} // namespace vvx::accessory
