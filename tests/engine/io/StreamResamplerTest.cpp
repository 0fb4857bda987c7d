#include "engine/io/StreamResampler.h"
#include "engine/EngineError.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

using vvx::testing::engineErrorOf;
using Phase = vvx::engine::StreamResampler::Phase;

using vvx::engine::EngineError;
using vvx::engine::StreamResampler;

namespace {

std::vector<float> tone(double hz, double rate, double seconds, double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

// Feeds the signal in pieces of the given sizes (cycling through them).
std::vector<float> resample(StreamResampler& r, const std::vector<float>& in,
                            const std::vector<std::size_t>& pieces) {
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t k = 0; at < in.size(); ++k) {
        const std::size_t n = std::min(pieces[k % pieces.size()], in.size() - at);
        const auto part = r.process(std::span(in).subspan(at, n));
        out.insert(out.end(), part.begin(), part.end());
        at += n;
    }
    return out;
}

double rms(std::span<const float> x) {
    double sum = 0;
    for (float v : x)
        sum += double{v} * double{v};
    return std::sqrt(sum / double(x.size()));
}

// Frequency from the spacing of upward zero crossings (interpolated) over the whole span.
double frequency(std::span<const float> x, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double{x[i - 1] / (x[i - 1] - x[i])};
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

} // namespace

TEST(StreamResampler, EqualRatesPassEverySampleThrough) {
    StreamResampler r(48000, 48000);
    EXPECT_EQ(r.ratio(), 1.0);
    EXPECT_TRUE(r.process({}).empty());
    const std::vector<float> in{0.1f, -2.0f, std::numeric_limits<float>::infinity(), 0.0f};
    const auto out = r.process(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out, in);
}

TEST(StreamResampler, UnusableRateIsAnEngineError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double from, to;
    };
    for (auto c :
         {Case{0, 16000}, Case{48000, 0}, Case{-48000, 16000}, Case{48000, -1}, Case{nan, 16000},
          Case{nan, nan}, Case{inf, 16000}, Case{16000, inf}, Case{0, 0}}) {
        EXPECT_THROW(StreamResampler(c.from, c.to), EngineError) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(engineErrorOf([] { StreamResampler(0, 16000); }),
              "invalid sample rate: 0 Hz to 16000 Hz");
}

TEST(StreamResampler, DownToAThirdOverManyPiecesAndEmptyPiecesChangeNothing) {
    StreamResampler r(48000, 16000);
    const auto in = tone(440, 48000, 2);
    std::size_t total = 0;
    for (std::size_t at = 0; at < in.size(); at += 960) {
        EXPECT_TRUE(r.process({}).empty());
        total += r.process(std::span(in).subspan(at, 960)).size();
    }
    // All but the filter's delay has come out.
    EXPECT_LE(total, in.size() / 3);
    EXPECT_GE(total, in.size() / 3 - 1600);
}

TEST(StreamResampler, TheSameStreamCutDifferentlyGivesTheSameOutput) {
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0, 0.3f);
    std::vector<float> in(48000);
    for (auto& v : in)
        v = noise(gen);
    for (auto [from, to, phase] : {std::tuple{48000.0, 16000.0, Phase::linear},
                                   {16000.0, 44100.0, Phase::linear},
                                   {48000.0, 16000.0, Phase::minimum},
                                   {16000.0, 48000.0, Phase::minimum},
                                   {96000.0, 16000.0, Phase::minimum},
                                   {16000.0, 44100.0, Phase::minimum}}) {
        StreamResampler a(from, to, phase), b(from, to, phase), c(from, to, phase);
        const auto byBlocks = resample(a, in, {960});
        const auto ragged = resample(b, in, {1, 0, 5000, 17, 0, 333, 2});
        const auto whole = resample(c, in, {in.size()});
        ASSERT_GT(byBlocks.size(), 0u);
        EXPECT_EQ(byBlocks, ragged) << from << " -> " << to;
        EXPECT_EQ(byBlocks, whole) << from << " -> " << to;
    }
}

// What the filter holds back counts in the source rate: sizing each piece's output for it
// reserved 2048 pieces' worth per piece, 131 MB per sample at 1 Hz. A piece costs what it
// yields (the converter hands over whole blocks) or its own share, whichever is more.
TEST(StreamResampler, APieceCostsMemoryInProportionToItself) {
    StreamResampler r(100, 16000);
    std::size_t total = 0;
    const float sample = 0.5f;
    for (int i = 0; i < 1000; ++i) {
        const auto out = r.process(std::span(&sample, 1));
        EXPECT_LE(out.capacity(), 2 * (out.size() + 160 + 64)) << "piece " << i;
        total += out.size();
    }
    EXPECT_GT(total, 500u * 160) << "the samples still come out";
}

TEST(StreamResampler, ToneThroughSixteenKilohertzAndBackKeepsFrequencyAndLevel) {
    for (auto [rate, phase] : {std::pair{48000.0, Phase::linear},
                               {44100.0, Phase::linear},
                               {96000.0, Phase::linear},
                               {48000.0, Phase::minimum},
                               {32000.0, Phase::minimum},
                               {96000.0, Phase::minimum},
                               {44100.0, Phase::minimum}}) {
        StreamResampler down(rate, 16000, phase), up(16000, rate, phase);
        const auto in = tone(1000, rate, 1.5);
        std::vector<float> out;
        for (std::size_t at = 0; at < in.size(); at += std::size_t(rate / 100)) {
            const auto low = down.process(std::span(in).subspan(at, std::size_t(rate / 100)));
            const auto back = up.process(low);
            out.insert(out.end(), back.begin(), back.end());
        }
        ASSERT_GT(out.size(), std::size_t(rate));
        // Past the start-up transient: one second of steady tone.
        const auto steady =
            std::span(out).subspan(out.size() - std::size_t(rate), std::size_t(rate));
        EXPECT_NEAR(frequency(steady, rate), 1000.0, 0.01) << rate;
        EXPECT_NEAR(20 * std::log10(rms(steady) / (0.5 / std::sqrt(2.0))), 0.0, 0.01) << rate;
    }
}

// The live path's filter keeps the band to 90 % of the new Nyquist frequency and rejects from
// 110 % on; between the two it trades sharpness for a short delay.
TEST(StreamResampler, ToneAboveTheNewNyquistIsRejectedAndOneBelowKept) {
    struct Case {
        double hz;
        double minDb, maxDb; // level out relative to level in
    };
    for (auto c : {Case{10000, -400, -100}, Case{8800, -400, -100}, Case{7200, -0.01, 0.01},
                   Case{7000, -0.01, 0.01}, Case{3000, -0.01, 0.01}})
        for (Phase phase : {Phase::linear, Phase::minimum}) {
            StreamResampler r(48000, 16000, phase);
            const auto in = tone(c.hz, 48000, 1);
            const auto out = resample(r, in, {480});
            ASSERT_GT(out.size(), 8000u);
            const auto steady = std::span(out).subspan(out.size() - 8000, 8000);
            const double db =
                20 * std::log10(std::max(rms(steady), 1e-30) / (0.5 / std::sqrt(2.0)));
            EXPECT_GE(db, c.minDb) << c.hz;
            EXPECT_LE(db, c.maxDb) << c.hz;
        }
}

// The filter's delay is what the live path waits for twice: a stream fed in 10 ms pieces has,
// after each piece, yielded all but a few milliseconds of it.
TEST(StreamResampler, HoldsBackOnlyAFewMilliseconds) {
    for (auto [from, to] : {std::pair{48000.0, 16000.0},
                            {16000.0, 48000.0},
                            {44100.0, 16000.0},
                            {16000.0, 44100.0}}) {
        StreamResampler r(from, to);
        const auto in = tone(440, from, 1);
        const auto piece = static_cast<std::size_t>(from / 100);
        double worstMs = 0;
        std::size_t out = 0;
        for (std::size_t at = 0; at + piece <= in.size(); at += piece) {
            out += r.process(std::span(in).subspan(at, piece)).size();
            const double heldMs = (double(at + piece) / from - double(out) / to) * 1000;
            if (at > in.size() / 4) worstMs = std::max(worstMs, heldMs);
        }
        EXPECT_LT(worstMs, 15.0) << from << " -> " << to;
    }
}

// Milliseconds from a 1 ms click going in until the piece whose output carries it past half
// its height has gone in, fed in 1 ms pieces: what a live path waits for it.
double clickWaitMs(double from, double to, Phase phase) {
    StreamResampler r(from, to, phase);
    const auto piece = static_cast<std::size_t>(from / 1000);
    std::vector<float> in(piece * 500, 0.0f);
    const std::size_t at = in.size() / 2 + piece / 3;
    std::fill_n(in.begin() + static_cast<std::ptrdiff_t>(at), piece, 0.9f);
    for (std::size_t end = piece; end <= in.size(); end += piece) {
        const auto out = r.process(std::span(in).subspan(end - piece, piece));
        if (std::any_of(out.begin(), out.end(), [](float v) { return v > 0.45f; }))
            return (double(end) - double(at)) / from * 1000;
    }
    return 1e9;
}

// The live path's phase lets a click through 2-3 ms sooner than linear phase.
TEST(StreamResampler, MinimumPhaseLetsAClickThroughSooner) {
    for (auto [from, to] : {std::pair{48000.0, 16000.0},
                            {16000.0, 48000.0},
                            {44100.0, 16000.0},
                            {16000.0, 44100.0}}) {
        const double linear = clickWaitMs(from, to, Phase::linear);
        const double minimum = clickWaitMs(from, to, Phase::minimum);
        EXPECT_LT(minimum, linear - 1.5) << from << " -> " << to;
    }
}

namespace {

// Level of one frequency in a span relative to a sine of amplitude 0.5, in dB (Goertzel).
double levelDb(std::span<const float> x, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = double{v} + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 20 * std::log10(std::max(2 * std::sqrt(power) / double(x.size()), 1e-30) / 0.5);
}

} // namespace

// Up by a whole factor, the images of the band (a 3 kHz tone at 16 kHz shows again at 13, 19,
// 29 ... kHz at 48 kHz) are filtered away as deeply as the way down rejects what would fold.
TEST(StreamResampler, UpByAWholeFactorLeavesNoImages) {
    StreamResampler up(16000, 48000, Phase::minimum);
    const auto out = resample(up, tone(3000, 16000, 1), {160});
    // A whole number of the tone's periods, past the start.
    const auto steady = std::span(out).subspan(out.size() - 38400, 38400);
    EXPECT_NEAR(levelDb(steady, 3000, 48000), 0.0, 0.01);
    for (double image : {13000.0, 19000.0})
        EXPECT_LT(levelDb(steady, image, 48000), -100) << image;
}

TEST(StreamResampler, WholeFactorsAreFoundOnlyBetweenWholeMultiples) {
    using vvx::engine::PolyphaseResampler;
    struct Case {
        double from, to;
        int factor;
    };
    for (const Case c : {Case{48000, 16000, 3}, Case{16000, 48000, 3}, Case{32000, 16000, 2},
                         Case{96000, 16000, 6}, Case{44100, 16000, 0}, Case{16000, 16000, 0},
                         Case{16000, 24000, 0}, Case{48000.5, 16000, 0}, Case{0, 16000, 0}})
        EXPECT_EQ(PolyphaseResampler::factorOf(c.from, c.to), c.factor) << c.from << " " << c.to;
}
