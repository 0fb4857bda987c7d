/*
 * Provides SLIP framing for the ROM loader link. An encoded packet is wrapped in END bytes with
 * END and ESC escaped, and SlipDecoder rebuilds packets byte by byte, yielding each one at its
 * closing END.
 */
#include "app/accessory/Slip.h"

namespace vvx::accessory {

namespace {
constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;
} // namespace

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> out;
    // Reserves room for both END bytes plus one escape per eight bytes; more escapes just grow the
    // vector.
    out.reserve(packet.size() + 2 + packet.size() / 8);
    out.push_back(kEnd);
    for (std::uint8_t b : packet) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

// END both closes and opens a packet, so back-to-back ENDs yield no empty packet, and bytes before
// the first END are dropped. For example, C0 01 DB DC 02 C0 yields 01 C0 02.
std::optional<std::vector<std::uint8_t>> SlipDecoder::push(std::uint8_t byte) {
    if (byte == kEnd) {
        std::vector<std::uint8_t> done;
        done.swap(packet_);
        inPacket_ = true;
        escaped_ = false;
        if (done.empty()) return std::nullopt;
        return done;
    }
    if (!inPacket_) return std::nullopt;
    if (escaped_) {
        escaped_ = false;
        if (byte == kEscEnd) {
            byte = kEnd;
        } else if (byte == kEscEsc) {
            byte = kEsc;
        } else {
            // An invalid escape discards the packet, and nothing is kept until the next END.
            reset();
            return std::nullopt;
        }
    } else if (byte == kEsc) {
        escaped_ = true;
        return std::nullopt;
    }
    packet_.push_back(byte);
    // An overlong packet is discarded the same way.
    if (packet_.size() > maxPacket_) reset();
    return std::nullopt;
}

void SlipDecoder::reset() {
    packet_.clear();
    escaped_ = false;
    inPacket_ = false;
}

} // namespace vvx::accessory
