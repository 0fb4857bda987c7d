#pragma once
// The two layer types that the encoder and the voice model share: a linear projection applied
// as x · weight (+ bias), and the parameters of one layer normalisation.

#include "engine/tensor/Array.h"

#include <optional>

namespace vvx::engine::model {

struct Projection {
    tensor::Array weight; // [in, out]
    std::optional<tensor::Array> bias;
    // The product in 16-bit float: the input and the product rounded through half precision
    // (the weight is stored rounded already).
    bool half = false;

    tensor::Array apply(const tensor::Array& x) const;
};

struct Norm {
    tensor::Array weight;
    tensor::Array bias;
    float eps = 1e-5f;

    tensor::Array apply(const tensor::Array& x) const;
};

} // namespace vvx::engine::model
