#pragma once
// Spoken test material: espeak-ng speech turned into 16 kHz mono float samples by sox.

#include <string>
#include <vector>

namespace vvx::tools {

// Throws std::runtime_error when espeak-ng or sox is missing or fails.
std::vector<float> speak(const std::string& voice, const std::string& text);

} // namespace vvx::tools
