#pragma once
// A model that can answer for the voice model over a fixed window of frames, fed with
// multi-arrays: three inputs (spectrum [1, 201, F], mel [1, 80, F], voice [1, Dz]) and two
// outputs ([N, 201, F′] of 32- or 16-bit floats, any strides), under the names that
// AcceleratedNames holds.

#include "engine/model/MultiArray.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::engine::model {

class AcceleratedModel {
  public:
    virtual ~AcceleratedModel() = default;
    // The shape declared for an input; none when there is no such array input.
    virtual std::optional<std::vector<std::int64_t>> inputShape(std::string_view name) const = 0;
    // EngineError when the inputs do not fit or the model cannot answer.
    virtual FeatureMap predict(const FeatureMap& inputs) const = 0;
};

// The feature names, kept scrambled in the program and restored once.
struct AcceleratedNames {
    std::string spectrum;
    std::string mel;
    std::string voice;
    std::string first;
    std::string second;

    static const AcceleratedNames& get();
};

} // namespace vvx::engine::model
