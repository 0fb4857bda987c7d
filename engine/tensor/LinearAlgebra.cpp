/*
 * Implements the tensor products over row-major float buffers, with every product going through
 * one CBLAS sgemm wrapper that first limits BLAS to a single thread. matmul either folds all
 * leading axes of a into rows when b is a plain matrix, or runs one product per batch index.
 * conv1d gathers each output frame's window into a column buffer and does one product against the
 * kernel read transposed. attention runs two products per head around a row softmax. Outputs come
 * from takeBuffer and move into the returned Array; scratch buffers go back through returnBuffer.
 */
#include "engine/tensor/LinearAlgebra.h"

#include "engine/EngineError.h"
#include "engine/tensor/BufferPool.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace vvx::engine::tensor {

namespace {

// The model path runs on one worker thread; BLAS threads of its own would compete with the
// audio threads.
void useOneThread() {
    // The flag is a function-local static, so the thread count is set by the first product only
    // and later calls cost one check.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// BLAS takes sizes and strides as int, so a value that is negative or above 2^31 − 1 is refused
// rather than truncated.
int blasInt(std::int64_t value) {
    if (value < 0 || value > 0x7FFFFFFF) throw EngineError("matrix too large");
    return static_cast<int>(value);
}

// C[M, N] = A[M, K] · B (B [K, N], or [N, K] read transposed), all row-major.
void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, const float* b,
          bool bTransposed, float* c) {
    if (m == 0 || n == 0) return;
    // With k zero the product is a sum over nothing, so C is zeroed here and BLAS is never handed
    // a zero leading dimension.
    if (k == 0) {
        std::fill(c, c + m * n, 0.0f);
        return;
    }
    useOneThread();
    // Row-major leading dimensions: k for A, n for B or k when B is stored [N, K] and read
    // transposed, n for C. With alpha 1 and beta 0, C is overwritten, so it need not be cleared
    // first.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, bTransposed ? CblasTrans : CblasNoTrans, blasInt(m),
                blasInt(n), blasInt(k), 1.0f, a, blasInt(k), b, blasInt(bTransposed ? k : n), 0.0f,
                c, blasInt(n));
}

} // namespace

Array matmul(const Array& a, const Array& b) {
    if (a.ndim() < 2 || b.ndim() < 2) throw EngineError("matmul needs matrices");
    // For example, a (2, 5, 3) times b [3, 4] gives m 5, k 3, n 4 and an output of shape (2, 5,
    // 4).
    const std::int64_t m = a.dim(-2), k = a.dim(-1), n = b.dim(-1);
    if (b.dim(-2) != k) throw EngineError("matmul of mismatched inner dimensions");
    Shape shape = a.shape();
    shape.back() = n;
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(elementCount(shape)));
    if (b.ndim() == 2) {
        // With a 2-D b, all leading axes of a fold into one row count, so (2, 5, 3) becomes a
        // single product over 10 rows of 3.
        std::int64_t rows = 1;
        for (int d = 0; d + 1 < a.ndim(); ++d)
            rows *= a.dim(d);
        gemm(rows, n, k, a.data(), b.data(), false, out.data());
        return Array(std::move(shape), std::move(out));
    }
    // Otherwise both operands must share every axis before the last two; nothing is broadcast.
    if (Shape(a.shape().begin(), a.shape().end() - 2) !=
        Shape(b.shape().begin(), b.shape().end() - 2))
        throw EngineError("matmul of mismatched batch dimensions");
    std::int64_t batches = 1;
    for (int d = 0; d + 2 < a.ndim(); ++d)
        batches *= a.dim(d);
    // Each batch slice is contiguous, so its offset is i times m·k in a, k·n in b and m·n in the
    // output.
    for (std::int64_t i = 0; i < batches; ++i)
        gemm(m, n, k, a.data() + i * m * k, b.data() + i * k * n, false, out.data() + i * m * n);
    return Array(std::move(shape), std::move(out));
}

Array conv1d(const Array& x, const Array& w, std::int64_t stride, std::int64_t padding) {
    if (x.ndim() != 3 || w.ndim() != 3 || x.dim(2) != w.dim(2))
        throw EngineError("conv1d needs (B, T, C) input and (out, width, C) kernel");
    if (stride < 1 || padding < 0) throw EngineError("conv1d needs a positive stride");
    const std::int64_t batch = x.dim(0), length = x.dim(1), in = x.dim(2);
    const std::int64_t out = w.dim(0), width = w.dim(1);
    // span is how far the kernel slides over the padded input; length 10, padding 1, width 3,
    // stride 2 give span 9 and frames ⌊9/2⌋ + 1 = 5.
    const std::int64_t span = length + 2 * padding - width;
    if (span < 0) throw EngineError("conv1d input shorter than its kernel");
    const std::int64_t frames = span / stride + 1;
    // Each output frame's receptive field laid out as one row of width · in values.
    std::vector<float> columns =
        takeBuffer(static_cast<std::size_t>(batch * frames * width * in), 0.0f);
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t j = 0; j < width; ++j) {
                // source is the input frame under tap j of output frame t; in the example, frame 0
                // tap 0 reads source −1, which is padding.
                const std::int64_t source = t * stride + j - padding;
                if (source < 0 || source >= length) continue;
                // Channels are the innermost axis of both x and a column row, so one copy moves
                // all in values of a tap.
                std::copy_n(x.data() + (b * length + source) * in, in,
                            columns.data() + ((b * frames + t) * width + j) * in);
            }
    std::vector<float> result = takeBuffer(static_cast<std::size_t>(batch * frames * out));
    // Columns [B·frames, width·in] times w read as [out, width·in] transposed give [B·frames,
    // out]; each output channel's (width, in) weights line up with a column row's order.
    gemm(batch * frames, out, width * in, columns.data(), w.data(), true, result.data());
    returnBuffer(std::move(columns));
    return Array({batch, frames, out}, std::move(result));
}

Array layerNorm(const Array& x, const Array& weight, const Array& bias, float eps) {
    const std::int64_t d = x.dim(-1);
    if (weight.size() != d || bias.size() != d)
        throw EngineError("layer norm parameters do not match the width");
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(x.size()));
    // The max guard avoids dividing by zero: with d zero the size is zero too, so no row runs.
    for (std::int64_t r = 0; r < x.size() / std::max<std::int64_t>(d, 1); ++r) {
        const float* row = x.data() + r * d;
        // Sums are kept in double, and the variance is taken in a second pass over centred values
        // rather than from a one-pass sum of squares.
        double sum = 0.0;
        for (std::int64_t i = 0; i < d; ++i)
            sum += static_cast<double>(row[i]);
        const double mean = sum / static_cast<double>(d);
        double square = 0.0;
        for (std::int64_t i = 0; i < d; ++i) {
            const double centred = static_cast<double>(row[i]) - mean;
            square += centred * centred;
        }
        // The variance divides by d, not d − 1; for a constant row, square is 0 and scale is
        // 1/√eps.
        const double scale =
            1.0 / std::sqrt(square / static_cast<double>(d) + static_cast<double>(eps));
        float* to = out.data() + r * d;
        for (std::int64_t i = 0; i < d; ++i)
            to[i] = static_cast<float>((static_cast<double>(row[i]) - mean) * scale) *
                        weight.data()[i] +
                    bias.data()[i];
    }
    return Array(x.shape(), std::move(out));
}

Array attention(const Array& q, const Array& k, const Array& v, float scale,
                const std::optional<Array>& mask) {
    // Tq may differ from Tk, but q and k must have the same rank and head width, and v must match
    // k exactly.
    if (q.ndim() < 2 || k.shape() != v.shape() || q.ndim() != k.ndim() || q.dim(-1) != k.dim(-1))
        throw EngineError("attention of mismatched shapes");
    const std::int64_t tq = q.dim(-2), tk = k.dim(-2), h = q.dim(-1);
    if (mask && (mask->ndim() != 2 || mask->dim(0) != tq || mask->dim(1) != tk))
        throw EngineError("attention mask of the wrong shape");
    // heads is the product of every axis before the last two, each of which must agree between q
    // and k.
    std::int64_t heads = 1;
    for (int d = 0; d + 2 < q.ndim(); ++d) {
        heads *= q.dim(d);
        if (q.dim(d) != k.dim(d)) throw EngineError("attention of mismatched batch dimensions");
    }
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(q.size()));
    // One Tq·Tk scores buffer serves every head, because each head's softmax and second product
    // finish before the next head overwrites it.
    std::vector<float> scores = takeBuffer(static_cast<std::size_t>(tq * tk));
    for (std::int64_t i = 0; i < heads; ++i) {
        gemm(tq, tk, h, q.data() + i * tq * h, k.data() + i * tk * h, true, scores.data());
        for (std::int64_t r = 0; r < tq; ++r) {
            float* row = scores.data() + r * tk;
            // Subtracting the row maximum keeps every exponent at or below zero, so exp cannot
            // overflow, and the softmax is unchanged.
            float top = -INFINITY;
            for (std::int64_t c = 0; c < tk; ++c) {
                // The mask is additive and shared by all heads; a large negative entry drives that
                // column's weight toward zero.
                row[c] = row[c] * scale + (mask ? mask->data()[r * tk + c] : 0.0f);
                top = std::max(top, row[c]);
            }
            float sum = 0.0f;
            for (std::int64_t c = 0; c < tk; ++c) {
                row[c] = std::exp(row[c] - top);
                sum += row[c];
            }
            for (std::int64_t c = 0; c < tk; ++c)
                row[c] /= sum;
        }
        // Weights [Tq, Tk] times v [Tk, h] give this head's [Tq, h] slice, so the output has q's
        // shape.
        gemm(tq, h, tk, scores.data(), v.data() + i * tk * h, false, out.data() + i * tq * h);
    }
    returnBuffer(std::move(scores));
    return Array(q.shape(), std::move(out));
}

} // namespace vvx::engine::tensor
