#pragma once
// The bound list: comma-separated "hz:multiplier" pairs such as "0:0.45,1000:1.2,2000:1.6",
// turned into one multiplier per frequency bin (201 bins, 40 Hz apart). Each bound holds from
// its frequency up to the next higher one; below the lowest the multiplier is 1.

#include <array>
#include <string_view>

namespace vvx::engine {

inline constexpr int kBins = 201;

// Multipliers beyond this, either way, reshape nothing usefully and overflow the stage.
inline constexpr float kMaxBoundMultiplier = 100.0f;

// Fails with EngineError "bad bound shape <text> (want hz:mult,...)" when a piece does not give
// exactly two numbers or its multiplier lies beyond ±kMaxBoundMultiplier. Parts that are not
// finite numbers (text, NaN, infinities) are skipped.
std::array<float, kBins> boundGains(std::string_view text);

} // namespace vvx::engine
