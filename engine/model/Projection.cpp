/*
 * Applies the shared layers: a projection multiplies by its weight, rounding through half
 * precision when flagged, and adds any bias; a norm delegates to layerNorm.
 */
#include "engine/model/Projection.h"

#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Half.h"
#include "engine/tensor/LinearAlgebra.h"

namespace vvx::engine::model {

using namespace tensor;

Array Projection::apply(const Array& x) const {
    Array y = half ? roundToHalf(matmul(roundToHalf(x), weight)) : matmul(x, weight);
    return bias ? add(y, *bias) : y;
}

Array Norm::apply(const Array& x) const {
    return layerNorm(x, weight, bias, eps);
}

} // namespace vvx::engine::model
