/*
 * Runs the reshaping stage on a 16 kHz stream. build() checks and lays out the parameters, then
 * calls applyLevel() and reset(). process() appends each block to a sample buffer and runs frame()
 * for every 400-sample frame the buffer fully covers. frame() turns the frame into a spectrum,
 * band features and an energy, runs network(), updates the gate, and parks the spectrum in a ring;
 * synthesize() changes it lookahead frames later with the newest network output and emits finished
 * overlap-added samples. trim() drops input no later frame reads, and reset() zeroes all the
 * stream counters together.
 */
#include "engine/stage/FrameKernel.h"

#include "engine/EngineError.h"
#include "engine/stage/MatVec.h"
#include "engine/stage/VectorMath.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace vvx::engine {

namespace {

constexpr int kFeatureStride = 65; // rows of the input projection; only 64 values used
// Input beyond this is far past full scale; limiting it keeps every power finite, so one wild
// sample cannot turn the running band mean into infinity or NaN for the rest of the stream.
constexpr float kInputLimit = 1.0e4f;
// Real-time factors kept: once more are recorded, the older half goes.
constexpr std::size_t kRtfHistory = 200;

// Pushes, then drops from the front so that only the last cap values remain.
void appendCapped(std::vector<float>& list, float value, std::size_t cap) {
    list.push_back(value);
    if (list.size() > cap)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
}

// A plain left-to-right sum, so the rounding follows a fixed order.
float sumInOrder(const std::vector<float>& list) {
    float sum = 0.0f;
    for (float v : list)
        sum += v;
    return sum;
}

// The network's change of one bin, limited to [-2, 2].
float limitChange(float v) {
    // Slope 6 inside ±1/3 and flat at ±2 beyond it: v = 0.1 gives 0.6, while v = 0.5 gives 2 and v
    // = -0.4 gives -2.
    const float a = 3.0f * v;
    return a <= -1.0f ? -2.0f : 2.0f * std::min(a, 1.0f);
}

// Returns a copy of the named array. It throws "bad data" when the length is not size or any value
// is NaN or infinite.
std::vector<float> take(const ArrayFile& parameters, const std::string& name, std::size_t size) {
    const Tensor& tensor = parameters.array(name);
    if (tensor.values.size() != size) throw EngineError("bad data");
    for (float v : tensor.values)
        if (!std::isfinite(v)) throw EngineError("bad data");
    return tensor.values;
}

// Taps are stored three per channel, so channel c's tap k sits at 3c + k. For from = 1, this
// collects indices 1, 4, 7 and so on.
std::vector<float> everyThird(const std::vector<float>& taps, std::size_t from) {
    std::vector<float> out;
    out.reserve(taps.size() / 3);
    for (std::size_t i = from; i < taps.size(); i += 3)
        out.push_back(taps[i]);
    return out;
}

} // namespace

FrameKernel FrameKernel::build(const ArrayFile& parameters, const std::array<float, kBins>& gains,
                               float level) {
    const StageConfig config = StageConfig::fromMetadata(parameters.metadata());

    FrameKernel k;
    k.lookahead = config.lookahead;
    for (const char* name : {"i.w", "i.b", "h.w", "h.b", "u", "m"})
        parameters.array(name); // a missing array is reported before any size is judged
    // Integer halving: an odd "h.b" length gives an r whose 2r no longer matches, so take() below
    // rejects it.
    const std::size_t h = parameters.array("i.b").values.size();
    const std::size_t r = parameters.array("h.b").values.size() / 2;
    // Sizes go into the matrix products as ints.
    if (h > 1u << 16 || r > 1u << 16) throw EngineError("bad data");
    k.hidden = static_cast<int>(h);
    k.basisRank = static_cast<int>(r);
    // The input projection is H rows at stride 65. matVec reads only the first 64 columns of each
    // row.
    k.inW = take(parameters, "i.w", h * kFeatureStride);
    k.inB = take(parameters, "i.b", h);
    k.headW = take(parameters, "h.w", 2 * r * h);
    k.headB = take(parameters, "h.b", 2 * r);
    k.basis = take(parameters, "u", kBins * r);
    k.setBands(take(parameters, "m", kBands * kBins));
    // Each layer i reads arrays named "<i>.d.w", "<i>.d.b", "<i>.p.w" and so on. Their count comes
    // from the configuration's dilation list, and any array that is absent or the wrong size fails
    // the build.
    for (std::size_t i = 0; i < config.dilations.size(); ++i) {
        const std::string prefix = std::to_string(i);
        const std::vector<float> taps = take(parameters, prefix + ".d.w", 3 * h);
        Layer layer;
        layer.dilation = config.dilations[i];
        layer.tap0 = everyThird(taps, 0);
        layer.tap1 = everyThird(taps, 1);
        layer.tap2 = everyThird(taps, 2);
        layer.depthBias = take(parameters, prefix + ".d.b", h);
        layer.pointW = take(parameters, prefix + ".p.w", 2 * h * h);
        layer.pointB = take(parameters, prefix + ".p.b", 2 * h);
        layer.outW = take(parameters, prefix + ".o.w", h * h);
        layer.outB = take(parameters, prefix + ".o.b", h);
        k.layers.push_back(std::move(layer));
    }

    // A periodic Hann window, used for analysis and again for synthesis. synthesize() divides the
    // overlap-add by the summed squares of the window.
    for (int i = 0; i < kFrame; ++i) {
        k.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame));
        k.windowSquared[i] = k.window[i] * k.window[i];
    }
    // Timing the matrix-vector kernels here keeps that off the audio thread.
    matVecKernelName();

    // Stored before applyLevel(), which reads these gains, and kept so that a later level change
    // can rescale them.
    k.boundGains = gains;
    k.scratch.x.resize(h);
    k.scratch.q.resize(h);
    k.scratch.z.resize(2 * h);
    k.scratch.u.resize(h);
    k.scratch.o.resize(h);
    k.scratch.head.resize(2 * r);
    k.applyLevel(level);
    k.reset();
    return k;
}

void FrameKernel::applyLevel(float level) {
    for (int i = 0; i < kBins; ++i) {
        // For example, level 1 with a bound gain of 1.2 gives a magnitude depth of 0.3564 and a
        // phase depth of 0.1188.
        magDepth[i] = level * 0.29700002f * boundGains[i];
        phaseDepth[i] = level * 0.099f * boundGains[i];
    }
}

std::vector<float> FrameKernel::process(std::span<const float> block) {
    std::vector<float> out;
    process(block, out);
    return out;
}

void FrameKernel::process(std::span<const float> block, std::vector<float>& out) {
    const std::int64_t start = platform::monotonicNanos();
    // NaN and infinities become 0. Finite samples are limited to ±kInputLimit.
    for (float sample : block)
        buffer.push_back(std::isfinite(sample) ? std::clamp(sample, -kInputLimit, kInputLimit)
                                               : 0.0f);
    received += static_cast<std::int64_t>(block.size());

    out.clear();
    // One block can complete several frames or none, so out may gain any number of samples,
    // including zero.
    while (frameReady())
        frame(out);
    trim();

    record(platform::monotonicNanos() - start, block.size());
}

bool FrameKernel::frameReady() const {
    // Frame 0 mirrors its first half and so reads up to index 200; frame n up to 160·n + 199.
    return frames == 0 ? received >= 201 : received >= kHop * frames + 200;
}

void FrameKernel::trim() {
    // Next frame n starts at 160n − 200. Frame 1's start, −40, is mirrored to indices 1–40, so
    // nothing below 0 is kept.
    const std::int64_t keep = std::max<std::int64_t>(0, kHop * frames - 200);
    // The buffer is shifted only after more than kTrimSlack samples have fallen out of use. This
    // keeps erases rare instead of happening on every block.
    if (keep - origin > kTrimSlack) {
        buffer.erase(buffer.begin(), buffer.begin() + (keep - origin));
        origin = keep;
    }
}

void FrameKernel::setBands(const std::vector<float>& matrix) {
    bandWeights.clear();
    // An all-zero row gives first = last at the row's end, so its count is 0 and the band sums to
    // 0.
    for (std::size_t i = 0; i < kBands; ++i) {
        const auto row = matrix.begin() + static_cast<std::ptrdiff_t>(i * kBins);
        const auto nonZero = [](float w) { return w != 0.0f; };
        const auto first = std::find_if(row, row + kBins, nonZero);
        const auto last = std::find_if(std::make_reverse_iterator(row + kBins),
                                       std::make_reverse_iterator(first), nonZero)
                              .base();
        bandSpans[i] = {static_cast<int>(first - row), static_cast<int>(last - first),
                        bandWeights.size()};
        bandWeights.insert(bandWeights.end(), first, last);
    }
}

void FrameKernel::record(std::int64_t nanos, std::size_t samples) {
    const double seconds = static_cast<double>(nanos) / 1e9;
    stats.rounds += 1;
    stats.seconds += seconds;
    // A 160-sample block (10 ms) that took 2 ms records 0.2. An empty block is divided by 1 ms
    // instead of by zero.
    stats.rtfs.push_back(seconds / std::max(static_cast<double>(samples) / 16000.0, 0.001));
    // Past 200 entries the oldest 100 are dropped, so the list keeps the most recent 101 to 200
    // factors.
    if (stats.rtfs.size() > kRtfHistory)
        stats.rtfs.erase(stats.rtfs.begin(), stats.rtfs.begin() + kRtfHistory / 2);
}

void FrameKernel::frame(std::vector<float>& out) {
    Scratch& s = scratch;
    for (int j = 0; j < kFrame; ++j) {
        // Frame 0 starts at index −200, and negative indices are mirrored: j = 0 reads sample 200
        // and j = 199 reads sample 1. This is why frameReady() needs 201 samples first.
        std::int64_t index = kHop * frames - 200 + j;
        if (index < 0) index = -index;
        s.samples[j] = buffer[static_cast<std::size_t>(index - origin)] * window[j];
    }

    // The spectrum holds bins 0–200 as real parts followed by imaginary parts. Power is re² + im²
    // per bin.
    transform.forward(s.samples.data(), s.spectrum.data());
    for (int b = 0; b < kBins; ++b)
        s.power[b] = s.spectrum[b] * s.spectrum[b] + s.spectrum[kBins + b] * s.spectrum[kBins + b];

    for (int i = 0; i < kBands; ++i) {
        const BandSpan& band = bandSpans[static_cast<std::size_t>(i)];
        // Only the band's non-zero span is multiplied, using weights packed by setBands().
        const float* weights = bandWeights.data() + band.at;
        const float* power = s.power.data() + band.first;
        float sum = 0.0f;
        for (int b = 0; b < band.count; ++b)
            sum += weights[b] * power[b];
        s.bands[static_cast<std::size_t>(i)] = sum;
    }
    const bool firstFrame = bandMean.empty();
    if (firstFrame) bandMean.resize(kBands);
    for (int i = 0; i < kBands; ++i) {
        const float logBand = std::log(s.bands[i] + 1e-6f);
        // The mean used is the one from before this frame, so the first frame's features are all
        // 0, since it seeds the mean with its own values.
        const float mean = firstFrame ? logBand : bandMean[i];
        s.features[i] = (logBand - mean) * 0.25f;
        // An exponential mean that moves 1% toward each new frame.
        bandMean[i] = 0.99f * mean + 0.01f * logBand;
    }

    network(s.features.data());

    float energy = 0.0f;
    for (int b = 0; b < kBins; ++b)
        energy += s.power[b];
    const std::optional<float> gateValue = gate.update(energy);

    // The ring has L + 1 slots. At most L spectra are waiting before this write, so the write
    // never overwrites one still needed.
    const std::size_t slots = static_cast<std::size_t>(lookahead) + 1;
    const std::size_t slot = static_cast<std::size_t>(spectraFirst + spectraCount) % slots;
    std::copy(s.spectrum.begin(), s.spectrum.end(), spectra.begin() + slot * kSpectrum);
    spectraCount += 1;
    frames += 1;

    // With L = 2, frames 0 and 1 only wait. Frame 2 then makes frame 0's spectrum the one changed,
    // using frame 2's network output. The gate counts the same frames as this kernel, so here it
    // always has a value.
    if (frames > lookahead) {
        const float* oldest = spectra.data() + static_cast<std::size_t>(spectraFirst) * kSpectrum;
        spectraFirst = (spectraFirst + 1) % static_cast<std::int64_t>(slots);
        spectraCount -= 1;
        synthesize(oldest, gateValue.value_or(1.0f), out);
    }
}

void FrameKernel::network(const float* features) {
    Scratch& s = scratch;
    const int h = hidden;
    std::copy(inB.begin(), inB.end(), s.x.begin());
    matVec(h, kBands, inW.data(), kFeatureStride, features, 1.0f, s.x.data());
    siluInPlace(s.x);

    for (std::size_t l = 0; l < layers.size(); ++l) {
        const Layer& layer = layers[l];
        std::vector<float>& state = states[l];
        const int d = layer.dilation;
        const int cursor = cursors[l];
        // Slot t mod 2d holds the layer input of frame t. At frame t the cursor slot still holds
        // frame t − 2d, and the slot d further holds frame t − d. All slots are zero after
        // reset(), which stands in for frames before the stream.
        const float* twoBack = state.data() + static_cast<std::size_t>(cursor) * h;
        const float* oneBack = state.data() + static_cast<std::size_t>((cursor + d) % (2 * d)) * h;
        for (int c = 0; c < h; ++c)
            s.q[c] =
                layer.depthBias[c] + ((layer.tap0[c] * twoBack[c] + layer.tap1[c] * oneBack[c]) +
                                      layer.tap2[c] * s.x[c]);
        // Overwrites the 2d-old input only after it has been read, then advances the cursor to the
        // next oldest slot.
        std::copy(s.x.begin(), s.x.end(), state.begin() + static_cast<std::ptrdiff_t>(cursor) * h);
        cursors[l] = (cursor + 1) % (2 * d);

        std::copy(layer.pointB.begin(), layer.pointB.end(), s.z.begin());
        matVec(2 * h, h, layer.pointW.data(), h, s.q.data(), 1.0f, s.z.data());
        gatedUnit(s.z.data(), h, s.u.data());

        std::copy(layer.outB.begin(), layer.outB.end(), s.o.begin());
        matVec(h, h, layer.outW.data(), h, s.u.data(), 1.0f, s.o.data());
        // Residual connection: each layer adds its output to x instead of replacing it.
        for (int c = 0; c < h; ++c)
            s.x[c] += s.o[c];
    }

    const int rank = basisRank;
    std::copy(headB.begin(), headB.end(), s.head.begin());
    matVec(2 * rank, h, headW.data(), h, s.x.data(), 1.0f, s.head.data());
    tanhInPlace(s.head);
    // The head's first K values expand through the basis into the 201 magnitude values, and its
    // last K values into the 201 phase values. beta 0 overwrites s.shape.
    matVec(kBins, rank, basis.data(), rank, s.head.data(), 0.0f, s.shape.data());
    matVec(kBins, rank, basis.data(), rank, s.head.data() + rank, 0.0f, s.shape.data() + kBins);
}

void FrameKernel::synthesize(const float* spectrum, float gateValue, std::vector<float>& out) {
    Scratch& s = scratch;
    for (int b = 0; b < kBins; ++b) {
        const float a = limitChange(s.shape[b]);
        const float p = limitChange(s.shape[kBins + b]);
        // With a gate value of 0 the gain is 1 and the angle is 0, so the bin passes through
        // unchanged.
        s.gains[b] = 1.0f + magDepth[b] * (a * gateValue);
        s.angles[b] = phaseDepth[b] * (p * gateValue);
    }
    sinCos(s.angles.data(), kBins, s.sines.data(), s.cosines.data());
    for (int b = 0; b < kBins; ++b) {
        const float c = s.cosines[b], sn = s.sines[b];
        const float re = spectrum[b], im = spectrum[kBins + b];
        // Rotates each bin by its angle and scales it by its gain.
        s.changed[b] = s.gains[b] * (re * c - im * sn);
        s.changed[kBins + b] = s.gains[b] * (re * sn + im * c);
    }
    transform.inverse(s.changed.data(), s.resynthesised.data());

    // m is the index of the frame whose spectrum is being resynthesised, which is lookahead frames
    // behind the newest.
    const std::int64_t m = frames - 1 - lookahead;
    const std::int64_t first = kHop * m - 200;
    // o is the frame's start within ola, which begins at stream index emitted. For m = 0, first is
    // −200 and o is −200, so the loop below starts at j = 200 and drops the mirrored half.
    const std::int64_t o = first - emitted;
    if (static_cast<std::int64_t>(ola.size()) < o + kFrame) {
        ola.resize(static_cast<std::size_t>(o + kFrame), 0.0f);
        olaWeight.resize(static_cast<std::size_t>(o + kFrame), 0.0f);
    }
    for (std::int64_t j = std::max<std::int64_t>(0, -o); j < kFrame; ++j) {
        ola[static_cast<std::size_t>(o + j)] += s.resynthesised[j] * window[j];
        olaWeight[static_cast<std::size_t>(o + j)] += windowSquared[j];
    }

    // Samples before the next frame's start receive no further additions. For m = 1 that gives 320
    // − 200 = 120, so stream samples 0–119 are emitted.
    const std::int64_t complete = kHop * (m + 1) - 200 - emitted;
    if (complete <= 0) return;
    const auto count = static_cast<std::size_t>(complete);
    for (std::size_t i = 0; i < count; ++i) {
        // A level far beyond any setting can overflow the change; what overflowed is silence.
        const float v = ola[i] / std::max(olaWeight[i], 1e-11f);
        if (std::isnan(v)) stats.nonFinite = stats.nonFinite.value_or(0) + 1;
        // Infinities clamp to ±1. NaN is emitted as 0 and counted.
        out.push_back(std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f));
    }
    // The emitted prefix is removed so that ola starts again at the new emitted index.
    ola.erase(ola.begin(), ola.begin() + static_cast<std::ptrdiff_t>(count));
    olaWeight.erase(olaWeight.begin(), olaWeight.begin() + static_cast<std::ptrdiff_t>(count));
    emitted += complete;
}

void FrameKernel::reset() {
    stats = ProtectorStats{};
    // Room for what a stream of ordinary blocks keeps, so that the driving thread stops
    // allocating after its first block.
    stats.rtfs.reserve(kRtfHistory + 1);
    buffer.clear();
    buffer.reserve(static_cast<std::size_t>(kTrimSlack) + 4 * kFrame);
    // Zeroed so that no spectrum from a previous stream is resynthesised.
    spectra.assign((static_cast<std::size_t>(lookahead) + 1) * kSpectrum, 0.0f);
    spectraFirst = 0;
    spectraCount = 0;
    ola.clear();
    olaWeight.clear();
    origin = received = frames = emitted = 0;
    bandMean.clear();
    states.clear();
    cursors.clear();
    for (const Layer& layer : layers) {
        // One zeroed history of 2·dilation·H values per layer.
        states.emplace_back(2 * static_cast<std::size_t>(layer.dilation) * hidden, 0.0f);
        cursors.push_back(0);
    }
    gate.reset(lookahead);
}

std::optional<float> FrameKernel::Gate::update(float frameEnergy) {
    // The level is in decibels. The 1e-10 keeps silence finite, at −100 dB.
    const float level = 10.0f * std::log10(frameEnergy + 1e-10f);
    // Seeding with two copies makes the first 3-frame mean equal the first level.
    if (energy.empty()) energy.assign(2, level);
    appendCapped(energy, level, 3);
    const float mean = sumInOrder(energy) / 3.0f;

    if (floorHistory.empty()) floorHistory.push_back(mean);
    // The floor is the lowest smoothed level among the last 150 frames.
    appendCapped(floorHistory, mean, static_cast<std::size_t>(floorFrames));
    const float floor = *std::min_element(floorHistory.begin(), floorHistory.end());

    // A mean 15 dB above the floor gives (15 − 6) / 12 = 0.75. Anything at or below 6 dB gives 0,
    // and 18 dB or more gives 1.
    float r = (mean - floor - offsetDB) / rangeDB;
    if (r <= 0.0f)
        r = 0.0f;
    else if (r > 1.0f)
        r = 1.0f;
    // Seeded with hold zeros, so the maximum starts at 0 rather than at the first frame alone.
    if (presence.empty()) presence.assign(static_cast<std::size_t>(hold), 0.0f);
    // The window holds hold + L + 1 values. When frame m is synthesised (current frame m + L), its
    // maximum spans frames m − hold to m + L.
    appendCapped(presence, r,
                 static_cast<std::size_t>(hold) + static_cast<std::size_t>(lookahead) + 1);

    frames += 1;
    // Gate frames and kernel frames advance together, so this matches the frames a kernel holds
    // back.
    if (lookahead >= frames) return std::nullopt;
    const float held = *std::max_element(presence.begin(), presence.end());
    if (smoothing.empty()) smoothing.assign(2, held);
    appendCapped(smoothing, held, 3);
    return sumInOrder(smoothing) / 3.0f;
}

void FrameKernel::Gate::reset(int lookaheadFrames) {
    *this = Gate{};
    lookahead = lookaheadFrames;
    // Each list holds one past its cap for a moment.
    energy.reserve(4);
    floorHistory.reserve(static_cast<std::size_t>(floorFrames) + 1);
    presence.reserve(static_cast<std::size_t>(hold + lookahead) + 2);
    smoothing.reserve(4);
}

} // namespace vvx::engine
