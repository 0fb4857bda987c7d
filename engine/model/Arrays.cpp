/*
 * Reads named tensors from an array file as tensor arrays with the same shape and values.
 */
#include "engine/model/Arrays.h"

namespace vvx::engine::model {

tensor::Array toArray(const Tensor& tensor) {
    return tensor::Array(tensor.shape, tensor.values);
}

tensor::Array readArray(const ArrayFile& file, std::string_view name) {
    return toArray(file.array(name));
}

} // namespace vvx::engine::model
