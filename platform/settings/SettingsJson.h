#pragma once
// How settings values are written as JSON: Booleans, integers, real numbers, strings and lists
// as themselves (a real number always with a fraction or exponent, so it reads back as one),
// bytes as {"hex": "..."}.

#include "platform/settings/SettingsStore.h"

#include <string>
#include <vector>

namespace vvx::platform {

// Lists nest at most this deep; a value nested deeper is not read (the application never
// stores one, and reading one must not run the stack out).
inline constexpr int kMaxSettingDepth = 32;

struct DecodedSettings {
    SettingsStore::Values values;
    // Each value that could not be read and was left out, as "\"key\": why".
    std::vector<std::string> dropped;
};

std::string settingsToJson(const SettingsStore::Values& values);
// Throws std::runtime_error naming what is wrong when the text is not one JSON object; a value
// in it that can't be read is left out alone.
DecodedSettings settingsFromJson(const std::string& text);

} // namespace vvx::platform
