/*
 * Builds the network from named arrays in an array file and runs it over whole sequences at once.
 * The constructor reads the encoder under "e.", the input and output projections "i" and "o", and
 * one block per "h<i>." prefix with dilation 2^(i mod c). compute delays the features by one
 * frame, encodes the mel frames and stretches the encoding to the frame count. It then passes the
 * joined features through the blocks and splits the output into the two scaled halves.
 */
#include "engine/model/VoiceNetwork.h"

#include "engine/EngineError.h"
#include "engine/model/Arrays.h"
#include "engine/model/DSP.h"
#include "engine/model/FrameOps.h"
#include "engine/tensor/BufferPool.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Layout.h"

#include <string>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Position 0 along an axis, that axis removed.
Array first(const Array& a, int axis) {
    const int ax = a.axis(axis);
    Shape shape = a.shape();
    shape.erase(shape.begin() + ax);
    return slice(a, ax, 0, 1).reshape(std::move(shape));
}

// Stored [out, in, k]: position 0 of the kernel axis, as [in, out].
Projection projection(const ArrayFile& file, const std::string& name) {
    // Only the first kernel position of the stored weights is kept, so the layer acts on each
    // frame alone; the transpose gives the [in, out] shape whose first axis inputWidth reports.
    return Projection{swapLast(first(readArray(file, name + ".w"), 2)),
                      readArray(file, name + ".b"), false};
}

// Row t of the result: taps[0] ∘ x[t − 2d] + taps[1] ∘ x[t − d] + taps[2] ∘ x[t] + bias, rows
// before 0 counting as zero.
Array dilatedTaps(const Array& x, const VoiceNetwork::Block& block) {
    const std::int64_t t = x.dim(0), c = x.dim(1), d = block.dilation;
    if (block.taps.shape() != Shape{3, c} || block.tapBias.size() != c)
        throw EngineError("block taps do not match the channels");
    // Every element of the buffer is overwritten by the loop below, so its previous contents do
    // not matter.
    std::vector<float> y = takeBuffer(static_cast<std::size_t>(t * c));
    const float* w = block.taps.data();
    for (std::int64_t r = 0; r < t; ++r) {
        float* out = y.data() + r * c;
        for (std::int64_t k = 0; k < c; ++k) {
            // Rows before 2d or d take zero for those terms, so row t never reads later rows; for
            // example, with d = 4, row 5 uses only x[1] and x[5] plus the bias.
            const float a = r >= 2 * d ? x.data()[(r - 2 * d) * c + k] * w[k] : 0.0f;
            const float b = r >= d ? x.data()[(r - d) * c + k] * w[c + k] : 0.0f;
            out[k] = a + b + x.data()[r * c + k] * w[2 * c + k] + block.tapBias.data()[k];
        }
    }
    return Array({t, c}, std::move(y));
}

} // namespace

VoiceNetwork::VoiceNetwork(const ArrayFile& file, const VoiceInfo& info)
    : info_(info), encoder_(file, "e.", info.h, true, false), input_(projection(file, "i")),
      output_(projection(file, "o")) {
    for (std::int64_t i = 0; i < info.b; ++i) {
        const std::string number = std::to_string(i);
        const std::string p = "h" + number + ".";
        blocks_.push_back(
            Block{std::int64_t{1} << (i % info.c), swapLast(first(readArray(file, p + "0.w"), 1)),
                  readArray(file, p + "0.b"), projection(file, p + "1"),
                  Norm{readArray(file, p + "2.w"), readArray(file, p + "2.b"), 1e-5f}});
    }
    // The output must split into two halves of 201 columns, one for each returned array.
    if (output_.weight.dim(1) != 2 * DSPConst::bins)
        throw EngineError("output projection does not make 402 values");
}

std::pair<Array, Array> VoiceNetwork::compute(const Array& spectrum, const Array& mel,
                                              const Array& variant, std::int64_t shift) const {
    const std::int64_t t = spectrum.dim(0);
    const Array lp = previousFrame(spectrum);
    const Array mp = previousFrame(mel);

    const Array encoded = encoder_.forward(mp.reshape({1, t, mel.dim(1)}));
    // Each encoder row is repeated twice along time, then padded at the end or cut to exactly t
    // rows; for example, 48 encoder rows with t = 100 become 96 rows plus 4 padded rows.
    Array e = repeat(first(encoded, 0), 0, 2);
    e = e.dim(0) < t ? pad(e, 0, 0, t - e.dim(0)) : slice(e, 0, 0, t);

    // The variant is copied to each of the t rows. The three parts are then joined column-wise as
    // spectrum, encoding, variant, the same order the loaders check inputWidth against.
    const Array v = broadcastTo(variant.reshape({1, variant.size()}), {t, variant.size()});
    Array x = silu(input_.apply(concatenate({lp, e, v}, 1)));
    for (const Block& block : blocks_) {
        const Array y = block.mix.apply(dilatedTaps(x, block));
        const std::int64_t c = x.dim(1);
        // The mix doubles the channel count: the sigmoid of the first c columns gates the silu of
        // the second c, and the gated sum with x is normalised, so x keeps c columns for the next
        // block.
        const Array gate = multiply(sigmoid(slice(y, 1, 0, c)), silu(slice(y, 1, c, 2 * c)));
        x = block.norm.apply(add(x, gate));
    }
    const Array o = output_.apply(x);
    Array a = tanh(smooth(slice(o, 1, 0, DSPConst::bins)));
    Array q = tanh(smooth(slice(o, 1, DSPConst::bins, 2 * DSPConst::bins)));
    // A shift of 0 or below leaves both outputs as they are, without advancing them.
    if (shift >= 1) {
        a = advance(a, shift);
        q = advance(q, shift);
    }
    return {multiply(a, info_.g), multiply(q, info_.p)};
}

} // namespace vvx::engine::model
