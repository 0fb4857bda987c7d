#pragma once
// Small stand-in models for the model path's tests: the shapes of the shipped stand-in, sized
// so that a forward pass takes milliseconds.

#include "engine/model/DSP.h"
#include "tools/StandInVoiceModel.h"

#include <memory>
#include <random>
#include <vector>

namespace vvx::engine::model::fixtures {

inline tools::VoiceDesign smallDesign() {
    tools::VoiceDesign d;
    d.encoderWidth = 16;
    d.encoderHeads = 2;
    d.encoderBlocks = 2;
    d.encoderHidden = 32;
    d.tableRows = 64;
    d.channels = 12;
    d.blocks = 4;
    d.cycle = 2;
    d.variants = 2;
    d.variantLength = 4;
    d.ahead = 2;
    d.seed = 1234;
    return d;
}

inline std::shared_ptr<const DSP> standardDsp() {
    static const auto dsp =
        std::make_shared<const DSP>(tensor::Array({80, 201}, tools::standardMelBank()));
    return dsp;
}

// Voiced-sounding test audio: two drifting harmonics with a little noise.
inline std::vector<float> voiceLike(std::int64_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        v[static_cast<std::size_t>(i)] =
            0.3f * std::sin(2.0f * 3.14159265f * (140.0f + 20.0f * t) * t) +
            0.1f * std::sin(2.0f * 3.14159265f * 910.0f * t) + noise(rng);
    }
    return v;
}

} // namespace vvx::engine::model::fixtures
