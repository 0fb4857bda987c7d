/*
 * Runs a small convolutional classifier over one model window of samples. Loading reads named
 * arrays, checks each one's shape and finiteness, builds the log-mel front end and rearranges the
 * convolution weights. Each prediction passes the features through layerCount convolutions with
 * ReLU, halving time by pairwise max between layers, then pools mean and max over time, runs two
 * dense layers and applies softmax. All buffers are sized once by the constructor, and predict
 * reuses them and returns a span into probabilities_.
 */
#include "app/voicecheck/VoiceNet.h"

#include "engine/EngineError.h"
#include "engine/stage/MatVec.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vvx::voicecheck {

namespace {

using engine::EngineError;

// Rejects a missing array, any shape other than the exact one expected, and any non-finite value.
const engine::Tensor& shaped(const engine::ArrayFile& arrays, const std::string& name,
                             std::vector<std::int64_t> shape) {
    if (!arrays.contains(name)) throw EngineError("missing " + name);
    const auto& tensor = arrays.array(name);
    if (tensor.shape != shape) throw EngineError("unexpected shape of " + name);
    for (const float v : tensor.values)
        if (!std::isfinite(v)) throw EngineError("non-finite value in " + name);
    return tensor;
}

// Reads one axis of an array of the given rank and bounds it to 1–4096, which limits the buffer
// sizes derived from it.
std::int64_t dimension(const engine::ArrayFile& arrays, const std::string& name, std::size_t axis,
                       std::size_t rank) {
    if (!arrays.contains(name)) throw EngineError("missing " + name);
    const auto& shape = arrays.array(name).shape;
    if (shape.size() != rank) throw EngineError("unexpected shape of " + name);
    const auto value = shape[axis];
    if (value <= 0 || value > 4096) throw EngineError("unexpected shape of " + name);
    return value;
}

void relu(std::span<float> values) {
    for (float& v : values)
        v = std::max(v, 0.0f);
}

} // namespace

// Any failure while reading or building is rethrown with the file name in front of it.
std::unique_ptr<VoiceNet> VoiceNet::load(const std::filesystem::path& path) {
    try {
        return std::make_unique<VoiceNet>(engine::ArrayFile::read(path.string()));
    } catch (const std::exception& error) {
        throw EngineError(path.filename().string() + ": " + error.what());
    }
}

VoiceNet::VoiceNet(const engine::ArrayFile& arrays) {
    const auto bands = dimension(arrays, "frontend.mel", 0, 2);
    const auto& window = shaped(arrays, "frontend.window", {LogMel::frameLength});
    const auto& mel = shaped(arrays, "frontend.mel", {bands, LogMel::bins});
    frontEnd_ = std::make_unique<LogMel>(window.values, mel.values, static_cast<int>(bands));
    frames_ = LogMel::frameCount(modelWindow);

    std::int64_t channels = bands;
    int frames = frames_;
    std::size_t widest = static_cast<std::size_t>(bands);
    int widestKernel = 1;
    for (int i = 0; i < layerCount; ++i) {
        const std::string name = "conv" + std::to_string(i + 1);
        const auto out = dimension(arrays, name + ".weight", 0, 3);
        const auto kernel = dimension(arrays, name + ".weight", 2, 3);
        // An odd kernel lets kernel/2 zero rows on each side keep the frame count unchanged.
        if (kernel % 2 == 0) throw EngineError("unexpected shape of " + name + ".weight");
        const auto& weight = shaped(arrays, name + ".weight", {out, channels, kernel});
        const auto& bias = shaped(arrays, name + ".bias", {out});
        Conv& conv = convs_[static_cast<std::size_t>(i)];
        conv.in = static_cast<int>(channels);
        conv.out = static_cast<int>(out);
        conv.kernel = static_cast<int>(kernel);
        conv.bias = bias.values;
        conv.weight.resize(weight.values.size());
        // The weights are reordered from [out][in][kernel] to [out][kernel][in] to match the
        // time-major input, where frame t's channels sit contiguously. Example with in 2 and
        // kernel 3: source element (o, c 0, k 1) at 6o+1 moves to 6o+2.
        for (int o = 0; o < conv.out; ++o)
            for (int c = 0; c < conv.in; ++c)
                for (int k = 0; k < conv.kernel; ++k)
                    conv.weight[static_cast<std::size_t>((o * conv.kernel + k) * conv.in + c)] =
                        weight
                            .values[static_cast<std::size_t>((o * conv.in + c) * conv.kernel + k)];
        widest =
            std::max({widest, static_cast<std::size_t>(out), static_cast<std::size_t>(channels)});
        widestKernel = std::max(widestKernel, conv.kernel);
        channels = out;
        // Pooling follows every layer but the last, and integer halving drops an odd last frame.
        if (i + 1 < layerCount) frames /= 2;
    }
    if (frames < 1) throw EngineError("the window is too short for the network");

    const auto hidden = dimension(arrays, "fc1.weight", 0, 2);
    // The first dense layer reads mean and max per final channel, hence twice the channel count.
    hidden_ = {static_cast<int>(2 * channels), static_cast<int>(hidden),
               shaped(arrays, "fc1.weight", {hidden, 2 * channels}).values,
               shaped(arrays, "fc1.bias", {hidden}).values};
    scores_ = {static_cast<int>(hidden), classCount,
               shaped(arrays, "fc2.weight", {classCount, hidden}).values,
               shaped(arrays, "fc2.bias", {classCount}).values};

    // Rows cover every frame plus padding on both sides, since 2·(kernel/2) is less than the
    // kernel; widest covers every layer's width.
    const auto rows = static_cast<std::size_t>(frames_ + widestKernel);
    input_.resize(rows * widest);
    output_.resize(rows * widest);
    pooled_.resize(static_cast<std::size_t>(2 * channels));
    hiddenOut_.resize(static_cast<std::size_t>(hidden));
}

// Row t starts as the bias, and matVec reads kernel·in contiguous input values starting at padded
// row t, which are frames t−pad to t+pad.
void VoiceNet::convolve(const Conv& layer, int frames) {
    const int columns = layer.kernel * layer.in;
    for (int t = 0; t < frames; ++t) {
        float* y = output_.data() + static_cast<std::ptrdiff_t>(t) * layer.out;
        std::copy(layer.bias.begin(), layer.bias.end(), y);
        engine::matVec(layer.out, columns, layer.weight.data(), columns,
                       input_.data() + static_cast<std::ptrdiff_t>(t) * layer.in, 1.0f, y);
        relu({y, static_cast<std::size_t>(layer.out)});
    }
}

// A window of the wrong size yields an empty span, which VoiceModel treats as a failed prediction.
std::span<const float> VoiceNet::predict(std::span<const float> window) {
    if (window.size() != static_cast<std::size_t>(modelWindow)) return {};

    // Layer input rows sit after kernel/2 zero rows; the rows after the last frame are zero too.
    const int bands = frontEnd_->bands();
    const int firstPad = convs_[0].kernel / 2;
    // Zeroing the whole buffer before each run is what makes the padding rows zero.
    std::fill(input_.begin(), input_.end(), 0.0f);
    frontEnd_->compute(window,
                       std::span(input_).subspan(static_cast<std::size_t>(firstPad * bands)));

    int frames = frames_;
    for (int i = 0; i < layerCount; ++i) {
        const Conv& layer = convs_[static_cast<std::size_t>(i)];
        convolve(layer, frames);
        if (i + 1 == layerCount) break;
        // Pairwise max over time into the next layer's padded input.
        const int pooledFrames = frames / 2;
        const int pad = convs_[static_cast<std::size_t>(i + 1)].kernel / 2;
        const int width = layer.out;
        // Rows 2t and 2t+1 collapse into padded row t+pad of the next input, which is as wide as
        // this layer's output and so as wide as the next layer's input.
        std::fill(input_.begin(), input_.end(), 0.0f);
        for (int t = 0; t < pooledFrames; ++t) {
            const float* a = output_.data() + static_cast<std::ptrdiff_t>(2 * t) * width;
            const float* b = a + width;
            float* y = input_.data() + static_cast<std::ptrdiff_t>(t + pad) * width;
            for (int c = 0; c < width; ++c)
                y[c] = std::max(a[c], b[c]);
        }
        frames = pooledFrames;
    }

    // The first half of pooled_ holds each channel's mean over frames and the second half its
    // maximum.
    const int width = convs_.back().out;
    for (int c = 0; c < width; ++c) {
        float sum = 0.0f;
        float peak = output_[static_cast<std::size_t>(c)];
        for (int t = 0; t < frames; ++t) {
            const float v = output_[static_cast<std::size_t>(t * width + c)];
            sum += v;
            peak = std::max(peak, v);
        }
        pooled_[static_cast<std::size_t>(c)] = sum / static_cast<float>(frames);
        pooled_[static_cast<std::size_t>(width + c)] = peak;
    }

    std::copy(hidden_.bias.begin(), hidden_.bias.end(), hiddenOut_.begin());
    engine::matVec(hidden_.out, hidden_.in, hidden_.weight.data(), hidden_.in, pooled_.data(), 1.0f,
                   hiddenOut_.data());
    relu(hiddenOut_);
    std::array<float, classCount> logits{};
    std::copy(scores_.bias.begin(), scores_.bias.end(), logits.begin());
    engine::matVec(classCount, scores_.in, scores_.weight.data(), scores_.in, hiddenOut_.data(),
                   1.0f, logits.data());

    // Subtracting the top logit keeps every exponent at or below zero, so total is at least 1.
    // Example: logits (2, 1, 0) give about (0.665, 0.245, 0.090). A NaN anywhere makes the result
    // empty.
    const float top = *std::max_element(logits.begin(), logits.end());
    float total = 0.0f;
    for (int k = 0; k < classCount; ++k) {
        probabilities_[static_cast<std::size_t>(k)] =
            std::exp(logits[static_cast<std::size_t>(k)] - top);
        total += probabilities_[static_cast<std::size_t>(k)];
    }
    for (float& p : probabilities_)
        p /= total;
    for (const float p : probabilities_)
        if (!std::isfinite(p)) return {};
    return probabilities_;
}

} // namespace vvx::voicecheck
