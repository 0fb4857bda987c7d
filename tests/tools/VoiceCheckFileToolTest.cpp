// The Voice Check file tool end to end with the shipped network: held-out clips (speakers and
// a voice that training never used) get their verdicts through the real pipeline, WAV files of any
// rate read like the raw floats they hold, and files it can't read are refused with a message
// instead of reading as quiet.

#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vvx::engine;

// Fixture clips and the shipped model are read from the source tree, not from the build folder.
const fs::path fixtures = VVX_SOURCE_DIR "/tests/tools/voicecheck";
const std::string model = VVX_SOURCE_DIR "/resources/VoiceCheck.safetensors";

struct ToolRun {
    int status;
    std::string out, err;
};

// Arguments are pasted unquoted into a shell command, so the shell splits them and resolves
// quoting such as ''; the status is -1 when the tool did not exit normally, for example when
// killed by a signal.
ToolRun runTool(const std::string& arguments, const vvx::testing::TempDir& dir) {
    const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command = std::string(VVX_VOICE_CHECK_FILE) + " " + arguments + " >" +
                                out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    const auto text = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// Returns the word after "final verdict " up to a space, semicolon or newline, so "final verdict
// ai; ..." gives "ai"; with no verdict it returns a marker that includes the whole output, so a
// failed comparison shows what was printed.
std::string finalVerdict(const ToolRun& run) {
    const std::string lead = "final verdict ";
    const auto at = run.out.find(lead);
    if (at == std::string::npos) return "(none in: " + run.out + ")";
    const auto from = at + lead.size();
    return run.out.substr(from, run.out.find_first_of(" ;\n", from) - from);
}

// Host-order floats with no header, the layout the tool's --raw option reads.
void writeRaw(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

} // namespace

TEST(VoiceCheckFileTool, GivesHeldOutClipsTheirVerdicts) {
    // The sources of each clip are in tools/voicecheck/NOTICE; none of them is trained on.
    const struct {
        const char* file;
        const char* verdict;
    } cases[] = {
        {"human-telephone-fr.wav", "human"},        // 8 kHz GSM prompts, a woman
        {"human-telephone-ru-stereo.wav", "human"}, // 11.025 kHz stereo, another woman
        {"machine-espeak-ru.wav", "ai"},            // a voice of espeak-ng never trained on
    };
    for (const auto& c : cases) {
        vvx::testing::TempDir dir;
        // Each clip gets its own directory, so one clip's captured output can never be read for
        // another.
        const auto run =
            runTool((fixtures / c.file).string() + " --seconds 20 --model " + model, dir);
        EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_EQ(finalVerdict(run), c.verdict) << c.file << "\n" << run.out;
    }
}

TEST(VoiceCheckFileTool, ReadsAWavFileAtAnyRateAsTheRawFloatsItHolds) {
    vvx::testing::TempDir dir;
    // The clip must already be 16 kHz for the raw floats to be the same samples the WAV path
    // reads.
    const Wav::Audio clip = Wav::read(fixtures / "machine-espeak-ru.wav");
    ASSERT_EQ(clip.sampleRate, 16000);
    writeRaw(dir / "clip.f32", clip.samples);
    // After resampling to 44.1 kHz the samples differ, so only the final verdict is compared for
    // that file.
    StreamResampler up(16000, 44100);
    std::vector<float> at44k = up.process(clip.samples);
    Wav::writeFloat(dir / "clip44k.wav", at44k, 44100);

    const auto wav =
        runTool((fixtures / "machine-espeak-ru.wav").string() + " --model " + model, dir);
    const auto raw = runTool((dir / "clip.f32").string() + " --raw --model " + model, dir);
    const auto resampled = runTool((dir / "clip44k.wav").string() + " --model " + model, dir);
    ASSERT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(resampled.status, 0) << resampled.err;
    // Same samples, same readings: the WAV path and the raw path agree line for line.
    EXPECT_EQ(raw.out, wav.out);
    EXPECT_EQ(finalVerdict(resampled), finalVerdict(wav)) << resampled.out;
}

TEST(VoiceCheckFileTool, RefusesWhatItCannotReadInsteadOfReadingQuiet) {
    vvx::testing::TempDir dir;
    std::ofstream(dir / "text.wav") << "this is not audio at all, only words\n";
    writeRaw(dir / "floats.f32", std::vector<float>(48000, 0.1f));
    // Five bytes are not a whole number of 4-byte floats.
    std::ofstream(dir / "odd.f32", std::ios::binary) << "abcde";
    const struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {(dir / "text.wav").string(), 1, "not a WAV file"},
        {(dir / "floats.f32").string(), 1, "not a WAV file"},
        {(dir / "missing.wav").string(), 1, "missing.wav"},
        {(dir / "odd.f32").string() + " --raw", 1, "not raw 32-bit float"},
        {(dir / "floats.f32").string() + " --loud", 2, "usage"},
        {"", 2, "no input file"},
    };
    for (const auto& c : cases) {
        // --model is appended even to the empty case, so that run's only arguments are --model and
        // its path.
        const auto run = runTool(c.arguments + " --model " + model, dir);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
        // No refused input may print a verdict.
        EXPECT_EQ(run.out.find("final verdict"), std::string::npos) << c.arguments;
    }
}

// The rate checks use one frame past each end of 4000..768000 Hz; --seconds must be a finite
// positive number written without a suffix, and 86401 is refused.
TEST(VoiceCheckFileTool, RefusesRatesNoRecordingHasAndDurationsNoRunCanHave) {
    vvx::testing::TempDir dir;
    const std::string clip = (fixtures / "machine-espeak-ru.wav").string();
    // At 1 Hz these 16,000 frames would be 256 million samples at 16 kHz.
    Wav::writePCM16(dir / "1hz.wav", std::vector<float>(16000, 0.1f), 1);
    Wav::writePCM16(dir / "fast.wav", std::vector<float>(5, 0.1f), 768001);
    Wav::writePCM16(dir / "slow.wav", std::vector<float>(5, 0.1f), 3999);
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {(dir / "1hz.wav").string(), 1, "sample rate is 1 Hz; recordings are 4000 to 768000 Hz"},
        {(dir / "fast.wav").string(), 1, "sample rate is 768001 Hz"},
        {(dir / "slow.wav").string(), 1, "sample rate is 3999 Hz"},
        {clip + " --seconds nan", 2, "bad --seconds \"nan\""},
        {clip + " --seconds inf", 2, "bad --seconds \"inf\""},
        {clip + " --seconds -1", 2, "bad --seconds \"-1\""},
        {clip + " --seconds 0", 2, "bad --seconds \"0\""},
        {clip + " --seconds 1e300", 2, "bad --seconds \"1e300\""},
        {clip + " --seconds 86401", 2, "bad --seconds \"86401\""},
        {clip + " --seconds 5s", 2, "bad --seconds \"5s\""},
        {clip + " --seconds ''", 2, "bad --seconds \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto run = runTool(c.arguments + " --model " + model, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("final verdict"), std::string::npos);
    }
    // A fractional duration such as 0.5 s is accepted, so the refusals above come from the values
    // themselves.
    const auto edge = runTool(clip + " --seconds 0.5 --model " + model, dir);
    EXPECT_EQ(edge.status, 0) << edge.err;
}
