#pragma once
// How settings values are written as JSON: Booleans, integers, real numbers, strings and lists
// as themselves (a real number always with a fraction or exponent, so it reads back as one),
// bytes as {"hex": "..."}.

#include "platform/settings/SettingsStore.h"

#include <string>

namespace vvx::platform {

std::string settingsToJson(const SettingsStore::Values& values);
// Throws std::runtime_error naming what is wrong.
SettingsStore::Values settingsFromJson(const std::string& text);

} // namespace vvx::platform
