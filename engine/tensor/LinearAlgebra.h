#pragma once
// The products of the model path, through single-threaded CBLAS: matrix products,
// one-dimensional convolution as im2col and one product, and scaled dot-product attention; with
// them layer normalisation.

#include "engine/tensor/Array.h"

#include <optional>

namespace vvx::engine::tensor {

// a (…, M, K) times b [K, N] → (…, M, N); or both (…, M, K) and (…, K, N) with the same
// leading dimensions, one product per leading index.
Array matmul(const Array& a, const Array& b);

// x (B, T, Cin) convolved with w (Cout, K, Cin): stride, zero padding on both sides, no
// dilation → (B, ⌊(T + 2·padding − K) / stride⌋ + 1, Cout). No bias.
Array conv1d(const Array& x, const Array& w, std::int64_t stride, std::int64_t padding);

// Normalisation over the last axis: (x − mean) / √(variance + eps) · weight + bias.
Array layerNorm(const Array& x, const Array& weight, const Array& bias, float eps);

// softmax(q · kᵀ · scale + mask) · v for q (…, Tq, h), k and v (…, Tk, h) and an optional
// additive mask [Tq, Tk].
Array attention(const Array& q, const Array& k, const Array& v, float scale,
                const std::optional<Array>& mask);

} // namespace vvx::engine::tensor
