#include "tools/lib/LevelOption.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace vvx::tools {

std::optional<float> parseLevel(std::string_view text) {
    if (text == "balanced") return kBalancedLevel;
    if (text == "strong") return 0.90f;
    if (text == "very-strong") return 1.0f;
    const std::string value(text);
    char* end = nullptr;
    const float level = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(level) || level < 0.0f || level > 1.0f)
        return std::nullopt;
    return level;
}

} // namespace vvx::tools
