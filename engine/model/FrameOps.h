#pragma once
// Row operations of the voice model over frames (axis 0 of a [T, F] array).

#include "engine/tensor/Array.h"

#include <cstdint>

namespace vvx::engine::model {

// Row 0 zero, row t = row t − 1: one frame of delay.
tensor::Array previousFrame(const tensor::Array& x);
// Row t = row min(t + s, T − 1): the frames moved s earlier, the last row repeated.
tensor::Array advance(const tensor::Array& x, std::int64_t s);
// Mean over frames t − 2 … t and bins f − 1 … f + 1, outside values counting as zero.
tensor::Array smooth(const tensor::Array& x);

} // namespace vvx::engine::model
