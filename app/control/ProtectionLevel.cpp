/*
 * Converts protection levels between the stored integers and the enum, gives the names and
 * captions shown for them, and estimates one round's time from the CPU brand string.
 */
#include "app/control/ProtectionLevel.h"

namespace vvx::control {

std::optional<ProtectionLevel> protectionLevel(std::int64_t raw) {
    // The range check guards the cast: -1 or 3 gives none.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<ProtectionLevel>(raw);
}

std::int64_t rawValue(ProtectionLevel level) {
    return static_cast<std::int64_t>(level);
}

std::string_view displayName(ProtectionLevel level) {
    switch (level) {
    case ProtectionLevel::balanced:
        return "Balanced";
    case ProtectionLevel::strong:
        return "Strong";
    case ProtectionLevel::veryStrong:
        return "Very Strong";
    }
    // Reached only for a value outside the enumerators, which falls back to balanced's text, as
    // does the default in captionLabel.
    return "Balanced";
}

std::string_view captionLabel(ProtectionLevel level) {
    switch (level) {
    case ProtectionLevel::balanced:
        return "Recommended";
    case ProtectionLevel::strong:
        return "Stronger";
    case ProtectionLevel::veryStrong:
        return "Strongest";
    }
    return "Recommended";
}

std::string levelCaption(std::int64_t delayMs, ProtectionLevel level) {
    // For example, 150 and strong give "Stronger · ~150 ms delay".
    return std::string(captionLabel(level)) + " \u00b7 ~" + std::to_string(delayMs) + " ms delay";
}

double estimatedRoundMs(std::string_view cpuBrand, bool lowPowerMode) {
    const auto has = [&](std::string_view word) { return cpuBrand.find(word) != cpuBrand.npos; };
    double base = 37;
    // Ultra or Max is checked first, so a brand that also contains Pro still gets 20. For example,
    // "Max" gives 20, or 22 in low-power mode, and an unmatched brand gives 37, or 40.7.
    if (has("Ultra") || has("Max"))
        base = 20;
    else if (has("Pro"))
        base = 25;
    return lowPowerMode ? base * 1.1 : base;
}

} // namespace vvx::control
