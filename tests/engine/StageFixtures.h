#pragma once
// Parameters and signals shared by the reshaping-stage tests.

#include "engine/assets/ArrayFile.h"
#include "engine/stage/FrameStage.h"
#include "tools/StandInStageParameters.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace vvx::testing {

// The stand-in design's arrays and metadata, handed to `edit` before they become a file.
inline engine::ArrayFile
editedParameters(const std::function<void(std::map<std::string, engine::Tensor, std::less<>>&,
                                          std::map<std::string, std::string, std::less<>>&)>& edit,
                 const tools::StandInDesign& design = {}) {
    const engine::ArrayFile base = tools::makeStandInStageParameters(design);
    auto arrays = base.arrays();
    auto metadata = base.metadata();
    edit(arrays, metadata);
    return engine::ArrayFile(std::move(arrays), std::move(metadata));
}

// Voice-like test audio at 16 kHz: quiet noise, then harmonic bursts with a gliding pitch and
// changing vowel-like colour, separated by quiet gaps. Deterministic.
inline std::vector<float> speechLike(std::size_t samples, std::uint64_t seed = 7) {
    std::vector<float> out(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const float hiss = (static_cast<float>(seed >> 40) / 16777216.0f - 0.5f) * 2e-3f;
        const double t = static_cast<double>(i) / 16000.0;
        const double burst = std::fmod(t, 0.8);
        const double envelope =
            (t > 0.3 && burst > 0.3) ? std::sin(std::numbers::pi * (burst - 0.3) / 0.5) : 0.0;
        phase += 2.0 * std::numbers::pi *
                 (110.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 1.3 * t)) / 16000.0;
        double voice = 0.0;
        for (int harmonic = 1; harmonic <= 25; ++harmonic) {
            const double formant = 1.0 + 0.8 * std::sin(0.4 * harmonic + 3.0 * t);
            voice += formant / harmonic * std::sin(harmonic * phase);
        }
        out[i] = static_cast<float>(0.25 * envelope * voice) + hiss;
    }
    return out;
}

// The stage's output for `input` handed over in blocks of `block` samples.
inline std::vector<float> runInBlocks(engine::FrameStage& stage, std::span<const float> input,
                                      std::size_t block) {
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += block) {
        const auto ready = stage.process(input.subspan(at, std::min(block, input.size() - at)));
        out.insert(out.end(), ready.begin(), ready.end());
    }
    return out;
}

// Samples the stage has returned after `samples` in: 160·(N - L) - 200 for N >= L + 2 frames.
inline std::size_t returnedAfter(std::int64_t samples, std::int64_t lookahead) {
    const std::int64_t frames = samples < 201 ? 0 : (samples - 200) / 160 + 1;
    return frames < lookahead + 2 ? 0 : static_cast<std::size_t>(160 * (frames - lookahead) - 200);
}

} // namespace vvx::testing
