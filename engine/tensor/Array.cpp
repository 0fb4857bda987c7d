/*
 * Implements the shared-value array: shape checks and element counts, construction over a pooled
 * buffer, axis resolution, indexed reads and reshapes. Every value vector is wrapped in a shared
 * pointer whose deleter hands its storage back to the buffer pool when the last array sharing it
 * goes away, so copies and reshapes only share that pointer.
 */
#include "engine/tensor/Array.h"

#include "engine/EngineError.h"
#include "engine/tensor/BufferPool.h"

#include <string>

namespace vvx::engine::tensor {

// The product of the dimensions. An empty shape gives 1, which is a scalar, and any zero dimension
// gives 0.
std::int64_t elementCount(const Shape& shape) {
    std::int64_t count = 1;
    for (std::int64_t d : shape) {
        if (d < 0) throw EngineError(std::string("negative dimension ") + std::to_string(d));
        count *= d;
    }
    return count;
}

// A one-dimensional array of length zero, so its element count matches its empty vector.
Array::Array() : shape_{0}, values_(std::make_shared<const std::vector<float>>()) {}

Array::Array(Shape shape, std::vector<float> values) : shape_(std::move(shape)) {
    if (elementCount(shape_) != static_cast<std::int64_t>(values.size()))
        throw EngineError(std::string("shape holds ") + std::to_string(elementCount(shape_)) +
                          std::string(" values, given ") + std::to_string(values.size()));
    // The vector is stored const, so the deleter casts that away to move the storage into
    // returnBuffer, then deletes the emptied vector object.
    values_ = std::shared_ptr<const std::vector<float>>(
        new std::vector<float>(std::move(values)), [](const std::vector<float>* released) {
            auto* owned = const_cast<std::vector<float>*>(released);
            returnBuffer(std::move(*owned));
            delete owned;
        });
}

Array Array::zeros(Shape shape) {
    return full(std::move(shape), 0.0f);
}

Array Array::full(Shape shape, float value) {
    const auto count = static_cast<std::size_t>(elementCount(shape));
    return Array(std::move(shape), takeBuffer(count, value));
}

Array Array::scalar(float value) {
    return Array({}, {value});
}

int Array::axis(int axis) const {
    const int n = ndim();
    // On a three-dimensional array -1 resolves to 2, while -4 and 3 throw.
    const int resolved = axis < 0 ? axis + n : axis;
    if (resolved < 0 || resolved >= n)
        throw EngineError(std::string("axis ") + std::to_string(axis) + std::string(" outside ") +
                          std::to_string(n) + " dimensions");
    return resolved;
}

std::int64_t Array::dim(int axis) const {
    return shape_[static_cast<std::size_t>(this->axis(axis))];
}

float Array::at(std::initializer_list<std::int64_t> index) const {
    if (index.size() != shape_.size()) throw EngineError("index rank differs from the array's");
    std::int64_t offset = 0;
    std::size_t i = 0;
    for (std::int64_t v : index) {
        const std::int64_t d = shape_[i++];
        if (v < 0 || v >= d) throw EngineError("index outside the array");
        // The row-major offset is built one axis at a time: index {1, 2} in shape {3, 4} gives
        // (0·3 + 1)·4 + 2 = 6.
        offset = offset * d + v;
    }
    return (*values_)[static_cast<std::size_t>(offset)];
}

Array Array::reshape(Shape shape) const {
    if (elementCount(shape) != size()) throw EngineError("reshape changes the element count");
    Array out;
    out.shape_ = std::move(shape);
    // Shares the values instead of copying them, which the const storage allows.
    out.values_ = values_;
    return out;
}

} // namespace vvx::engine::tensor
