#pragma once
// The accelerated voice model of this platform: the voice network fixed to a window of F
// frames and computed on the CPU, each layer one batched product over the whole window. It is
// made of two container entries:
//
//   "c"  JSON: {"frames": F,
//               "inputs":  {name: shape, ...}            the three inputs and their shapes
//               "outputs": {name: {"type": 65568|65552,  element type of the output
//                                  "layout": "bins"|"frames",  which axis is contiguous
//                                  "batch": N}, ...}     batch size of the output (≥ 1)
//               "model":   the voice model's description (b, c, l, h, g, p)}
//   "d"  safetensors: the voice network's arrays, named as in the voice model's array file.
//
// It answers with the network's outputs as they are (smoothed, shifted by the description's
// look-ahead and scaled), in the declared type and layout; batch elements past 0 are zero.

#include "engine/model/AcceleratedModel.h"
#include "engine/model/VoiceNetwork.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace vvx::engine::model {

class WindowModel : public AcceleratedModel {
  public:
    struct Output {
        int type = MultiArray::float32;
        bool binsContiguous = true;
        std::int64_t batch = 1;
    };

    // EngineError "accelerated model: " + what is wrong, for any malformed description or
    // weights; "missing " + name for an absent array.
    WindowModel(std::span<const std::uint8_t> description, std::span<const std::uint8_t> weights);

    std::optional<std::vector<std::int64_t>> inputShape(std::string_view name) const override;
    FeatureMap predict(const FeatureMap& inputs) const override;

    std::int64_t frames() const noexcept { return frames_; }

  private:
    std::int64_t frames_ = 0;
    std::map<std::string, std::vector<std::int64_t>, std::less<>> inputs_;
    std::map<std::string, Output, std::less<>> outputs_;
    std::unique_ptr<VoiceNetwork> network_;
};

} // namespace vvx::engine::model
