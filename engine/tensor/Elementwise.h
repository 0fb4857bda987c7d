#pragma once
// Elementwise arithmetic with numpy broadcasting, unary maps and the few reductions the model
// path needs.

#include "engine/tensor/Array.h"
#include "engine/tensor/BufferPool.h"

#include <cstddef>
#include <vector>

namespace vvx::engine::tensor {

// The shape two shapes broadcast to; EngineError when they do not.
Shape broadcastShape(const Shape& a, const Shape& b);
// Strides (in elements) that read an array of `shape` as if it had `target`'s shape: 0 along
// broadcast dimensions.
std::vector<std::int64_t> broadcastStrides(const Shape& shape, const Shape& target);
Array broadcastTo(const Array& a, const Shape& target);

template <typename F> Array map(const Array& a, F f) {
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(a.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = f(a.data()[i]);
    return Array(a.shape(), std::move(out));
}

template <typename F> Array zipWith(const Array& a, const Array& b, F f) {
    if (a.shape() == b.shape()) {
        std::vector<float> out = takeBuffer(static_cast<std::size_t>(a.size()));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = f(a.data()[i], b.data()[i]);
        return Array(a.shape(), std::move(out));
    }
    const Shape shape = broadcastShape(a.shape(), b.shape());
    const auto sa = broadcastStrides(a.shape(), shape);
    const auto sb = broadcastStrides(b.shape(), shape);
    const std::size_t n = shape.size();
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(elementCount(shape)));
    if (out.empty()) return Array(shape, std::move(out));
    // Walk the output in order with a counter; the last dimension is the inner loop.
    std::vector<std::int64_t> index(n, 0);
    const std::int64_t inner = n == 0 ? 1 : shape[n - 1];
    const std::int64_t ia = n == 0 ? 0 : sa[n - 1];
    const std::int64_t ib = n == 0 ? 0 : sb[n - 1];
    std::int64_t offA = 0, offB = 0;
    std::size_t o = 0;
    while (o < out.size()) {
        for (std::int64_t k = 0; k < inner; ++k)
            out[o++] = f(a.data()[offA + k * ia], b.data()[offB + k * ib]);
        std::size_t d = n >= 1 ? n - 1 : 0;
        while (d > 0) {
            --d;
            ++index[d];
            offA += sa[d];
            offB += sb[d];
            if (index[d] < shape[d]) break;
            offA -= sa[d] * shape[d];
            offB -= sb[d] * shape[d];
            index[d] = 0;
        }
    }
    return Array(shape, std::move(out));
}

Array add(const Array& a, const Array& b);
Array subtract(const Array& a, const Array& b);
Array multiply(const Array& a, const Array& b);
Array maximum(const Array& a, const Array& b);
Array add(const Array& a, float b);
Array multiply(const Array& a, float b);
Array divide(const Array& a, float b);
Array maximum(const Array& a, float b);
Array clip(const Array& a, float low, float high);

Array sqrt(const Array& a);
Array cos(const Array& a);
Array sin(const Array& a);
Array log10(const Array& a);
Array log1p(const Array& a);
Array tanh(const Array& a);
Array sigmoid(const Array& a);
// x · sigmoid(x)
Array silu(const Array& a);
// The exact GELU, x · (1 + erf(x / √2)) / 2.
Array gelu(const Array& a);

// Running maximum along an axis, from the first element up to and including each one.
Array cummax(const Array& a, int axis);
// Maximum over the last `count` axes, those axes kept with size 1.
Array maxOverLast(const Array& a, int count);

} // namespace vvx::engine::tensor
