/*
 * Implements the spectral front end with dense matrices: stft gathers reflected frames by index
 * and multiplies them by a windowed DFT basis, and istft multiplies back, overlap-adds and divides
 * by the squared-window envelope. The bases and the window are built once; frame indices and
 * envelopes depend on length, so they are made on demand and kept in two small maps under lock_.
 */
#include "engine/model/DSP.h"

#include "engine/EngineError.h"
#include "engine/assets/ArrayFile.h"
#include "engine/model/Arrays.h"
#include "engine/tensor/BufferPool.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Layout.h"
#include "engine/tensor/LinearAlgebra.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace vvx::engine::model {

using namespace tensor;

namespace {

constexpr std::int64_t kN = DSPConst::nFFT;
constexpr std::int64_t kHop = DSPConst::hop;
constexpr std::int64_t kBins = DSPConst::bins;
constexpr std::int64_t kCentre = kN / 2;
constexpr std::size_t kCacheEntries = 32;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Periodic Hann window: divided by N, not N − 1, so w[0] is 0 and w[200] is 1.
std::vector<float> hann() {
    std::vector<float> w(at(kN));
    for (std::int64_t n = 0; n < kN; ++n)
        w[at(n)] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kN));
    return w;
}

double angle(std::int64_t n, std::int64_t k) {
    // Reducing n·k modulo N first keeps the angle below 2π; for n = 399, k = 200 the remainder is
    // 200, giving π.
    return 2.0 * std::numbers::pi * static_cast<double>((n * k) % kN) / kN;
}

Array makeForward(const std::vector<float>& w) {
    // Row n holds the windowed cosine in columns 0–200 and the windowed negative sine in 201–401,
    // so a frame times this basis gives real then imaginary parts.
    std::vector<float> b(at(kN * 2 * kBins));
    for (std::int64_t n = 0; n < kN; ++n)
        for (std::int64_t k = 0; k < kBins; ++k) {
            const double wn = static_cast<double>(w[at(n)]);
            b[at(n * 2 * kBins + k)] = static_cast<float>(wn * std::cos(angle(n, k)));
            b[at(n * 2 * kBins + kBins + k)] = static_cast<float>(-wn * std::sin(angle(n, k)));
        }
    return Array({kN, 2 * kBins}, std::move(b));
}

Array makeInverse(const std::vector<float>& w) {
    std::vector<float> b(at(2 * kBins * kN));
    for (std::int64_t k = 0; k < kBins; ++k) {
        // DC and Nyquist bins count once and every other bin twice for its mirrored conjugate; the
        // window appears again here as the synthesis window.
        const double h = (k == 0 || k == kBins - 1 ? 1.0 : 2.0) / kN;
        for (std::int64_t n = 0; n < kN; ++n) {
            const double wn = static_cast<double>(w[at(n)]);
            b[at(k * kN + n)] = static_cast<float>(h * wn * std::cos(angle(n, k)));
            b[at((kBins + k) * kN + n)] = static_cast<float>(-h * wn * std::sin(angle(n, k)));
        }
    }
    return Array({2 * kBins, kN}, std::move(b));
}

// Mirrors a position into [0, n) without repeating the edge samples, as often as needed.
std::int64_t reflect(std::int64_t p, std::int64_t n) {
    if (n == 1) return 0;
    const std::int64_t period = 2 * (n - 1);
    p %= period;
    if (p < 0) p += period;
    // For n = 5 the period is 8: p = −3 becomes 5, then 8 − 5 = 3; p = 6 becomes 2.
    return p >= n ? period - p : p;
}

template <typename Map> void makeRoom(Map& cache) {
    // A map erases its smallest key first, not the least recently used; erasing before insertion
    // holds each cache at 32 entries.
    if (cache.size() >= kCacheEntries) cache.erase(cache.begin());
}

Array loadMelBank() {
    const ArrayFile file = ArrayFile::load("a");
    return readArray(file, "f");
}

} // namespace

DSP::DSP() : DSP(loadMelBank()) {}

DSP::DSP(const Array& melFilters)
    : window_(hann()), forwardBasis_(makeForward(window_)), inverseBasis_(makeInverse(window_)) {
    if (melFilters.shape() != Shape{DSPConst::nMels, kBins})
        throw EngineError("mel filters are not 80 by 201");
    // Stored transposed, [201, 80], so power (…, F, 201) times it gives (…, F, 80).
    melFilters_ = swapLast(melFilters);
}

std::int64_t DSP::frameCount(std::int64_t samples) {
    return samples / kHop + 1;
}

std::shared_ptr<const IndexArray> DSP::frameIndices(std::int64_t samples) const {
    if (samples < 1) throw EngineError("no samples to transform");
    // The indices are 32-bit.
    if (samples > std::numeric_limits<std::int32_t>::max())
        throw EngineError("signal too long to transform");
    std::lock_guard guard(lock_);
    if (auto found = frameIndex_.find(samples); found != frameIndex_.end()) return found->second;
    const std::int64_t frames = frameCount(samples);
    auto indices = std::make_shared<IndexArray>();
    indices->shape = {frames, kN};
    indices->values.resize(at(frames * kN));
    // Frame i reads samples 160i − 200 … 160i + 199; with 480 samples, index −200 reflects to 200.
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t j = 0; j < kN; ++j)
            indices->values[at(i * kN + j)] =
                static_cast<std::int32_t>(reflect(kHop * i + j - kCentre, samples));
    makeRoom(frameIndex_);
    frameIndex_.emplace(samples, indices);
    return indices;
}

Array DSP::envelope(std::int64_t frames, std::int64_t length) const {
    // 160F + 40 equals 160(F − 1) + 200, the end of the last frame once shifted by half a frame;
    // with F = 101 that allows at most 16200 samples.
    if (frames < 1 || length < 0 || length > kHop * frames + 40)
        throw EngineError(std::string("an inverse transform of ") + std::to_string(frames) +
                          std::string(" frames cannot make ") + std::to_string(length) +
                          " samples");
    std::lock_guard guard(lock_);
    const auto key = std::pair{frames, length};
    if (auto found = envelopes_.find(key); found != envelopes_.end()) return found->second;
    // Unshifted positions reach 160(F − 1) + 399, so 160F + 240 slots hold every frame.
    std::vector<double> sum(at(kHop * frames + 240), 0.0);
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t j = 0; j < kN; ++j)
            sum[at(kHop * i + j)] +=
                static_cast<double>(window_[at(j)]) * static_cast<double>(window_[at(j)]);
    std::vector<float> kept(at(length));
    for (std::int64_t t = 0; t < length; ++t)
        kept[at(t)] = static_cast<float>(sum[at(t + kCentre)]);
    Array result({length}, std::move(kept));
    makeRoom(envelopes_);
    envelopes_.emplace(key, result);
    return result;
}

std::pair<Array, Array> DSP::stft(const Array& audio) const {
    const auto indices = frameIndices(audio.dim(-1));
    // Gathering gives (…, F, 400) frames; one product yields both halves in (…, F, 402).
    const Array spectrum = matmul(take(audio, *indices), forwardBasis_);
    return {slice(spectrum, -1, 0, kBins), slice(spectrum, -1, kBins, 2 * kBins)};
}

Array DSP::istft(const Array& real, const Array& imag, std::int64_t length) const {
    const std::int64_t frames = real.dim(-2);
    const Array env = envelope(frames, length);
    const Array windowed = matmul(concatenate({real, imag}, -1), inverseBasis_); // (…, F, 400)
    Shape shape(real.shape().begin(), real.shape().end() - 2);
    shape.push_back(length);
    const std::int64_t batches = windowed.size() / (frames * kN);
    std::vector<float> out = takeBuffer(at(batches * length), 0.0f);
    for (std::int64_t b = 0; b < batches; ++b) {
        const float* in = windowed.data() + b * frames * kN;
        float* to = out.data() + b * length;
        // Overlap-add at the hop, keeping samples from the first frame's centre on.
        for (std::int64_t i = 0; i < frames; ++i)
            for (std::int64_t j = 0; j < kN; ++j) {
                const std::int64_t t = kHop * i + j - kCentre;
                if (t >= 0 && t < length) to[t] += in[i * kN + j];
            }
        // Dividing by the summed squared window undoes the analysis and synthesis windowing where
        // frames overlap.
        for (std::int64_t t = 0; t < length; ++t)
            to[t] /= env.data()[t];
    }
    return Array(std::move(shape), std::move(out));
}

Array DSP::resynthesize(const Array& real, const Array& imag, const Array& gain, const Array& phase,
                        std::int64_t length) const {
    const Array s = add(gain, 1.0f);
    const Array c = cos(phase), d = sin(phase);
    const Array newReal = multiply(s, subtract(multiply(real, c), multiply(imag, d)));
    const Array newImag = multiply(s, add(multiply(real, d), multiply(imag, c)));
    return clip(istft(newReal, newImag, length), -1.0f, 1.0f);
}

Array DSP::logMel(const Array& audio) const {
    const auto [re, im] = stft(audio);
    const Array power = add(multiply(re, re), multiply(im, im));
    // The last frame is dropped before the mel product, which gives the F − 1 frames.
    const Array mel = matmul(slice(power, -2, 0, power.dim(-2) - 1), melFilters_);
    const Array l = log10(maximum(mel, 1e-10f));
    // One ceiling over frames and mels per recording: with a ceiling of 2, values below −6 become
    // −6 and map to −0.5, and the ceiling maps to 1.5.
    const Array ceiling = maxOverLast(l, 2);
    return divide(add(maximum(l, add(ceiling, -8.0f)), 4.0f), 4.0f);
}

Array DSP::logMelStreaming(const Array& magnitude) const {
    const Array mel = matmul(multiply(magnitude, magnitude), melFilters_);
    const Array l = log10(maximum(mel, 1e-10f));
    // Per-frame maxima become a running maximum along frames, so frame maxima 1, 3, 2 give
    // ceilings 1, 3, 3.
    const Array running = cummax(maxOverLast(l, 1), -2);
    return divide(add(maximum(l, add(running, -8.0f)), 4.0f), 4.0f);
}

Array DSP::magnitude(const Array& real, const Array& imag) {
    return sqrt(add(multiply(real, real), multiply(imag, imag)));
}

Array DSP::logCompress(const Array& x) {
    return log1p(multiply(x, 100.0f));
}

} // namespace vvx::engine::model
