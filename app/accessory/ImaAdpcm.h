#pragma once
// The IMA/DVI ADPCM coder of one stick audio codec: 4-bit codes, two per byte, the earlier
// sample in the low nibble.

#include <cstdint>
#include <span>
#include <vector>

namespace vvx::accessory {

struct ADPCMState {
    std::int16_t predictor = 0;
    std::uint8_t index = 0; // step index, 0..88

    static constexpr std::uint8_t kMaxIndex = 88;

    // Appends ceil(samples.size() / 2) bytes; an odd count leaves the last high nibble 0.
    void encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out);
    // Reads count codes from bytes (which must hold ceil(count / 2) bytes) into out.
    void decode(std::span<const std::uint8_t> bytes, std::size_t count, std::int16_t* out);

    bool operator==(const ADPCMState&) const = default;

  private:
    void apply(std::uint8_t code);
};

} // namespace vvx::accessory
