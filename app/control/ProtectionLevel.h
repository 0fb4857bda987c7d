#pragma once
// The three strengths the user picks from, stored under "protectionStrength" as 0, 1 and 2,
// with their names and the caption under the level picker; and the first estimate of the time
// one processing round takes, used until a measured one exists.

#include "engine/stage/ProtectionLevel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::control {

// The engine's levels, which also map each to the reshaping stage's strength.
using engine::ProtectionLevel;

inline constexpr std::array<ProtectionLevel, 3> allProtectionLevels{
    ProtectionLevel::balanced, ProtectionLevel::strong, ProtectionLevel::veryStrong};

// None for anything but 0, 1 and 2.
std::optional<ProtectionLevel> protectionLevel(std::int64_t rawValue);
std::int64_t rawValue(ProtectionLevel level);
// "Balanced", "Strong", "Very Strong".
std::string_view displayName(ProtectionLevel level);
// "Recommended", "Stronger", "Strongest".
std::string_view captionLabel(ProtectionLevel level);
// "Stronger · ~150 ms delay".
std::string levelCaption(std::int64_t delayMs, ProtectionLevel level);

// Milliseconds per round from the processor's brand string, 10 % more in low-power mode.
double estimatedRoundMs(std::string_view cpuBrand, bool lowPowerMode);

} // namespace vvx::control
