#pragma once
// The protection levels users pick from, the stage strength each stands for, and the bound list
// every stage is built with. The router builds its stages from these; tools, tests and
// benchmarks take the same values from here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vvx::engine {

inline constexpr std::string_view kDefaultBounds = "0:0.45,1000:1.2,2000:1.6";

enum class ProtectionLevel : std::int64_t { balanced = 0, strong = 1, veryStrong = 2 };

constexpr float stageStrength(ProtectionLevel level) noexcept {
    switch (level) {
    case ProtectionLevel::balanced:
        return 0.82f;
    case ProtectionLevel::strong:
        return 0.90f;
    case ProtectionLevel::veryStrong:
        return 1.0f;
    }
    return 1.0f; // not a level: the strongest protection rather than a weaker one
}

// "balanced", "strong" or "very-strong", the spelling of the tools' command lines; absent for
// anything else.
constexpr std::optional<ProtectionLevel> protectionLevelNamed(std::string_view name) noexcept {
    if (name == "balanced") return ProtectionLevel::balanced;
    if (name == "strong") return ProtectionLevel::strong;
    if (name == "very-strong") return ProtectionLevel::veryStrong;
    return std::nullopt;
}

} // namespace vvx::engine
