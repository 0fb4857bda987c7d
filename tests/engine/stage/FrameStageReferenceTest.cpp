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

TEST(FrameStageReference, AgreesWithIndependentNumpyVersion) {
    struct Case {
        const char* name;
        vvx::tools::StandInDesign design;
        float level;
        const char* bounds;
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
    };
    const std::vector<float> input = speechLike(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayFile parameters = vvx::tools::makeStandInStageParameters(c.design);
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
