// The WAV protect tool end to end: a 48 kHz file in, a 16 kHz file of the same duration out,
// reshaped where the voice is and untouched where it is quiet.

#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "tests/engine/StageFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vvx::engine;

namespace {

int runTool(const std::string& arguments) {
    const std::string command = std::string(VVX_PROTECT_WAV) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

float largestDifference(std::span<const float> a, std::span<const float> b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

} // namespace

TEST(ProtectWavTool, WritesThe16kHzStreamReshapedWhereTheVoiceIs) {
    vvx::testing::TempDir dir;
    // 1.1 s of voice-like audio: quiet until 0.3 s, a voiced burst from 0.3 s to 0.8 s.
    const std::vector<float> voice = vvx::testing::speechLike(17600);
    StreamResampler up(16000, 48000);
    std::vector<float> at48k = up.process(voice);
    at48k.resize(52800, 0.0f);
    Wav::writePCM16(dir / "in.wav", at48k, 48000);

    ASSERT_EQ(
        runTool((dir / "in.wav").string() + " " + (dir / "plain.wav").string() + " --level 0"), 0);
    ASSERT_EQ(runTool((dir / "in.wav").string() + " " + (dir / "protected.wav").string() +
                      " --level 1 --bounds 0:0.45,1000:1.2,2000:1.6"),
              0);
    const Wav::Audio plain = Wav::read(dir / "plain.wav");
    const Wav::Audio reshaped = Wav::read(dir / "protected.wav");
    for (const Wav::Audio* audio : {&plain, &reshaped}) {
        EXPECT_EQ(audio->sampleRate, 16000);
        ASSERT_EQ(audio->samples.size(), 17600u);
    }

    // Level 0 gives back the input, to the precision of 16-bit samples and two resamplings
    // (the filters' edges at both ends aside).
    const auto middle = [](const std::vector<float>& s) {
        return std::span(s).subspan(800, 16000);
    };
    EXPECT_LT(largestDifference(middle(plain.samples), middle(voice)), 2e-3f);
    // Level 1 reshapes the voiced burst and leaves the quiet lead-in alone.
    EXPECT_GT(largestDifference(std::span(reshaped.samples).subspan(5600, 7000),
                                std::span(plain.samples).subspan(5600, 7000)),
              0.05f);
    EXPECT_LT(largestDifference(std::span(reshaped.samples).subspan(800, 3000),
                                std::span(plain.samples).subspan(800, 3000)),
              1e-5f);
}

TEST(ProtectWavTool, RefusesBadArgumentsAndUnreadableFiles) {
    vvx::testing::TempDir dir;
    Wav::writeFloat(dir / "in.wav", std::vector<float>(1600, 0.0f), 16000);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    EXPECT_EQ(runTool(in), 2);
    EXPECT_EQ(runTool(in + " " + out + " --level"), 2);
    EXPECT_EQ(runTool(in + " " + out + " --level nan"), 2);
    EXPECT_EQ(runTool(in + " " + out + " --level -1"), 2);
    EXPECT_EQ(runTool(in + " " + out + " --volume 3"), 2);
    EXPECT_EQ(runTool((dir / "missing.wav").string() + " " + out), 1);
    EXPECT_EQ(runTool(in + " " + out + " --bounds 1000"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    EXPECT_EQ(runTool(in + " " + out + " --level 0.82"), 0);
    EXPECT_EQ(Wav::read(dir / "out.wav").samples.size(), 1600u);
}
