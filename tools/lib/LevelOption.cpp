#include "tools/lib/LevelOption.h"

#include "engine/stage/ProtectionLevel.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace vvx::tools {

std::optional<float> parseLevel(std::string_view text) {
    if (const auto level = engine::protectionLevelNamed(text)) return engine::stageStrength(*level);
    const std::string value(text);
    char* end = nullptr;
    const float level = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(level) || level < 0.0f || level > 1.0f)
        return std::nullopt;
    return level;
}

} // namespace vvx::tools
