#pragma once
// The protection level as the command-line tools take it: the application's level names or a
// reshaping strength from 0 to 1.

#include <optional>
#include <string_view>

namespace vvx::tools {

inline constexpr std::string_view kLevelChoices = "balanced, strong, very-strong or 0..1";

// A level name (its strength from the engine), or a finite number from 0 to 1; nothing
// for anything else.
std::optional<float> parseLevel(std::string_view text);

} // namespace vvx::tools
