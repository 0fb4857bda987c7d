// The voice model against voice_model_reference.py one folder up: an independent numpy version
// of the whole forward pass in double precision, run on the same stand-in weights and audio.

#include "engine/model/Tags.h"
#include "engine/model/VoiceInfo.h"
#include "engine/model/VoiceModel.h"
#include "tests/engine/model/ModelFixtures.h"
#include "tests/support/TempDir.h"

#include "tests/support/RawFloats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace vvx::engine;
using namespace vvx::engine::model;
namespace fs = std::filesystem;

using vvx::testing::readFloats;
using vvx::testing::writeFloats;

// Compares VoiceModel::forward with voice_model_reference.py on two designs. For each case it
// generates a model and writes every array as raw floats into a temporary folder, with its shape
// in a JSON manifest, alongside the mel bank, the input audio, the decoded model description, the
// variant and the shift. The script is run through std::system and must exit with 0; its first and
// second outputs are then read back and must lie within 1e-4 of the model's. The reference outputs
// must also exceed 0.05 in magnitude somewhere.
TEST(VoiceModelReference, AgreesWithIndependentNumpyVersion) {
    struct Case {
        const char* name;
        vvx::tools::VoiceDesign design;
        std::int64_t variant;
        std::int64_t samples;
        std::optional<std::int64_t> shift;
    };
    const Case cases[] = {
        {"small, odd frame count", fixtures::smallDesign(), 1, 40 * 160 + 77, std::nullopt},
        {"shipped stand-in sizes, no shift", vvx::tools::VoiceDesign{}, 3, 300 * 160, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayFile file = vvx::tools::makeStandInVoiceModel(c.design);
        const VoiceInfo info = VoiceInfo::read(file.metadata());
        vvx::testing::TempDir dir;
        nlohmann::json arrays;
        for (const auto& [name, tensor] : file.arrays()) {
            writeFloats(dir.path() / (name + ".f32"), tensor.values);
            arrays[name] = tensor.shape;
        }
        const auto mel = vvx::tools::standardMelBank();
        writeFloats(dir.path() / "mel.f32", mel);
        const auto input = fixtures::voiceLike(c.samples, 7);
        writeFloats(dir.path() / "input.f32", input);
        // Without a shift override the manifest carries info.l, which must then match the shift
        // the model applies by default.
        const nlohmann::json manifest{{"arrays", arrays},
                                      {"info", nlohmann::json::parse(info.toJson())},
                                      {"variant", c.variant},
                                      {"shift", c.shift.value_or(info.l)}};
        std::ofstream(dir.path() / "manifest.json") << manifest.dump();
        // VVX_TEST_SOURCE_DIR is joined to the adjacent literals at compile time; the folder path
        // is appended at run time.
        const std::string command = "/usr/bin/python3 " VVX_TEST_SOURCE_DIR
                                    "/voice_model_reference.py " +
                                    dir.path().string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        // The C++ model gets the same file, variant, shift and input as the manifest.
        VoiceModel model(fixtures::standardDsp(), c.variant, file);
        model.setShiftOverride(c.shift);
        const auto [first, second] = model.forward(tensor::Array({c.samples}, input));
        const auto expectedFirst = readFloats(dir.path() / "first.f32");
        const auto expectedSecond = readFloats(dir.path() / "second.f32");
        ASSERT_EQ(static_cast<std::size_t>(first.size()), expectedFirst.size());
        float worst = 0.0f, spread = 0.0f;
        for (std::size_t i = 0; i < expectedFirst.size(); ++i) {
            worst = std::max({worst, std::abs(first.values()[i] - expectedFirst[i]),
                              std::abs(second.values()[i] - expectedSecond[i])});
            spread = std::max(spread, std::abs(expectedFirst[i]));
        }
        EXPECT_LT(worst, 1e-4f);
        EXPECT_GT(spread, 0.05f) << "outputs near zero would make the comparison weak";
    }
}
