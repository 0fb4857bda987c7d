#include "tools/lib/FloatWav.h"

#include "tools/lib/FileWriting.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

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

} // namespace

std::vector<std::uint8_t> floatWavBytes(std::span<const float> samples, std::uint32_t sampleRate) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (samples.size() > (limit - kHeaderBytes) / 4 || sampleRate > limit / 4)
        throw std::length_error("too many samples or too high a rate for a WAV file");
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + dataBytes);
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
    put32(out, static_cast<std::uint32_t>(samples.size()));
    tag(out, "data");
    put32(out, dataBytes);
    for (const float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        put32(out, bits);
    }
    return out;
}

void writeFloatWav(const std::filesystem::path& path, std::span<const float> samples,
                   std::uint32_t sampleRate) {
    writeFile(path, floatWavBytes(samples, sampleRate));
}

} // namespace vvx::tools
