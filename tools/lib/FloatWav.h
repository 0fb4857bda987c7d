#pragma once
// Mono 32-bit float WAV files in the form every common reader accepts: the extensible "fmt "
// header (IEEE-float sub-format, front-centre channel) and a "fact" chunk with the frame count.

#include "engine/formats/OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vvx::tools {

// Writes one file block by block; nothing lands at path until finish(). The file is written
// through OutputFile and follows its rules on what it replaces.
//
// Errors: samples or a rate that the header's 32-bit sizes can't hold throw std::length_error;
// OutputFile's refusals and failures come through as it throws them.
class FloatWavWriter {
  public:
    // Refuses, before any file is made, a rate or an expected count the header can't hold.
    FloatWavWriter(const std::filesystem::path& path, std::uint32_t sampleRate,
                   std::uint64_t expected = 0);
    // Refuses, before writing any of them, samples beyond what the header can hold.
    void append(std::span<const float> samples);
    void finish();

  private:
    std::uint32_t sampleRate_;
    std::uint64_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
    engine::OutputFile file_;
};

} // namespace vvx::tools
