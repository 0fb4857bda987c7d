#pragma once
// The engine's small tensor: an immutable, row-major array of 32-bit floats with a shape.
// Operations are eager: each returns a new array, so nothing needs evaluating. Copies share
// their values, which keeps caches and weights cheap to hand out.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace vvx::engine::tensor {

using Shape = std::vector<std::int64_t>;

// Number of elements of a shape; throws EngineError for a negative dimension.
std::int64_t elementCount(const Shape& shape);

class Array {
  public:
    Array();
    // Throws EngineError when the values do not fill the shape exactly.
    Array(Shape shape, std::vector<float> values);

    static Array zeros(Shape shape);
    static Array full(Shape shape, float value);
    static Array scalar(float value);

    const Shape& shape() const noexcept { return shape_; }
    int ndim() const noexcept { return static_cast<int>(shape_.size()); }
    // A negative axis counts from the end.
    std::int64_t dim(int axis) const;
    int axis(int axis) const;
    std::int64_t size() const noexcept { return static_cast<std::int64_t>(values_->size()); }

    std::span<const float> values() const noexcept { return *values_; }
    const float* data() const noexcept { return values_->data(); }
    float at(std::initializer_list<std::int64_t> index) const;

    // Same values, another shape of the same size.
    Array reshape(Shape shape) const;

  private:
    Shape shape_;
    std::shared_ptr<const std::vector<float>> values_;
};

// 32-bit integer indices with a shape, for gathers.
struct IndexArray {
    Shape shape;
    std::vector<std::int32_t> values;
};

} // namespace vvx::engine::tensor
