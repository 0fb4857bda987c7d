#pragma once
// The speech encoder of the model path: a transformer over log-mel frames (B, T, 80) with a
// two-layer convolutional stem (the second halving the frame rate), a learned positional table,
// pre-norm self-attention blocks and a final normalisation → (B, ⌊(T − 1) / 2⌋ + 1, D). Causal
// (`leftOnly`): each output frame depends only on the current and earlier input frames.
// Immutable after construction; forward passes may run on any thread.

#include "engine/assets/ArrayFile.h"
#include "engine/model/Projection.h"
#include "engine/tensor/Array.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vvx::engine::model {

class AudioEncoder {
  public:
    struct Block {
        Norm norm1;
        Projection qkv; // [D, 3D], the key part without bias
        Projection out; // [D, D]
        Norm norm2;
        Projection fc1; // [D, F]
        Projection fc2; // [F, D]
    };

    // Reads every array under `prefix`; blocks 0, 1, … as long as the file has block i's
    // "1.w". EngineError "missing " + name for any other absent array, and when `groups` does
    // not divide the width. `mixed`: large products and attention in 16-bit float.
    AudioEncoder(const ArrayFile& file, const std::string& prefix, std::int64_t groups,
                 bool leftOnly, bool mixed);

    // (B, T, 80) → (B, ⌊(T − 1) / 2⌋ + 1, D). EngineError when the stem leaves more frames
    // than the positional table has rows.
    tensor::Array forward(const tensor::Array& features) const;

    std::int64_t groups() const noexcept { return groups_; }
    std::int64_t width() const noexcept { return width_; }
    std::int64_t maxFrames() const noexcept { return table_.dim(0); }
    bool leftOnly() const noexcept { return leftOnly_; }
    bool mixed() const noexcept { return mixed_; }
    std::size_t blockCount() const noexcept { return blocks_.size(); }

  private:
    tensor::Array stem(const tensor::Array& x, const tensor::Array& kernel,
                       const tensor::Array& bias, std::int64_t stride) const;

    tensor::Array aW_, aB_, bW_, bB_;
    tensor::Array table_;
    Norm finalNorm_;
    std::vector<Block> blocks_;
    std::int64_t groups_;
    std::int64_t width_;
    bool leftOnly_;
    bool mixed_;
};

} // namespace vvx::engine::model
