#pragma once
// IEEE 754 half precision: the bit conversions and rounding an array through 16-bit floats,
// which is what a 16-bit product or attention does to its operands here.

#include "engine/tensor/Array.h"

#include <cstdint>

namespace vvx::engine::tensor {

// Round to nearest, ties to even; overflow becomes infinity, NaN stays NaN.
std::uint16_t halfFromFloat(float value);
float floatFromHalf(std::uint16_t bits);
// Every value rounded to the nearest 16-bit float and widened back.
Array roundToHalf(const Array& a);

} // namespace vvx::engine::tensor
