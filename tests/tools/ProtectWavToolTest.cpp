// The WAV protect tool end to end: a 48 kHz file in, a 16 kHz file of the same duration out,
// reshaped where the voice is and untouched where it is quiet.

#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "tests/engine/StageFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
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
    vvx::test::TempDir dir;
    // 1.1 s of voice-like audio: quiet until 0.3 s, a voiced burst from 0.3 s to 0.8 s.
    const std::vector<float> voice = fixtures::speechLike(17600);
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
    vvx::test::TempDir dir;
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

// What users expect of a converter: the input is never lost, only a new or regular file is
// replaced (through a link, keeping its mode), and nothing that may never end is read unasked.
TEST(ProtectWavTool, WritesOnlyWhereAFileBelongsAndNeverOverTheInput) {
    namespace fs = std::filesystem;
    vvx::test::TempDir dir;
    const std::vector<float> quiet(1600, 0.01f);
    Wav::writeFloat(dir / "in.wav", quiet, 16000);
    const std::string in = (dir / "in.wav").string();

    EXPECT_EQ(runTool(in + " " + in), 1);
    fs::create_symlink("in.wav", dir / "alias.wav");
    EXPECT_EQ(runTool(in + " " + (dir / "alias.wav").string()), 1);
    EXPECT_EQ(runTool(in + " " + (dir / "." / "in.wav").string()), 1);
    EXPECT_EQ(Wav::read(dir / "in.wav").samples, quiet) << "the input is untouched";

    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    EXPECT_EQ(runTool(in + " " + (dir / "fifo.wav").string()), 1);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.wav"));
    EXPECT_EQ(runTool(in + " /dev/null"), 1);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::create_symlink("nowhere/x.wav", dir / "broken.wav");
    EXPECT_EQ(runTool(in + " " + (dir / "broken.wav").string()), 1);

    // A replaced file keeps its mode; a link stays a link to the file it names.
    Wav::writeFloat(dir / "old.wav", quiet, 16000);
    fs::permissions(dir / "old.wav",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("old.wav", dir / "link.wav");
    ASSERT_EQ(runTool(in + " " + (dir / "link.wav").string() + " --level 0"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(fs::status(dir / "old.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(Wav::read(dir / "old.wav").samples, quiet);

    // Inputs that are not files: refused at once, unless asked for as a stream.
    EXPECT_EQ(runTool("/dev/zero " + (dir / "z.wav").string()), 1);
    EXPECT_EQ(runTool((dir / "fifo.wav").string() + " " + (dir / "z.wav").string()), 1);
    EXPECT_EQ(runTool(std::string("- ") + (dir / "piped.wav").string() + " --level 0 < " + in), 0);
    EXPECT_EQ(Wav::read(dir / "piped.wav").samples.size(), 1600u);
    EXPECT_FALSE(fs::exists(dir / "z.wav"));
}

// The header decides the output's size: one it can't hold is refused before any work, and a
// rate far below audio rates still streams through in bounded memory.
TEST(ProtectWavTool, RefusesAnOutputTheHeaderCannotHoldBeforeWorking) {
    namespace fs = std::filesystem;
    vvx::test::TempDir dir;
    // 300,000 frames claiming 1 Hz: 4.8 billion output samples.
    Wav::writePCM16(dir / "slow.wav", std::vector<float>(300000, 0.0f), 1);
    EXPECT_EQ(runTool((dir / "slow.wav").string() + " " + (dir / "out.wav").string()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no output, no temporary";

    // 5 frames at 8 Hz: 10,000 samples of output, made block by block.
    Wav::writePCM16(dir / "tiny.wav", std::vector<float>(5, 0.1f), 8);
    ASSERT_EQ(
        runTool("--level 0 " + (dir / "tiny.wav").string() + " " + (dir / "out.wav").string()), 0);
    EXPECT_EQ(Wav::read(dir / "out.wav").samples.size(), 10000u);
}

// A copy of the program outside the build tree is an installed one: it finds its resources in
// ../share/veilvox beside it, and never in the build folder it came from.
TEST(ProtectWavTool, AnInstalledCopyUsesOnlyItsOwnResources) {
    namespace fs = std::filesystem;
    vvx::test::TempDir dir;
    Wav::writeFloat(dir / "in.wav", std::vector<float>(1600, 0.0f), 16000);
    fs::create_directories(dir / "bin");
    fs::copy_file(VVX_PROTECT_WAV, dir / "bin" / "vvx_protect_wav");
    const std::string installed = (dir / "bin" / "vvx_protect_wav").string();
    const std::string files = (dir / "in.wav").string() + " " + (dir / "out.wav").string();
    const auto run = [&] {
        const int status = std::system((installed + " " + files + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(), 1) << "no resources of its own yet";
    fs::create_directories(dir / "share" / "veilvox");
    fs::copy_file(VVX_ACCESSORY, dir / "share" / "veilvox" / "accessory.usdz");
    EXPECT_EQ(run(), 0);
}
