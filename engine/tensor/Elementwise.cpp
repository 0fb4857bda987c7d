/*
 * Broadcasting rules and the operations built on them. Binary operations go through zipWith, which
 * reads both operands through broadcast strides. Unary ones go through map. Each writes a new
 * array into a pooled buffer. The two reductions, a running maximum along one axis and a maximum
 * over trailing axes, walk the row-major layout directly.
 */
#include "engine/tensor/Elementwise.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vvx::engine::tensor {

Shape broadcastShape(const Shape& a, const Shape& b) {
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Shapes are aligned at their last dimension and missing leading ones count as 1. {3, 1}
        // with {4} gives {3, 4}, 0 with 1 gives 0, and 0 with 5 throws.
        const std::int64_t da = i < n - a.size() ? 1 : a[i - (n - a.size())];
        const std::int64_t db = i < n - b.size() ? 1 : b[i - (n - b.size())];
        if (da != db && da != 1 && db != 1) throw EngineError("shapes do not broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

std::vector<std::int64_t> broadcastStrides(const Shape& shape, const Shape& target) {
    if (shape.size() > target.size()) throw EngineError("shapes do not broadcast");
    std::vector<std::int64_t> strides(target.size(), 0);
    std::int64_t stride = 1;
    // Walks from the last dimension and accumulates this shape's own row-major stride. Size-1
    // dimensions, and leading target dimensions the shape lacks, keep stride 0. For {3, 1} against
    // {3, 4} the strides are {1, 0}, so element (i, j) reads offset i.
    for (std::size_t k = shape.size(); k-- > 0;) {
        const std::size_t t = k + (target.size() - shape.size());
        if (shape[k] != target[t] && shape[k] != 1) throw EngineError("shapes do not broadcast");
        strides[t] = shape[k] == 1 ? 0 : stride;
        stride *= shape[k];
    }
    return strides;
}

Array broadcastTo(const Array& a, const Shape& target) {
    // The zeros only supply the target shape; every value comes from a.
    return zipWith(a, Array::zeros(target), [](float x, float) { return x; });
}

Array add(const Array& a, const Array& b) {
    return zipWith(a, b, [](float x, float y) { return x + y; });
}
Array subtract(const Array& a, const Array& b) {
    return zipWith(a, b, [](float x, float y) { return x - y; });
}
Array multiply(const Array& a, const Array& b) {
    return zipWith(a, b, [](float x, float y) { return x * y; });
}
Array maximum(const Array& a, const Array& b) {
    // std::max returns its first argument unless the second compares greater. A NaN in b is
    // therefore dropped, while a NaN in a is kept.
    return zipWith(a, b, [](float x, float y) { return std::max(x, y); });
}
Array add(const Array& a, float b) {
    return map(a, [b](float x) { return x + b; });
}
Array multiply(const Array& a, float b) {
    return map(a, [b](float x) { return x * b; });
}
Array divide(const Array& a, float b) {
    return map(a, [b](float x) { return x / b; });
}
Array maximum(const Array& a, float b) {
    return map(a, [b](float x) { return std::max(x, b); });
}
Array clip(const Array& a, float low, float high) {
    // std::clamp requires low to be no greater than high.
    return map(a, [low, high](float x) { return std::clamp(x, low, high); });
}

Array sqrt(const Array& a) {
    return map(a, [](float x) { return std::sqrt(x); });
}
Array cos(const Array& a) {
    return map(a, [](float x) { return std::cos(x); });
}
Array sin(const Array& a) {
    return map(a, [](float x) { return std::sin(x); });
}
Array log10(const Array& a) {
    return map(a, [](float x) { return std::log10(x); });
}
Array log1p(const Array& a) {
    return map(a, [](float x) { return std::log1p(x); });
}
Array tanh(const Array& a) {
    return map(a, [](float x) { return std::tanh(x); });
}
Array sigmoid(const Array& a) {
    // For large negative x the exponential overflows to infinity and the result is 0 rather than
    // NaN.
    return map(a, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
}
Array silu(const Array& a) {
    return map(a, [](float x) { return x / (1.0f + std::exp(-x)); });
}
Array gelu(const Array& a) {
    return map(a, [](float x) { return x * (1.0f + std::erf(x / 1.4142135f)) / 2.0f; });
}

Array cummax(const Array& a, int axis) {
    const int ax = a.axis(axis);
    std::int64_t outer = 1, inner = 1;
    for (int d = 0; d < ax; ++d)
        outer *= a.dim(d);
    for (int d = ax + 1; d < a.ndim(); ++d)
        inner *= a.dim(d);
    const std::int64_t length = a.dim(ax);
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(a.size()));
    // The copy is needed because a pooled buffer's contents are unspecified. Positions at t = 0
    // keep their own value.
    std::copy(a.values().begin(), a.values().end(), out.begin());
    for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t t = 1; t < length; ++t)
            for (std::int64_t i = 0; i < inner; ++i) {
                const std::size_t here = static_cast<std::size_t>((o * length + t) * inner + i);
                // Compares with the element one step earlier along the axis, which lies inner
                // positions back: {1, 3, 2} becomes {1, 3, 3}.
                out[here] = std::max(out[here], out[here - static_cast<std::size_t>(inner)]);
            }
    return Array(a.shape(), std::move(out));
}

Array maxOverLast(const Array& a, int count) {
    if (count < 1 || count > a.ndim())
        throw EngineError("reduction over more axes than the array has");
    Shape shape = a.shape();
    std::int64_t inner = 1;
    for (int k = 0; k < count; ++k) {
        // The reduced axes are the trailing ones, so each output value covers a contiguous run of
        // inner inputs. Shape {2, 3, 4} with count 2 gives shape {2, 1, 1}, outer 2 and inner 12.
        auto& d = shape[shape.size() - 1 - static_cast<std::size_t>(k)];
        inner *= d;
        d = 1;
    }
    const std::int64_t outer = elementCount(shape);
    std::vector<float> out(static_cast<std::size_t>(outer),
                           -std::numeric_limits<float>::infinity());
    for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t i = 0; i < inner; ++i)
            out[static_cast<std::size_t>(o)] =
                std::max(out[static_cast<std::size_t>(o)], a.data()[o * inner + i]);
    return Array(std::move(shape), std::move(out));
}

} // namespace vvx::engine::tensor
