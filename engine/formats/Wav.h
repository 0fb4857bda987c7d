#pragma once
// RIFF/WAVE files: a reader that turns integer PCM (8, 16, 24, 32 bits) or float (32, 64 bits)
// files of any channel count, plain or extensible, into mono float samples; and writers of mono
// 32-bit float and 16-bit integer files.
//
// Errors: a failing file read or write throws std::filesystem::filesystem_error; a file that
// isn't a WAV file this reader can decode, and samples or rates the header can't hold, throw
// EngineError.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vvx::engine::Wav {

struct Audio {
    std::vector<float> samples; // channels averaged into one
    std::int64_t sampleRate = 0;
};

Audio read(const std::filesystem::path& path);
// The same for a file's bytes already in memory; name stands for the file in messages.
Audio decode(std::span<const std::uint8_t> bytes, const std::string& name);

// Both writers create missing folders and replace the file at path in one step: the bytes go
// to a temporary file beside it, which is renamed into place once complete.
void writeFloat(const std::filesystem::path& path, std::span<const float> samples,
                std::int64_t sampleRate);
// Samples are clamped to -1...1 and scaled by 32767, rounding to nearest (ties to even);
// NaN writes 0.
void writePCM16(const std::filesystem::path& path, std::span<const float> samples,
                std::int64_t sampleRate);

} // namespace vvx::engine::Wav
