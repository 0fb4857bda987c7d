#pragma once
// Mono 32-bit float WAV files in the form every common reader accepts: the extensible "fmt "
// header (IEEE-float sub-format, front-centre channel) and a "fact" chunk with the frame count.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vvx::tools {

// The file's bytes. Throws std::length_error when the samples or the rate do not fit a RIFF
// file's 32-bit sizes.
std::vector<std::uint8_t> floatWavBytes(std::span<const float> samples, std::uint32_t sampleRate);

// Writes floatWavBytes to path, replacing the file; throws std::runtime_error on failure.
void writeFloatWav(const std::filesystem::path& path, std::span<const float> samples,
                   std::uint32_t sampleRate);

} // namespace vvx::tools
