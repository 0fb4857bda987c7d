#include "tools/lib/FloatWav.h"

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

namespace vvx::tools {

namespace {

constexpr std::uint32_t kHeaderBytes = 80; // RIFF 12 + fmt 8+40 + fact 8+4 + data 8
constexpr std::uint32_t kFrontCentre = 0x4;
// The IEEE-float sub-format GUID 00000003-0000-0010-8000-00aa00389b71, as stored.
constexpr std::array<std::uint8_t, 16> kFloatSubFormat{
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void tag(std::vector<std::uint8_t>& out, const char (&name)[5]) {
    out.insert(out.end(), name, name + 4);
}

// The header of a file of count samples; refuses what its 32-bit fields can't hold.
std::vector<std::uint8_t> header(std::uint64_t count, std::uint32_t sampleRate) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (sampleRate == 0 || sampleRate > limit / 4)
        throw std::length_error("too high a rate for a WAV file: " + std::to_string(sampleRate));
    if (count > (limit - kHeaderBytes) / 4)
        throw std::length_error("too many samples for a WAV file: " + std::to_string(count));
    const auto dataBytes = static_cast<std::uint32_t>(count * 4);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes);
    tag(out, "RIFF");
    put32(out, kHeaderBytes - 8 + dataBytes);
    tag(out, "WAVE");
    tag(out, "fmt ");
    put32(out, 40);
    put16(out, 0xFFFE); // extensible
    put16(out, 1);      // channels
    put32(out, sampleRate);
    put32(out, sampleRate * 4); // bytes per second
    put16(out, 4);              // block align
    put16(out, 32);             // bits per sample
    put16(out, 22);             // extension size
    put16(out, 32);             // valid bits
    put32(out, kFrontCentre);
    out.insert(out.end(), kFloatSubFormat.begin(), kFloatSubFormat.end());
    tag(out, "fact");
    put32(out, 4);
    put32(out, static_cast<std::uint32_t>(count));
    tag(out, "data");
    put32(out, dataBytes);
    return out;
}

// The header of a file with no samples yet, once its fields are known to hold `expected`.
std::vector<std::uint8_t> openingHeader(std::uint32_t sampleRate, std::uint64_t expected) {
    header(expected, sampleRate);
    return header(0, sampleRate);
}

} // namespace

FloatWavWriter::FloatWavWriter(const std::filesystem::path& path, std::uint32_t sampleRate,
                               std::uint64_t expected)
    : sampleRate_(sampleRate),
      // Checked before the file is made: nothing is created for a count that can't be written.
      bytes_(openingHeader(sampleRate, expected)), file_(path) {
    file_.write(bytes_);
}

void FloatWavWriter::append(std::span<const float> samples) {
    header(count_ + samples.size(), sampleRate_);
    bytes_.clear();
    for (const float sample : samples)
        put32(bytes_, std::bit_cast<std::uint32_t>(sample));
    file_.write(bytes_);
    count_ += samples.size();
}

void FloatWavWriter::finish() {
    file_.writeAt(0, header(count_, sampleRate_));
    file_.commit();
}

} // namespace vvx::tools
