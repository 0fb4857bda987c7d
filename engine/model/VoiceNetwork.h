#pragma once
// The learned network of the voice model, from per-frame features to the pair of [T, 201]
// outputs: the encoder over delayed log-mel frames, an input projection, causal dilated
// residual blocks, an output projection, smoothing, the look-ahead shift and the two scales.
// Shared by the model's own path and the window model that answers for it.

#include "engine/assets/ArrayFile.h"
#include "engine/model/AudioEncoder.h"
#include "engine/model/Projection.h"
#include "engine/model/VoiceInfo.h"
#include "engine/tensor/Array.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vvx::engine::model {

class VoiceNetwork {
  public:
    struct Block {
        std::int64_t dilation;
        tensor::Array taps; // [3, C]: 2d back, d back, current
        tensor::Array tapBias;
        Projection mix; // [C, 2C]
        Norm norm;
    };

    // EngineError "missing " + name for an absent array.
    VoiceNetwork(const ArrayFile& file, const VoiceInfo& info);

    // spectrum: log(1 + 100·|X|) [T, 201]; mel: streaming log-mel [T, 80], both as the front
    // end makes them (the network delays them by one frame itself); variant [Dz]. shift ≥ 1
    // advances both outputs by that many frames.
    std::pair<tensor::Array, tensor::Array> compute(const tensor::Array& spectrum,
                                                    const tensor::Array& mel,
                                                    const tensor::Array& variant,
                                                    std::int64_t shift) const;

    // Columns the input projection expects: 201 + encoder width + variant length.
    std::int64_t inputWidth() const noexcept { return input_.weight.dim(0); }
    const AudioEncoder& encoder() const noexcept { return encoder_; }
    const std::vector<Block>& blocks() const noexcept { return blocks_; }
    const VoiceInfo& info() const noexcept { return info_; }

  private:
    VoiceInfo info_;
    AudioEncoder encoder_;
    Projection input_;
    std::vector<Block> blocks_;
    Projection output_;
};

} // namespace vvx::engine::model
