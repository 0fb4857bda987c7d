#include "tools/StandInVoiceModel.h"

#include "engine/model/AcceleratedModel.h"
#include "engine/model/Tags.h"
#include "engine/model/VoiceInfo.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace vvx::tools {

namespace {

using Shape = std::vector<std::int64_t>;
using Arrays = std::map<std::string, engine::Tensor, std::less<>>;

// The scale is linear at 200/3 Hz per mel up to 1 kHz (15 mel) and logarithmic above that. For
// example, 8 kHz maps to about 45.25 mel.
double hzToMel(double hz) {
    constexpr double linear = 200.0 / 3.0;
    constexpr double breakHz = 1000.0;
    const double step = std::log(6.4) / 27.0;
    return hz < breakHz ? hz / linear : breakHz / linear + std::log(hz / breakHz) / step;
}

double melToHz(double mel) {
    constexpr double linear = 200.0 / 3.0;
    constexpr double breakMel = 1000.0 / linear;
    const double step = std::log(6.4) / 27.0;
    return mel < breakMel ? mel * linear : 1000.0 * std::exp(step * (mel - breakMel));
}

// Each normal() call builds a fresh distribution but shares rng_, so all draws continue one seeded
// stream.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}
    std::vector<float> normal(std::int64_t count, double scale) {
        std::normal_distribution<double> n(0.0, scale);
        std::vector<float> v(static_cast<std::size_t>(count));
        for (float& x : v)
            x = static_cast<float>(n(rng_));
        return v;
    }

  private:
    std::mt19937_64 rng_;
};

std::int64_t count(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape)
        n *= d;
    return n;
}

void put(Arrays& arrays, const std::string& name, Shape shape, std::vector<float> values) {
    arrays[name] = engine::Tensor{std::move(shape), std::move(values)};
}

// Weights scaled by 1/√fanIn keep activations near unit size through every layer.
void weight(Arrays& arrays, Draw& draw, const std::string& name, Shape shape, std::int64_t fanIn) {
    auto values = draw.normal(count(shape), 1.0 / std::sqrt(static_cast<double>(fanIn)));
    put(arrays, name, std::move(shape), std::move(values));
}

void bias(Arrays& arrays, Draw& draw, const std::string& name, std::int64_t size) {
    put(arrays, name, {size}, draw.normal(size, 0.02));
}

// Each scale starts at 1 plus spread 0.05, and each shift at spread 0.02.
void norm(Arrays& arrays, Draw& draw, const std::string& prefix, std::int64_t size) {
    auto w = draw.normal(size, 0.05);
    for (float& x : w)
        x += 1.0f;
    put(arrays, prefix + "w", {size}, std::move(w));
    put(arrays, prefix + "b", {size}, draw.normal(size, 0.02));
}

} // namespace

std::vector<float> standardMelBank() {
    constexpr int bands = 80, bins = 201;
    std::vector<double> edges(bands + 2);
    const double top = hzToMel(8000.0);
    for (int i = 0; i < bands + 2; ++i)
        edges[static_cast<std::size_t>(i)] = melToHz(top * i / (bands + 1));
    std::vector<float> bank(static_cast<std::size_t>(bands * bins), 0.0f);
    // Row m is a triangle from edges[m] to edges[m+2] in Hz, sampled at 40·k Hz. It is scaled by
    // 2/(hi−lo), which gives it unit area in Hz.
    for (int m = 0; m < bands; ++m) {
        const double lo = edges[static_cast<std::size_t>(m)];
        const double mid = edges[static_cast<std::size_t>(m + 1)];
        const double hi = edges[static_cast<std::size_t>(m + 2)];
        const double area = 2.0 / (hi - lo);
        for (int k = 0; k < bins; ++k) {
            const double f = 40.0 * k;
            // Band 0 spans 0 to about 74.5 Hz with its peak near 37.2 Hz. Only bin 1 is nonzero:
            // 0.926 × 0.0269 ≈ 0.025.
            const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            bank[static_cast<std::size_t>(m * bins + k)] = static_cast<float>(w * area);
        }
    }
    return bank;
}

engine::ArrayFile makeMelBankFile() {
    Arrays arrays;
    put(arrays, "f", {80, 201}, standardMelBank());
    return engine::ArrayFile(std::move(arrays), {});
}

engine::ArrayFile makeStandInVoiceModel(const VoiceDesign& d) {
    Draw draw(d.seed);
    Arrays arrays;
    const std::int64_t dw = d.encoderWidth, ff = d.encoderHidden, c = d.channels;
    // The fan-in counts input rows times taps. Here 80·3 = 240 gives a spread of about 0.065.
    weight(arrays, draw, "e.c0.w", {dw, 80, 3}, 80 * 3);
    bias(arrays, draw, "e.c0.b", dw);
    weight(arrays, draw, "e.c1.w", {dw, dw, 3}, dw * 3);
    bias(arrays, draw, "e.c1.b", dw);
    // The [tableRows, D] table is not fan-in scaled; its spread is a flat 0.1.
    put(arrays, "e.p", {d.tableRows, dw}, draw.normal(d.tableRows * dw, 0.1));
    norm(arrays, draw, "e.n.", dw);
    for (int i = 0; i < d.encoderBlocks; ++i) {
        const std::string p = std::string("e.") + std::to_string(i) + ".";
        norm(arrays, draw, p + "0.", dw);
        // Only "2" of the four square [D, D] weights goes without a bias.
        for (const char* s : {"1", "2", "3", "4"}) {
            weight(arrays, draw, p + s + ".w", {dw, dw}, dw);
            if (std::string(s) != "2") bias(arrays, draw, p + s + ".b", dw);
        }
        norm(arrays, draw, p + "5.", dw);
        weight(arrays, draw, p + "6.w", {ff, dw}, dw);
        bias(arrays, draw, p + "6.b", ff);
        weight(arrays, draw, p + "7.w", {dw, ff}, ff);
        bias(arrays, draw, p + "7.b", dw);
    }
    // With the defaults, 201 + 96 + 16 = 313, which is the fan-in of "i.w".
    const std::int64_t fin = 201 + dw + d.variantLength;
    weight(arrays, draw, "i.w", {c, fin, 1}, fin);
    bias(arrays, draw, "i.b", c);
    for (int i = 0; i < d.blocks; ++i) {
        const std::string p = std::string("h") + std::to_string(i) + ".";
        // A fan-in of 3 gives these weights a spread of about 0.577, against about 0.102 for the
        // 96-input ones.
        weight(arrays, draw, p + "0.w", {c, 1, 3}, 3);
        bias(arrays, draw, p + "0.b", c);
        weight(arrays, draw, p + "1.w", {2 * c, c, 1}, c);
        bias(arrays, draw, p + "1.b", 2 * c);
        norm(arrays, draw, p + "2.", c);
    }
    weight(arrays, draw, "o.w", {402, c, 1}, c);
    bias(arrays, draw, "o.b", 402);
    for (int v = 0; v < d.variants; ++v)
        put(arrays, std::string("z") + std::to_string(v), {d.variantLength},
            draw.normal(d.variantLength, 1.0));

    const engine::model::VoiceInfo info{d.blocks,       d.cycle,  d.ahead,
                                        d.encoderHeads, d.boundA, d.boundB};
    // The array file stores the VoiceInfo JSON only in scrambled form.
    return engine::ArrayFile(std::move(arrays),
                             {{"m", engine::model::Tags::scramble(info.toJson())}});
}

std::string windowModelDescription(const VoiceDesign& d, std::int64_t frames,
                                   const WindowOutputs& outputs) {
    const auto& names = engine::model::AcceleratedNames::get();
    const engine::model::VoiceInfo info{d.blocks,       d.cycle,  d.ahead,
                                        d.encoderHeads, d.boundA, d.boundB};
    const nlohmann::json output{{"type", outputs.type},
                                {"layout", outputs.binsContiguous ? "bins" : "frames"},
                                {"batch", outputs.batch}};
    // Here the model info is embedded as plain parsed JSON. nlohmann::json sorts object keys by
    // default, so the two-space dump lists them alphabetically.
    nlohmann::json j{{"frames", frames},
                     {"inputs",
                      {{names.spectrum, {1, 201, frames}},
                       {names.mel, {1, 80, frames}},
                       {names.voice, {1, d.variantLength}}}},
                     {"outputs", {{names.first, output}, {names.second, output}}},
                     {"model", nlohmann::json::parse(info.toJson())}};
    return j.dump(2);
}

} // namespace vvx::tools
