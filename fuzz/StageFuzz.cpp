// Fuzzes the reshaping stage past its parsers: a level, a bound list, a scale on every stand-in
// parameter and audio in uneven blocks. The stage either refuses its parameters or returns
// samples within full scale, never NaN, whatever it is given.
//
// Input: 4 bytes level (float), 4 bytes parameter scale (float), 1 byte block length, then the
// bound list up to a newline, then the audio as 16-bit samples (with a few raw float values
// mixed in by the top bit of each pair).
#include "engine/EngineError.h"
#include "engine/stage/FrameStage.h"
#include "tools/StandInStageParameters.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

float floatAt(const std::uint8_t* p) {
    std::uint32_t bits;
    std::memcpy(&bits, p, 4);
    return std::bit_cast<float>(bits);
}

vvx::engine::ArrayFile scaled(float scale) {
    static const vvx::engine::ArrayFile base = vvx::tools::makeStandInStageParameters();
    if (scale == 1.0f) return base;
    auto arrays = base.arrays();
    for (auto& [name, tensor] : arrays)
        for (float& v : tensor.values)
            v *= scale;
    return vvx::engine::ArrayFile(std::move(arrays), base.metadata());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9 || size > 64 * 1024) return 0;
    const float level = floatAt(data);
    const float scale = floatAt(data + 4);
    const std::size_t block = std::size_t{data[8]} + 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);
    const std::size_t newline = std::min(rest.find('\n'), rest.size());
    const std::string_view bounds = rest.substr(0, newline);
    const auto* audio = data + 9 + std::min(newline + 1, rest.size());
    const std::size_t audioBytes = static_cast<std::size_t>(data + size - audio);

    std::vector<float> samples(audioBytes / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto word = static_cast<std::int16_t>(audio[2 * i] | audio[2 * i + 1] << 8);
        samples[i] = static_cast<float>(word) / 32768.0f;
        if (i % 97 == 3 && i + 2 < samples.size()) samples[i] = floatAt(audio + 2 * i);
    }
    try {
        vvx::engine::FrameStage stage(scaled(scale), bounds, level);
        for (std::size_t at = 0; at < samples.size(); at += block) {
            const auto n = std::min(block, samples.size() - at);
            for (float v : stage.process(std::span(samples).subspan(at, n)))
                if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();
        }
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
