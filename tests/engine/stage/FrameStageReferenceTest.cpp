// The stage against frame_stage_reference.py beside this file: an independent numpy version
// of the frame, network, gate and resynthesis, run on the same seeded weights and audio.

#include "engine/stage/BoundGains.h"
#include "engine/stage/FrameStage.h"
#include "tests/engine/StageFixtures.h"
#include "tests/support/TempDir.h"

#include "tests/support/RawFloats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vvx::engine;
using namespace vvx::testing;
namespace fs = std::filesystem;

using vvx::testing::readFloats;
using vvx::testing::writeFloats;

namespace {

// The parameters with four band rows at the matrix's edges, where the stage's spans of non-zero
// weights start or end: no weight, one on bin 200 alone, one on bin 0 alone, one on every bin.
ArrayFile withEdgeBands(const ArrayFile& parameters) {
    auto arrays = parameters.arrays();
    std::vector<float>& m = arrays.at("m").values;
    constexpr std::size_t bins = 201;
    std::fill_n(m.begin(), 4 * bins, 0.0f);
    m[1 * bins + 200] = 0.8f;
    m[2 * bins + 0] = 1.3f;
    std::fill_n(m.begin() + 3 * bins, bins, 0.01f);
    return ArrayFile(std::move(arrays), parameters.metadata());
}

} // namespace

TEST(FrameStageReference, AgreesWithIndependentNumpyVersion) {
    struct Case {
        const char* name;
        vvx::tools::StandInDesign design;
        float level;
        const char* bounds;
        bool edgeBands = false;
    };
    // Two seeds and shapes: the stand-in's own, and a wider head with other dilations and
    // lookahead, so that the change limits at both ends and a partly open gate are reached.
    const Case cases[] = {
        {"stand-in", {}, 1.0f, "0:0.45,1000:1.2,2000:1.6"},
        {"wide head",
         {.hidden = 12,
          .basisRank = 5,
          .dilations = {3, 1, 2},
          .lookahead = 3,
          .seed = 99,
          .headScale = 6.0f,
          .shapeScale = 0.6f},
         0.9f,
         "500:1.5,3000:0.7"},
        // Band rows at the matrix's edges: empty, one weight on the last bin, one on the first,
        // weights on every bin.
        {"edge bands", {}, 1.0f, "0:0.45,1000:1.2,2000:1.6", true},
    };
    const std::vector<float> input = speechLike(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayFile parameters = c.edgeBands
                                         ? withEdgeBands(vvx::tools::makeStandInStageParameters())
                                         : vvx::tools::makeStandInStageParameters(c.design);
        vvx::testing::TempDir dir;
        for (const auto& [name, tensor] : parameters.arrays())
            writeFloats(dir.path() / (name + ".f32"), tensor.values);
        const auto gains = boundGains(c.bounds);
        writeFloats(dir.path() / "bound_gains.f32", {gains.begin(), gains.end()});
        writeFloats(dir.path() / "input.f32", input);
        std::ofstream manifest(dir.path() / "manifest.json");
        manifest << "{\"hidden\":" << c.design.hidden << ",\"rank\":" << c.design.basisRank
                 << ",\"lookahead\":" << c.design.lookahead << ",\"level\":" << c.level
                 << ",\"dilations\":[";
        for (std::size_t i = 0; i < c.design.dilations.size(); ++i)
            manifest << (i > 0 ? "," : "") << c.design.dilations[i];
        manifest << "]}";
        manifest.close();
        const std::string command = "/usr/bin/python3 " VVX_TEST_SOURCE_DIR
                                    "/frame_stage_reference.py " +
                                    dir.path().string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<float> expected = readFloats(dir.path() / "output.f32");

        FrameStage stage(parameters, c.bounds, c.level);
        std::vector<float> output;
        for (std::size_t at = 0; at < input.size(); at += 1000) {
            const auto block =
                std::span(input).subspan(at, std::min<std::size_t>(1000, input.size() - at));
            const auto ready = stage.process(block);
            output.insert(output.end(), ready.begin(), ready.end());
        }
        ASSERT_EQ(output.size(), expected.size());
        float worst = 0.0f, changed = 0.0f;
        for (std::size_t i = 0; i < output.size(); ++i) {
            worst = std::max(worst, std::abs(output[i] - expected[i]));
            changed = std::max(changed, std::abs(output[i] - input[i]));
        }
        EXPECT_LT(worst, 1e-4f);
        EXPECT_GT(changed, 0.05f) << "the weights must reshape, or the comparison shows little";
    }
}
