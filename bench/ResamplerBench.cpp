// Streaming resamplers for the live path, side by side: how long each holds audio back, how flat
// it keeps the voice band and how much it lets alias, per direction the engine converts (device
// rate to 16 kHz and back). The live path wants the least delay that still keeps the band to
// 7.2 kHz flat and aliasing far below what a microphone hears. StreamResampler is the one
// chosen: soxr's high quality with the band 7.2-8.8 kHz left to the transition and its
// smallest transform size, whose hold-back in linear phase is as short as speexdsp's and whose
// cost a fifth; the live path runs it in minimum phase, which halves the hold-back again.
//
// Counters (each benchmark is one candidate and one direction; its time is the cost of one
// 10 ms block):
//   hold_avg_5ms, hold_max_5ms, hold_avg_20ms, hold_max_20ms: milliseconds between a sample
//     going in and its converted form coming out, on average and at worst over a stream fed in
//     5 ms or 20 ms pieces (what the filter holds back, whether as samples kept for the next
//     call or as delay within the output);
//   band_min_db, band_max_db: the gain of tones from 100 Hz to 7.2 kHz;
//   alias_db: the worst energy that comes out where no input was, relative to the tone: tones
//     above 8.8 kHz going down to 16 kHz (they can only come out as aliases), and everything
//     beside the tone for tones in the band (images when going up).

#include "engine/io/StreamResampler.h"

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

class Converter {
  public:
    virtual ~Converter() = default;
    // Appends what the next piece of the stream yields.
    virtual void process(std::span<const float> in, std::vector<float>& out) = 0;
};

class SoxrConverter final : public Converter {
  public:
    // passbandEnd, stopbandBegin: fractions of the lower rate's Nyquist frequency, 0 for the
    // recipe's own; minDft: log2 of the smallest transform soxr filters with, 0 for its own.
    SoxrConverter(double from, double to, unsigned long recipe, double passbandEnd,
                  double stopbandBegin = 0, unsigned minDft = 0) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
        if (passbandEnd > 0) quality.passband_end = passbandEnd;
        if (stopbandBegin > 0) quality.stopband_begin = stopbandBegin;
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        if (minDft > 0) runtime.log2_min_dft_size = runtime.log2_large_dft_size = minDft;
        soxr_ = soxr_create(from, to, 1, nullptr, &io, &quality, &runtime);
        ratio_ = to / from;
    }
    ~SoxrConverter() override { soxr_delete(soxr_); }
    void process(std::span<const float> in, std::vector<float>& out) override {
        std::size_t used = 0;
        const auto chunk = static_cast<std::size_t>(ratio_ * static_cast<double>(in.size())) + 64;
        for (;;) {
            const std::size_t before = out.size();
            out.resize(before + chunk);
            std::size_t inDone = 0, outDone = 0;
            soxr_process(soxr_, in.data() + used, in.size() - used, &inDone, out.data() + before,
                         chunk, &outDone);
            out.resize(before + outDone);
            used += inDone;
            if ((used == in.size() && outDone < chunk) || (inDone == 0 && outDone == 0)) break;
        }
    }

  private:
    soxr_t soxr_ = nullptr;
    double ratio_ = 1;
};

class SpeexConverter final : public Converter {
  public:
    SpeexConverter(double from, double to, int quality) {
        speex_ = speex_resampler_init(1, static_cast<spx_uint32_t>(from),
                                      static_cast<spx_uint32_t>(to), quality, nullptr);
        ratio_ = to / from;
    }
    ~SpeexConverter() override { speex_resampler_destroy(speex_); }
    void process(std::span<const float> in, std::vector<float>& out) override {
        std::size_t used = 0;
        while (used < in.size()) {
            const std::size_t before = out.size();
            const auto room =
                static_cast<spx_uint32_t>(ratio_ * static_cast<double>(in.size() - used)) + 64;
            out.resize(before + room);
            auto inCount = static_cast<spx_uint32_t>(in.size() - used);
            auto outCount = room;
            speex_resampler_process_float(speex_, 0, in.data() + used, &inCount,
                                          out.data() + before, &outCount);
            out.resize(before + outCount);
            used += inCount;
            if (inCount == 0 && outCount == 0) break;
        }
    }

  private:
    SpeexResamplerState* speex_ = nullptr;
    double ratio_ = 1;
};

class ChosenConverter final : public Converter {
  public:
    ChosenConverter(double from, double to, vvx::engine::StreamResampler::Phase phase)
        : resampler_(from, to, phase) {}
    void process(std::span<const float> in, std::vector<float>& out) override {
        const auto part = resampler_.process(in);
        out.insert(out.end(), part.begin(), part.end());
    }

  private:
    vvx::engine::StreamResampler resampler_;
};

using Factory = std::function<std::unique_ptr<Converter>(double from, double to)>;

struct Candidate {
    std::string name;
    Factory make;
};

std::vector<Candidate> candidates() {
    return {
        {"soxr_vhq",
         [](double f, double t) { return std::make_unique<SoxrConverter>(f, t, SOXR_VHQ, 0.0); }},
        {"soxr_mq_pass0.85",
         [](double f, double t) { return std::make_unique<SoxrConverter>(f, t, SOXR_MQ, 0.85); }},
        {"soxr_hq_7.2-8.8k",
         [](double f, double t) {
             return std::make_unique<SoxrConverter>(f, t, SOXR_HQ, 0.9, 1.1);
         }},
        {"soxr_hq_7.2-8.0k_dft8",
         [](double f, double t) {
             return std::make_unique<SoxrConverter>(f, t, SOXR_HQ, 0.9, 1.0, 8);
         }},
        {"soxr_hq_7.2-8.8k_dft8_interphase",
         [](double f, double t) {
             return std::make_unique<SoxrConverter>(f, t, SOXR_HQ | SOXR_INTERMEDIATE_PHASE, 0.9,
                                                    1.1, 8);
         }},
        {"soxr_mq_minphase",
         [](double f, double t) {
             return std::make_unique<SoxrConverter>(f, t, SOXR_MQ | SOXR_MINIMUM_PHASE, 0.0);
         }},
        {"speex_q6", [](double f, double t) { return std::make_unique<SpeexConverter>(f, t, 6); }},
        {"speex_q8", [](double f, double t) { return std::make_unique<SpeexConverter>(f, t, 8); }},
        {"speex_q10",
         [](double f, double t) { return std::make_unique<SpeexConverter>(f, t, 10); }},
        {"StreamResampler_linear",
         [](double f, double t) {
             return std::make_unique<ChosenConverter>(f, t,
                                                      vvx::engine::StreamResampler::Phase::linear);
         }},
        {"StreamResampler_minimum",
         [](double f, double t) {
             return std::make_unique<ChosenConverter>(f, t,
                                                      vvx::engine::StreamResampler::Phase::minimum);
         }},
    };
}

std::vector<float> tone(double hz, double rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

std::vector<float> convertInPieces(Converter& converter, std::span<const float> in,
                                   std::size_t piece) {
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += piece)
        converter.process(in.subspan(at, std::min(piece, in.size() - at)), out);
    return out;
}

// Least-squares fit of a sine and cosine at hz: the tone's amplitude, and the mean power of
// everything else.
struct Fit {
    double amplitude;
    double residualPower;
};

Fit fitTone(std::span<const float> y, double hz, double rate) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), v = double{y[i]};
        ss += s * s, sc += s * c, cc += c * c, ys += v * s, yc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double e = double{y[i]} - a * std::sin(w) - b * std::cos(w);
        residual += e * e;
    }
    return {std::hypot(a, b), residual / static_cast<double>(y.size())};
}

double decibels(double ratio) {
    return 10 * std::log10(std::max(ratio, 1e-30));
}

// The steady middle of a tone's output, past any start-up and any held-back tail.
std::span<const float> steady(const std::vector<float>& out, double rate) {
    const auto from = static_cast<std::size_t>(0.2 * rate);
    const auto to = std::min(out.size(), static_cast<std::size_t>(0.45 * rate));
    return std::span(out).subspan(from, to - from);
}

struct Quality {
    double bandMin = 1e9, bandMax = -1e9, alias = -1e9;
};

Quality measureQuality(const Factory& make, double from, double to) {
    Quality q;
    const double tonePower = 0.125; // of a sine of amplitude 0.5
    for (double hz = 100; hz <= 7200; hz += 100) {
        auto converter = make(from, to);
        const auto out = convertInPieces(*converter, tone(hz, from, 0.6), 960);
        const Fit fit = fitTone(steady(out, to), hz, to);
        const double gain = 20 * std::log10(fit.amplitude / 0.5);
        q.bandMin = std::min(q.bandMin, gain);
        q.bandMax = std::max(q.bandMax, gain);
        q.alias = std::max(q.alias, decibels(fit.residualPower / tonePower));
    }
    if (to < from) {
        for (double hz = 8800; hz < from / 2 - 100; hz += 400) {
            auto converter = make(from, to);
            const auto out = convertInPieces(*converter, tone(hz, from, 0.6), 960);
            double power = 0;
            const auto part = steady(out, to);
            for (float v : part)
                power += double{v} * double{v};
            q.alias =
                std::max(q.alias, decibels(power / static_cast<double>(part.size()) / tonePower));
        }
    }
    return q;
}

// Delay within the output: where an impulse comes out against where the ratio puts it.
double outputDelaySamples(const Factory& make, double from, double to) {
    auto converter = make(from, to);
    std::vector<float> in(static_cast<std::size_t>(from), 0.0f);
    const std::size_t at = in.size() / 2;
    in[at] = 1.0f;
    const auto out = convertInPieces(*converter, in, static_cast<std::size_t>(from / 50));
    std::size_t peak = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
    double offset = 0;
    if (peak > 0 && peak + 1 < out.size()) {
        const double l = std::abs(out[peak - 1]), c = std::abs(out[peak]),
                     r = std::abs(out[peak + 1]);
        const double denominator = l - 2 * c + r;
        if (denominator != 0) offset = 0.5 * (l - r) / denominator;
    }
    return static_cast<double>(peak) + offset - static_cast<double>(at) * to / from;
}

struct HoldBack {
    double average = 0, worst = 0;
};

HoldBack measureHoldBack(const Factory& make, double from, double to, double pieceMs) {
    const double delay = outputDelaySamples(make, from, to);
    auto converter = make(from, to);
    const auto in = tone(440, from, 2.0);
    const auto piece = static_cast<std::size_t>(from * pieceMs / 1000);
    std::vector<float> out;
    HoldBack h;
    int count = 0;
    for (std::size_t at = 0; at + piece <= in.size(); at += piece) {
        converter->process(std::span(in).subspan(at, piece), out);
        const double inSeconds = static_cast<double>(at + piece) / from;
        if (inSeconds < 0.25) continue;
        const double covered = (static_cast<double>(out.size()) - delay) / to;
        const double ms = 1000 * (inSeconds - covered);
        h.average += ms;
        h.worst = std::max(h.worst, ms);
        ++count;
    }
    h.average /= std::max(count, 1);
    return h;
}

void runCandidate(benchmark::State& state, const Factory& make, double from, double to) {
    auto converter = make(from, to);
    const auto block = tone(440, from, 0.01);
    std::vector<float> out;
    for (auto _ : state) {
        out.clear();
        converter->process(block, out);
        benchmark::DoNotOptimize(out.data());
    }
    const HoldBack h5 = measureHoldBack(make, from, to, 5);
    const HoldBack h20 = measureHoldBack(make, from, to, 20);
    const Quality q = measureQuality(make, from, to);
    state.counters["hold_avg_5ms"] = h5.average;
    state.counters["hold_max_5ms"] = h5.worst;
    state.counters["hold_avg_20ms"] = h20.average;
    state.counters["hold_max_20ms"] = h20.worst;
    state.counters["band_min_db"] = q.bandMin;
    state.counters["band_max_db"] = q.bandMax;
    state.counters["alias_db"] = q.alias;
}

const bool registered = [] {
    const std::pair<double, double> directions[] = {
        {48000, 16000}, {16000, 48000}, {44100, 16000}, {16000, 44100}};
    for (const Candidate& c : candidates())
        for (const auto& [from, to] : directions) {
            const std::string name = "BM_Resampler/" + c.name + "/" +
                                     std::to_string(static_cast<int>(from)) + "to" +
                                     std::to_string(static_cast<int>(to));
            benchmark::RegisterBenchmark(name.c_str(), [make = c.make, from = from,
                                                        to = to](benchmark::State& s) {
                runCandidate(s, make, from, to);
            })->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

} // namespace
