#pragma once
// The engine's generator: SplitMix64 with the golden-ratio increment, and Gaussian noise drawn
// from it by the Box-Muller method. Deterministic across platforms: warm-ups and seeded
// initial values depend on it.

#include <cstdint>
#include <vector>

namespace vvx::engine {

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

// The mixing function of SplitMix64 without its final xor-shift.
constexpr std::uint64_t splitMixMix(std::uint64_t z) noexcept {
    const std::uint64_t y = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    return (y ^ (y >> 27)) * 0x94D049BB133111EBULL;
}

// The top 24 bits of mix(z) as a float in [0, 1).
constexpr float splitMixUniform(std::uint64_t z) noexcept {
    return static_cast<float>(splitMixMix(z) >> 40) * (1.0f / 16777216.0f);
}

// The full SplitMix64 output for z.
constexpr std::uint64_t splitMixInteger(std::uint64_t z) noexcept {
    const std::uint64_t x = splitMixMix(z);
    return x ^ (x >> 31);
}

// count normal values; advances state by 2 * gamma per pair (also for a last half-used pair).
// A count of 0 or less returns nothing and leaves state alone.
std::vector<float> gaussianNoise(std::int64_t count, std::uint64_t& state);

} // namespace vvx::engine
