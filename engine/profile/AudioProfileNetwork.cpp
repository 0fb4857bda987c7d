/*
 * Checks the plain audio-profile model bytes and then runs them as two stacked gated recurrent
 * layers, 16 samples per step. The constructor validates the header, the exact length and every
 * weight before a FloatCursor slices the weights, in file order, into each layer's matrices and
 * biases. forward passes each step through both layers with affine and sigmoid, then projects the
 * top layer's state onto 16 outputs.
 */
#include "engine/profile/AudioProfileNetwork.h"

#include "engine/profile/AudioProfileError.h"
#include "engine/stage/MatVec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vvx::engine {
namespace {

constexpr int gates = 3 * AudioProfileNetwork::hidden;

// Little-endian, whatever the host's byte order.
std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// y = bias + matrix * x, single precision, row-major.
void affine(const std::vector<float>& matrix, const std::vector<float>& bias, const float* x,
            int cols, float* y) {
    // y starts as the bias so that the product is added on top of it.
    std::copy(bias.begin(), bias.end(), y);
    matVec(static_cast<int>(bias.size()), cols, matrix.data(), cols, x, 1.0f, y);
}

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

class FloatCursor {
  public:
    explicit FloatCursor(const std::uint8_t* p) : p_(p) {}
    // Checks no bounds: it is only called after the constructor has checked the exact length.
    std::vector<float> take(std::size_t count) {
        std::vector<float> out(count);
        for (auto& v : out) {
            const std::uint32_t bits = readU32(p_);
            std::memcpy(&v, &bits, sizeof v);
            p_ += 4;
        }
        return out;
    }

  private:
    const std::uint8_t* p_;
};

} // namespace

AudioProfileNetwork::AudioProfileNetwork(std::span<const std::uint8_t> data) {
    if (data.size() < 16) throw AudioProfileError();
    if (readU32(data.data()) != magic || readU32(data.data() + 4) != chunk ||
        readU32(data.data() + 8) != hidden || readU32(data.data() + 12) != 2)
        throw AudioProfileError();
    // The exact size is 16 header bytes plus 41,744 floats (layer one 15,744, layer two 24,960,
    // output 1,040), which makes 166,992 bytes.
    if (data.size() != modelBytes) throw AudioProfileError();
    for (std::size_t off = 16; off < data.size(); off += 4) {
        const std::uint32_t bits = readU32(data.data() + off);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // Every weight is checked before any is kept: one non-finite value, or one beyond ±100,
        // rejects the model.
        if (!std::isfinite(v) || std::fabs(v) > 100.0f) throw AudioProfileError();
    }
    FloatCursor cursor(data.data() + 16);
    // The first layer reads the 16-sample step; the second reads the first layer's 64-value state.
    for (int inputSize : {chunk, hidden}) {
        Layer layer;
        layer.inputSize = inputSize;
        layer.wx = cursor.take(static_cast<std::size_t>(gates * inputSize));
        layer.wh = cursor.take(static_cast<std::size_t>(gates * hidden));
        layer.bx = cursor.take(gates);
        layer.bh = cursor.take(gates);
        layers_.push_back(std::move(layer));
    }
    outW_ = cursor.take(static_cast<std::size_t>(chunk * hidden));
    outB_ = cursor.take(chunk);
}

std::vector<float> AudioProfileNetwork::forward(std::span<const float> samples) const {
    // Input past 512 samples is ignored, and empty input gives empty output.
    const std::size_t n = std::min<std::size_t>(samples.size(), maxSamples);
    std::vector<float> out;
    out.reserve(n);
    std::vector<std::vector<float>> state(layers_.size(), std::vector<float>(hidden, 0.0f));
    float x[hidden];
    float a[gates];
    float b[gates];
    float y[chunk];
    for (std::size_t start = 0; start < n; start += chunk) {
        for (std::size_t i = 0; i < chunk; ++i) {
            // A short last step is padded with zeros. Non-finite samples become 0 and all others
            // are clamped to ±1.
            float v = start + i < n ? samples[start + i] : 0.0f;
            x[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        const float* input = x;
        for (std::size_t l = 0; l < layers_.size(); ++l) {
            const Layer& layer = layers_[l];
            auto& h = state[l];
            affine(layer.wx, layer.bx, input, layer.inputSize, a);
            affine(layer.wh, layer.bh, h.data(), hidden, b);
            for (int k = 0; k < hidden; ++k) {
                const float r = sigmoid(a[k] + b[k]);
                const float z = sigmoid(a[hidden + k] + b[hidden + k]);
                // The reset gate scales only the recurrent part of the candidate, its bias
                // included.
                const float c = std::tanh(a[2 * hidden + k] + r * b[2 * hidden + k]);
                h[static_cast<std::size_t>(k)] = (1 - z) * c + z * h[static_cast<std::size_t>(k)];
            }
            input = h.data();
        }
        affine(outW_, outB_, state.back().data(), hidden, y);
        // Only outputs for real samples are kept: 40 samples run three steps and keep 16, 16 and 8
        // values.
        for (std::size_t i = 0; i < chunk && start + i < n; ++i)
            out.push_back(std::tanh(y[i]));
    }
    return out;
}

} // namespace vvx::engine
