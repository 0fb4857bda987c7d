/*
 * Converts between 32-bit floats and IEEE half-precision bit patterns, and rounds arrays through
 * that format. Both directions split sign, exponent and mantissa, then handle the special,
 * subnormal and normal ranges separately.
 */
#include "engine/tensor/Half.h"

#include "engine/tensor/Elementwise.h"

#include <bit>
#include <cmath>

namespace vvx::engine::tensor {

std::uint16_t halfFromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) // NaN: keep it quiet
        return static_cast<std::uint16_t>(sign | 0x7E00u);
    if (magnitude >= 0x477FF000u) // rounds to beyond 65504
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (magnitude < 0x38800000u) { // below the smallest normal half: a subnormal or zero
        // Scale so that one unit of the result is 2^-24, then round to nearest even.
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;
        return static_cast<std::uint16_t>(sign |
                                          static_cast<std::uint16_t>(std::nearbyint(scaled)));
    }
    // Adding 0xFFF plus the lowest kept bit rounds the 13 dropped mantissa bits to nearest even,
    // and a carry out of the mantissa steps the exponent up. Subtracting 112 << 23 rebiases the
    // exponent from the float's 127 to the half's 15.
    const std::uint32_t rounded =
        magnitude + 0xFFFu + ((magnitude >> 13) & 1u) - (static_cast<std::uint32_t>(112) << 23);
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(rounded >> 13));
}

float floatFromHalf(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t mantissa = bits & 0x3FFu;
    float magnitude;
    if (exponent == 0)
        magnitude = static_cast<float>(mantissa) / 16777216.0f;
    else if (exponent == 31)
        magnitude = mantissa == 0 ? INFINITY : NAN;
    else
        magnitude = std::bit_cast<float>(((exponent + 112u) << 23) | (mantissa << 13));
    // The sign is put back last, so negative zero and negative NaN keep it.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
}

Array roundToHalf(const Array& a) {
    return map(a, [](float x) { return floatFromHalf(halfFromFloat(x)); });
}

} // namespace vvx::engine::tensor
