#pragma once
// The arrays that cross into and out of an accelerated model: a shape, strides in elements, an
// element type and the raw bytes, with the reading rules the voice model applies to outputs.

#include "engine/tensor/Array.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::engine::model {

struct MultiArray {
    // Element type numbers as accelerated models report them.
    static constexpr int float32 = 65568;
    static constexpr int float16 = 65552;
    static constexpr int float64 = 65600;

    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    int dataType = float32;
    std::vector<std::uint8_t> bytes;

    // A contiguous row-major array of 32-bit floats with a leading axis of size 1.
    static MultiArray fromArray(const tensor::Array& a);
};

using FeatureMap = std::map<std::string, MultiArray, std::less<>>;

// The output `name` of a prediction: batch element 0 of a three-dimensional [N, R, K] array of
// 32- or 16-bit floats read with its own strides, as [K, R]. EngineError "no " + name when it is
// absent or not three-dimensional; name + ": unexpected " + type for another element type;
// name + ": strides outside its data" when any element it names lies outside its bytes.
tensor::Array readOutput(std::string_view name, const FeatureMap& results);

} // namespace vvx::engine::model
