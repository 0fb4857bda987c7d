/*
 * Loads the speech encoder's arrays stored under one prefix, reshaping them once into the layouts
 * the tensor routines take and rounding them to 16-bit when mixed. forward runs the stem, then the
 * positional table, then the attention blocks, then the final norm, in that order. In the causal
 * case both the stem padding and an attention mask keep later frames out.
 */
#include "engine/model/AudioEncoder.h"

#include "engine/EngineError.h"
#include "engine/model/Arrays.h"
#include "engine/tensor/BufferPool.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Half.h"
#include "engine/tensor/Layout.h"
#include "engine/tensor/LinearAlgebra.h"

#include <cmath>
#include <limits>
#include <optional>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Stored (out, in, width); the convolution reads (out, width, in).
Array kernel(const ArrayFile& file, const std::string& name, bool half) {
    // In mixed mode the kernel is rounded to 16-bit once here, not on every pass.
    const Array k = transpose(readArray(file, name), {0, 2, 1});
    return half ? roundToHalf(k) : k;
}

Projection projection(const Array& weightOutIn, std::optional<Array> bias, bool half) {
    // Weights stored (out, in) become (in, out); only the weight is rounded, and the bias stays
    // 32-bit.
    const Array w = swapLast(weightOutIn);
    return Projection{half ? roundToHalf(w) : w, std::move(bias), half};
}

} // namespace

AudioEncoder::AudioEncoder(const ArrayFile& file, const std::string& prefix, std::int64_t groups,
                           bool leftOnly, bool mixed)
    : aW_(kernel(file, prefix + "c0.w", mixed)), aB_(readArray(file, prefix + "c0.b")),
      bW_(kernel(file, prefix + "c1.w", mixed)), bB_(readArray(file, prefix + "c1.b")),
      table_(readArray(file, prefix + "p")), finalNorm_{readArray(file, prefix + "n.w"),
                                                        readArray(file, prefix + "n.b"), 1e-5f},
      groups_(groups), width_(0), leftOnly_(leftOnly), mixed_(mixed) {
    if (table_.ndim() != 2) throw EngineError("positional table " + prefix + "p is not a matrix");
    width_ = table_.dim(1);
    if (groups_ < 1 || width_ % groups_ != 0)
        throw EngineError(std::string("encoder heads ") + std::to_string(groups_) +
                          " do not divide width " + std::to_string(width_));
    // Blocks are found by probing: the first index without a "1.w" array ends the stack.
    for (int i = 0;; ++i) {
        const std::string p = prefix + std::to_string(i) + ".";
        if (!file.contains(p + "1.w")) break;
        const auto get = [&](const char* suffix) { return readArray(file, p + suffix); };
        const Array q = get("1.w");
        const std::int64_t d = q.dim(0);
        const Norm norm1{get("0.w"), get("0.b"), 1e-5f};
        // Query, key and value weights (1, 2, 3) stack along the output axis into one [3D, D]
        // matrix; the key gets zero bias so that the bias vector still has 3D entries.
        const Array qkvWeight = concatenate({q, get("2.w"), get("3.w")}, 0);
        const Array qkvBias = concatenate({get("1.b"), Array::zeros({d}), get("3.b")}, 0);
        blocks_.push_back(Block{
            norm1, projection(qkvWeight, qkvBias, mixed), projection(get("4.w"), get("4.b"), mixed),
            Norm{get("5.w"), get("5.b"), 1e-5f}, projection(get("6.w"), get("6.b"), mixed),
            projection(get("7.w"), get("7.b"), mixed)});
    }
}

Array AudioEncoder::stem(const Array& x, const Array& kernel, const Array& bias,
                         std::int64_t stride) const {
    const Array in = mixed_ ? roundToHalf(x) : x;
    // Causal: both padding frames go before the first frame and none after; otherwise conv1d is
    // called with padding 1.
    Array y =
        leftOnly_ ? conv1d(pad(in, 1, 2, 0), kernel, stride, 0) : conv1d(in, kernel, stride, 1);
    if (mixed_) y = roundToHalf(y);
    return gelu(add(y, bias));
}

Array AudioEncoder::forward(const Array& features) const {
    if (features.ndim() != 3) throw EngineError("encoder input is not (batch, frames, bands)");
    // The first stem keeps the frame rate and the second uses stride 2, so 3000 input frames
    // become 1500.
    Array x = stem(stem(features, aW_, aB_, 1), bW_, bB_, 2);
    const std::int64_t batch = x.dim(0), frames = x.dim(1);
    if (frames > table_.dim(0))
        throw EngineError(std::string("encoder given ") + std::to_string(frames) +
                          " frames, its table holds " + std::to_string(table_.dim(0)));
    x = add(x, slice(table_, 0, 0, frames));

    const std::int64_t h = width_ / groups_;
    // With width 384 and 6 groups, h is 64 and the scores are scaled by 1/8.
    const float scale = 1.0f / std::sqrt(static_cast<float>(h));
    std::optional<Array> mask;
    if (leftOnly_) {
        // Entries above the diagonal are minus infinity, so query frame r cannot draw on frames
        // after r.
        std::vector<float> m = takeBuffer(static_cast<std::size_t>(frames * frames), 0.0f);
        for (std::int64_t r = 0; r < frames; ++r)
            for (std::int64_t c = r + 1; c < frames; ++c)
                m[static_cast<std::size_t>(r * frames + c)] =
                    -std::numeric_limits<float>::infinity();
        mask = Array({frames, frames}, std::move(m));
    }
    for (const Block& block : blocks_) {
        Array qkv = block.qkv.apply(block.norm1.apply(x)).reshape({batch, frames, 3, groups_, h});
        // (B, T, 3, G, h) is reordered to (3, B, G, T, h), so slicing the first axis yields query,
        // key and value per head.
        qkv = transpose(qkv, {2, 0, 3, 1, 4});
        if (mixed_) qkv = roundToHalf(qkv);
        const auto part = [&](std::int64_t i) {
            return slice(qkv, 0, i, i + 1).reshape({batch, groups_, frames, h});
        };
        Array attended = attention(part(0), part(1), part(2), scale, mask);
        if (mixed_) attended = roundToHalf(attended);
        attended = transpose(attended, {0, 2, 1, 3}).reshape({batch, frames, width_});
        x = add(x, block.out.apply(attended));
        x = add(x, block.fc2.apply(gelu(block.fc1.apply(block.norm2.apply(x)))));
    }
    return finalNorm_.apply(x);
}

} // namespace vvx::engine::model
