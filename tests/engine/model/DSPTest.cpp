// The spectral front end against a plain double-precision DFT of mirrored frames, its inverse
// against the signal, and the log-mel floors whole and streaming.

#include "engine/model/DSP.h"
#include "engine/EngineError.h"
#include "engine/tensor/Layout.h"
#include "tools/StandInVoiceModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace vvx::engine;
using namespace vvx::engine::model;
using tensor::Array;

namespace {

// Checks the spectral front end: stft of Hann-windowed 400-sample frames at a hop of 160 with
// mirrored edges and 201 bins per frame, istft back to the signal for batches and shorter lengths,
// resynthesis with no gain or phase change, log-mel floors for whole recordings and for
// frame-by-frame streaming, and the mel bank a default DSP loads. Most tests share one DSP built
// from the standard 80 × 201 bank, held in a function-local static so the same instance and its
// caches are reused across tests. Seeded noise and an index reflection supply the inputs and the
// reference.
std::shared_ptr<const DSP> standardDsp() {
    static const auto dsp =
        std::make_shared<const DSP>(Array({80, 201}, vvx::tools::standardMelBank()));
    return dsp;
}

// A fixed seed makes each (n, seed, level) give the same samples on every run, drawn uniformly
// from [−level, level).
std::vector<float> noise(std::int64_t n, unsigned seed, float level = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = u(rng);
    return v;
}

// Mirrors without repeating the edge, as often as it takes.
std::int64_t mirror(std::int64_t p, std::int64_t n) {
    // A one-sample signal has only index 0; without this early return the reflection formula would
    // swing p between 1 and −1 forever.
    if (n == 1) return 0;
    // Repeats because one reflection can overshoot the other edge when a frame is far longer than
    // the signal. For n = 5: p = −3 gives 3, p = 7 gives 2·5 − 2 − 7 = 1; for n = 2, p = −200
    // bounces back and forth until it lands on 0.
    while (p < 0 || p >= n)
        p = p < 0 ? -p : 2 * n - 2 - p;
    return p;
}

} // namespace

// Lengths run from one sample up, so frames that are mostly reflection and lengths off the
// 160-sample hop are both covered; every 7th bin (0, 7, …, 196) of every frame is compared.
TEST(DSP, StftMatchesDirectDftOfMirroredFrames) {
    const DSP& dsp = *standardDsp();
    for (std::int64_t n : {1, 2, 7, 150, 200, 201, 399, 400, 1001, 4000}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = noise(n, static_cast<unsigned>(n));
        const auto [re, im] = dsp.stft(Array({n}, x));
        // Frames are centred every 160 samples from sample 0: 4000 samples give 26 frames, 1
        // sample gives 1.
        const std::int64_t frames = n / 160 + 1;
        ASSERT_EQ(re.shape(), (tensor::Shape{frames, 201}));
        double worst = 0;
        for (std::int64_t i = 0; i < frames; ++i)
            for (std::int64_t k = 0; k <= 200; k += 7) {
                double sr = 0, si = 0;
                // Frame i spans samples 160·i − 200 … 160·i + 199, so its centre sits at window
                // index 200; the periodic Hann window divides by 400, not 399, and the minus on
                // the sine term gives the e^(−2πijk/400) sign convention.
                for (std::int64_t j = 0; j < 400; ++j) {
                    const double w =
                        0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(j) / 400.0);
                    const double s =
                        w * static_cast<double>(
                                x[static_cast<std::size_t>(mirror(160 * i + j - 200, n))]);
                    sr += s * std::cos(2 * std::numbers::pi * static_cast<double>(j * k) / 400.0);
                    si -= s * std::sin(2 * std::numbers::pi * static_cast<double>(j * k) / 400.0);
                }
                worst = std::max({worst, std::abs(sr - static_cast<double>(re.at({i, k}))),
                                  std::abs(si - static_cast<double>(im.at({i, k})))});
            }
        // The bound leaves room for single-precision accumulation in the front end against this
        // double-precision sum.
        EXPECT_LT(worst, 2e-4);
    }
    // Zero samples are refused with EngineError rather than turned into an empty spectrum.
    EXPECT_THROW(dsp.stft(Array({0}, {})), EngineError);
}

// For 16000 samples there are 16000/160 + 1 = 101 frames. In frame 0, j = 0 reads sample 200, j =
// 199 reads sample 1 and j = 200 reads sample 0, so the edge sample appears only once.
TEST(DSP, FirstFrameMirrorsAroundTheFirstSample) {
    const auto indices = standardDsp()->frameIndices(16000);
    ASSERT_EQ(indices->shape, (tensor::Shape{101, 400}));
    for (std::int32_t j = 0; j < 400; ++j)
        ASSERT_EQ(indices->values[static_cast<std::size_t>(j)], j < 200 ? 200 - j : j - 200);
    // The same length again is the very same cached array.
    EXPECT_EQ(standardDsp()->frameIndices(16000).get(), indices.get());
    // The overlap envelope for 101 frames and 16000 samples is cached as well: two calls return
    // the same storage.
    EXPECT_EQ(standardDsp()->envelope(101, 16000).data(),
              standardDsp()->envelope(101, 16000).data());
}

// Each batch row holds different noise, so a mix-up between rows would show. Lengths 201 and 16001
// are off the hop, and each spectrum is inverted both to its full length and to half of it.
TEST(DSP, InverseRestoresTheSignalAcrossBatchesAndLengths) {
    const DSP& dsp = *standardDsp();
    // For n = 400 there are 3 frames; the last is centred on sample 320 and its window ends at
    // sample 519, so the refused length 160·3 + 41 = 521 asks for sample 520, which no window
    // reaches.
    for (std::int64_t n : {201, 400, 1000, 16000, 16001}) {
        SCOPED_TRACE(n);
        std::vector<float> two = noise(n, 1);
        const auto second = noise(n, 2);
        two.insert(two.end(), second.begin(), second.end());
        const Array x({2, n}, two);
        const auto [re, im] = dsp.stft(x);
        for (std::int64_t length : {n, n / 2}) {
            const Array y = dsp.istft(re, im, length);
            ASSERT_EQ(y.shape(), (tensor::Shape{2, length}));
            for (std::int64_t b = 0; b < 2; ++b)
                for (std::int64_t t = 0; t < length; ++t)
                    ASSERT_NEAR(y.at({b, t}), x.at({b, t}), 1e-5) << b << "," << t;
        }
        // Past what the frames cover the envelope vanishes: refused, not divided.
        EXPECT_THROW(dsp.istft(re, im, 160 * re.dim(-2) + 41), EngineError);
    }
}

TEST(DSP, ResynthesisWithoutChangeIsTheClippedInverse) {
    const DSP& dsp = *standardDsp();
    // A level of 1.6 puts many samples beyond ±1, so the clipping in resynthesize is exercised.
    const Array x({1000}, noise(1000, 3, 1.6f));
    const auto [re, im] = dsp.stft(x);
    // Scalar gain and phase of zero, with the input's own length, must give istft followed by
    // clamping to [−1, 1].
    const Array y = dsp.resynthesize(re, im, Array::scalar(0), Array::scalar(0), 1000);
    for (std::int64_t t = 0; t < 1000; ++t)
        ASSERT_NEAR(y.at({t}), std::clamp(x.at({t}), -1.0f, 1.0f), 1e-5);
    // A half-turn of phase with unit gain flips the signal; gain −1 silences it.
    const Array flipped = dsp.resynthesize(
        re, im, Array::scalar(0), Array::scalar(static_cast<float>(std::numbers::pi)), 1000);
    EXPECT_NEAR(flipped.at({500}), -std::clamp(x.at({500}), -1.0f, 1.0f), 1e-4);
    EXPECT_NEAR(dsp.resynthesize(re, im, Array::scalar(-1), Array::scalar(0), 1000).at({500}), 0.0f,
                1e-6);
}

TEST(DSP, LogMelFloorsAndFrameCounts) {
    const DSP& dsp = *standardDsp();
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::int64_t whole;
        std::int64_t streaming;
    };
    std::vector<float> late(16000, 0.0f);
    for (std::size_t i = 12000; i < 12400; ++i)
        late[i] = 0.9f * std::sin(0.3f * static_cast<float>(i));
    std::vector<float> quiet = noise(16000, 4, 1e-3f);
    std::vector<float> quietThenLoud = quiet;
    for (std::size_t i = 12000; i < 12400; ++i)
        quietThenLoud[i] = late[i];

    // Silence: log10(1e-10) everywhere, so (−10 + 4) / 4.
    const Array silent({16000}, std::vector<float>(16000, 0.0f));
    const Array whole = dsp.logMel(silent);
    const auto [re, im] = dsp.stft(silent);
    const Array streaming = dsp.logMelStreaming(DSP::magnitude(re, im));
    // The whole-recording path gives one frame fewer than the 101 stft frames that the streaming
    // path is fed.
    EXPECT_EQ(whole.shape(), (tensor::Shape{100, 80}));
    EXPECT_EQ(streaming.shape(), (tensor::Shape{101, 80}));
    for (float v : whole.values())
        ASSERT_EQ(v, -1.5f);
    for (float v : streaming.values())
        ASSERT_EQ(v, -1.5f);

    // A loud late frame raises the whole recording's floor but not the earlier streaming frames.
    const auto features = [&](const std::vector<float>& audio) {
        const Array a({16000}, audio);
        const auto [r, i] = dsp.stft(a);
        return std::pair{dsp.logMel(a), dsp.logMelStreaming(DSP::magnitude(r, i))};
    };
    const auto [quietWhole, quietStreaming] = features(quiet);
    const auto [loudWhole, loudStreaming] = features(quietThenLoud);
    // Frame 69 reads up to sample 160·69 + 199 = 11239, before the burst at 12000, so the
    // streaming frames compared here see identical audio; equality shows their floor depends only
    // on frames so far.
    for (std::int64_t t = 0; t < 70; ++t)
        for (std::int64_t m = 0; m < 80; ++m)
            ASSERT_EQ(quietStreaming.at({t, m}), loudStreaming.at({t, m})) << t << "," << m;
    float lowestBefore = 10, lowestAfter = 10;
    for (std::int64_t m = 0; m < 80; ++m) {
        // Frame 10 lies well before the burst, so a higher minimum there can only come from the
        // whole-recording floor.
        lowestBefore = std::min(lowestBefore, quietWhole.at({10, m}));
        lowestAfter = std::min(lowestAfter, loudWhole.at({10, m}));
    }
    EXPECT_GT(lowestAfter, lowestBefore);
    // Nothing falls below eight decades under the ceiling.
    float ceiling = -100, lowest = 100;
    for (float v : loudWhole.values()) {
        ceiling = std::max(ceiling, v);
        lowest = std::min(lowest, v);
    }
    // With the (log10 + 4) / 4 scaling, eight decades become 8 / 4 = 2 in feature units.
    EXPECT_GE(lowest, ceiling - 2.0f - 1e-6f);
}

// The default DSP stores its filters as 201 × 80, the transpose of the 80 × 201 bank: element (k,
// m) equals bank[m·201 + k].
TEST(DSP, LoadsTheShippedMelBank) {
    const DSP dsp;
    const auto bank = vvx::tools::standardMelBank();
    ASSERT_EQ(dsp.melFilters().shape(), (tensor::Shape{201, 80}));
    for (std::int64_t m = 0; m < 80; ++m)
        for (std::int64_t k = 0; k < 201; ++k)
            ASSERT_EQ(dsp.melFilters().at({k, m}), bank[static_cast<std::size_t>(m * 201 + k)]);
}
