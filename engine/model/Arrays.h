#pragma once
// Reading named parameter arrays as tensors.

#include "engine/assets/ArrayFile.h"
#include "engine/tensor/Array.h"

#include <string_view>

namespace vvx::engine::model {

// The array under name (EngineError "missing " + name when the file lacks it).
tensor::Array readArray(const ArrayFile& file, std::string_view name);
tensor::Array toArray(const Tensor& tensor);

} // namespace vvx::engine::model
