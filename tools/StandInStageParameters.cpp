/*
 * Builds the untrained parameter set of the reshaping stage as an in-memory ArrayFile. The network
 * gets seeded Gaussian weights, the stage gets a designed mel-band matrix and cosine shapes, and
 * the metadata carries a scrambled JSON config. A single seed state is threaded through every
 * noise call in a fixed order, so adding or reordering a call shifts the values of every array
 * drawn after it.
 */
#include "tools/StandInStageParameters.h"

#include "engine/stage/Random.h"
#include "engine/stage/StageConfig.h"

#include <cmath>
#include <numbers>
#include <string>

namespace vvx::tools {

namespace {

using engine::Tensor;

// The 201 bins lie 40 Hz apart and span 0 to 8000 Hz inclusive, so bin b sits at 40·b Hz.
constexpr int kBins = 201;
constexpr int kBands = 64;

Tensor tensor(std::vector<std::int64_t> shape, std::vector<float> values) {
    return Tensor{std::move(shape), std::move(values)};
}

// The caller's state goes to gaussianNoise by reference, so consecutive calls draw from one
// stream.
std::vector<float> noise(std::size_t count, float scale, std::uint64_t& state) {
    std::vector<float> values = engine::gaussianNoise(static_cast<std::int64_t>(count), state);
    for (float& v : values)
        v *= scale;
    return values;
}

// 700 Hz maps to about 781 mel and 8 kHz to about 2840 mel, and melToHz is the exact inverse.
double hzToMel(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double melToHz(double mel) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// 64 triangles with centres equally spaced in mel from 0 to 8 kHz, over the 201 bins (40 Hz
// apart). Below about 1 kHz mel spacing is finer than a bin, so each side is at least one bin
// wide and no band is empty. Each band averages the power it covers (weights sum to 1).
std::vector<float> melBands() {
    std::vector<double> edges(kBands + 2);
    const double top = hzToMel(8000.0);
    // The 66 edges are equally spaced in mel and stored as fractional bins. Edge 0 is bin 0, edge
    // 65 is bin 200, and edge 1 is about 27.7 Hz, i.e. 0.69 bins.
    for (int i = 0; i < kBands + 2; ++i)
        edges[static_cast<std::size_t>(i)] = melToHz(top * i / (kBands + 1)) / 40.0; // in bins
    std::vector<float> m(static_cast<std::size_t>(kBands) * kBins, 0.0f);
    for (int band = 0; band < kBands; ++band) {
        const double centre = edges[static_cast<std::size_t>(band) + 1];
        // Band 0 has centre 0.69 and a left side of 0.69, widened to 1, so bin 0 gets weight 1 −
        // 0.69 = 0.31.
        const double left = std::max(centre - edges[static_cast<std::size_t>(band)], 1.0);
        const double right = std::max(edges[static_cast<std::size_t>(band) + 2] - centre, 1.0);
        double sum = 0.0;
        std::vector<double> row(kBins);
        for (int b = 0; b < kBins; ++b) {
            // Each bin uses the slope of its own side, and the weight reaches 1 only when the
            // centre falls exactly on a bin.
            const double w = b < centre ? 1.0 - (centre - b) / left : 1.0 - (b - centre) / right;
            row[static_cast<std::size_t>(b)] = std::max(w, 0.0);
            sum += row[static_cast<std::size_t>(b)];
        }
        // The row sum is positive because both sides are at least one bin wide, so some bin lies
        // strictly inside the triangle.
        for (int b = 0; b < kBins; ++b)
            m[static_cast<std::size_t>(band) * kBins + b] =
                static_cast<float>(row[static_cast<std::size_t>(b)] / sum);
    }
    return m;
}

// K smooth shapes over the bins: half-cosines of 0, 1/2, 1, ... periods across the spectrum.
std::vector<float> cosineBasis(int rank, float amplitude) {
    // The layout is row-major [bins, rank]. Column 0 is flat at amplitude, and column 1 runs from
    // about +amplitude at bin 0 to about −amplitude at bin 200.
    std::vector<float> u(static_cast<std::size_t>(kBins) * rank);
    for (int b = 0; b < kBins; ++b)
        for (int j = 0; j < rank; ++j)
            u[static_cast<std::size_t>(b) * rank + j] =
                amplitude * static_cast<float>(std::cos(std::numbers::pi * j * (b + 0.5) / kBins));
    return u;
}

// The default design gives {"d":[1,2,4,8],"l":2}. Empty dilations give "d":[].
std::string configJson(const StandInDesign& design) {
    std::string json = "{\"d\":[";
    for (std::size_t i = 0; i < design.dilations.size(); ++i) {
        if (i > 0) json += ',';
        json += std::to_string(design.dilations[i]);
    }
    json += "],\"l\":";
    json += std::to_string(design.lookahead);
    json += '}';
    return json;
}

} // namespace

engine::ArrayFile makeStandInStageParameters(const StandInDesign& design) {
    const auto h = static_cast<std::size_t>(design.hidden);
    const auto k = static_cast<std::size_t>(design.basisRank);
    const float unit = 1.0f / std::sqrt(static_cast<float>(design.hidden));
    std::uint64_t state = design.seed;
    std::map<std::string, Tensor, std::less<>> arrays;

    std::vector<float> inW = noise(h * 65, 1.0f / 8.0f, state); // 1 / sqrt(64 features)
    for (std::size_t row = 0; row < h; ++row)
        inW[row * 65 + 64] = 0.0f; // the 65th column is never read
    arrays["i.w"] = tensor({design.hidden, 65}, std::move(inW));
    arrays["i.b"] = tensor({design.hidden}, noise(h, 0.1f, state));
    // The dilation values reach only the config. Their count sets how many groups of six arrays
    // are written: 30 arrays in all with the default four.
    for (std::size_t i = 0; i < design.dilations.size(); ++i) {
        const std::string p = std::to_string(i);
        arrays[p + ".d.w"] = tensor({design.hidden, 3}, noise(3 * h, 0.5f, state));
        arrays[p + ".d.b"] = tensor({design.hidden}, std::vector<float>(h, 0.0f));
        arrays[p + ".p.w"] =
            tensor({2 * design.hidden, design.hidden}, noise(2 * h * h, unit, state));
        arrays[p + ".p.b"] = tensor({2 * design.hidden}, std::vector<float>(2 * h, 0.0f));
        arrays[p + ".o.w"] =
            tensor({design.hidden, design.hidden}, noise(h * h, 0.5f * unit, state));
        arrays[p + ".o.b"] = tensor({design.hidden}, std::vector<float>(h, 0.0f));
    }
    arrays["h.w"] = tensor({2 * design.basisRank, design.hidden},
                           noise(2 * k * h, design.headScale * unit, state));
    arrays["h.b"] = tensor({2 * design.basisRank}, noise(2 * k, 0.1f, state));
    arrays["u"] =
        tensor({kBins, design.basisRank}, cosineBasis(design.basisRank, design.shapeScale));
    arrays["m"] = tensor({kBands, kBins}, melBands());

    std::map<std::string, std::string, std::less<>> metadata;
    // Dilations and lookahead are stored only here, as scrambled JSON; no array shape depends on
    // them.
    metadata["m"] = engine::scrambleStageConfig(configJson(design));
    metadata["about"] = "untrained stand-in values (designed bands and shapes, seeded weights)";
    return engine::ArrayFile(std::move(arrays), std::move(metadata));
}

} // namespace vvx::tools
