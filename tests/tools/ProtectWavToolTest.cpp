// The WAV protect tool end to end: a 48 kHz file in, a 16 kHz file of the same duration out,
// reshaped where the voice is and untouched where it is quiet.

#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "tests/engine/StageFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace vvx::engine;

namespace {

int runTool(const std::string& arguments) {
    const std::string command = std::string(VVX_PROTECT_WAV) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ToolRun {
    int status;
    std::string out, err;
};

// The tool's exit status and what it printed to stdout and stderr.
ToolRun runCapturing(const std::string& arguments, const vvx::testing::TempDir& dir) {
    const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command =
        std::string(VVX_PROTECT_WAV) + " " + arguments + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    const auto text = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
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

TEST(ProtectWavTool, HelpGoesToStdoutAndMistakesAreNamed) {
    vvx::testing::TempDir dir;
    Wav::writeFloat(dir / "in.wav", std::vector<float>(1600, 0.0f), 16000);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();

    const ToolRun help = runCapturing("--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vvx_protect_wav"), std::string::npos);
    EXPECT_NE(help.out.find("very-strong"), std::string::npos);
    EXPECT_TRUE(help.err.empty());

    const struct {
        std::string arguments, message;
    } mistakes[] = {
        {in, "want an input and an output file"},
        {in + " " + out + " extra.wav", "too many files"},
        {in + " " + out + " --level", "--level needs a value"},
        {in + " " + out + " --level loud", "unknown level \"loud\""},
        {in + " " + out + " --level 1.5", "unknown level \"1.5\""},
        {in + " " + out + " --volume 3", "unknown option --volume"},
    };
    for (const auto& mistake : mistakes) {
        const ToolRun run = runCapturing(mistake.arguments, dir);
        EXPECT_EQ(run.status, 2) << mistake.arguments;
        EXPECT_NE(run.err.find("vvx_protect_wav: " + mistake.message), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
}

TEST(ProtectWavTool, LevelNamesMatchTheirStrengthsAndBalancedIsTheDefault) {
    vvx::testing::TempDir dir;
    const std::vector<float> voice = vvx::testing::speechLike(17600);
    Wav::writeFloat(dir / "in.wav", voice, 16000);
    const std::string in = (dir / "in.wav").string();
    const auto protectedBy = [&](const std::string& level) {
        const auto out = dir / ("out" + level + ".wav");
        EXPECT_EQ(runTool(in + " " + out.string() + (level.empty() ? "" : " --level " + level)), 0);
        return Wav::read(out).samples;
    };
    // Each run picks its fastest matrix-vector kernel, so runs agree to rounding, not to the bit.
    const auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        EXPECT_EQ(a.size(), b.size());
        float most = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            most = std::max(most, std::abs(a[i] - b[i]));
        return most;
    };
    EXPECT_LT(difference(protectedBy(""), protectedBy("0.82")), 1e-4f);
    EXPECT_LT(difference(protectedBy("balanced"), protectedBy("0.82")), 1e-4f);
    EXPECT_LT(difference(protectedBy("strong"), protectedBy("0.9")), 1e-4f);
    EXPECT_LT(difference(protectedBy("very-strong"), protectedBy("1")), 1e-4f);
    EXPECT_GT(difference(protectedBy("balanced"), protectedBy("very-strong")), 1e-3f);
}

TEST(ProtectWavTool, WritesExtensibleFloatWithFactChunkOr16Bit) {
    vvx::testing::TempDir dir;
    Wav::writeFloat(dir / "in.wav", std::vector<float>(1600, 0.25f), 16000);
    const std::string in = (dir / "in.wav").string();
    ASSERT_EQ(runTool(in + " " + (dir / "float.wav").string() + " --level 0"), 0);
    ASSERT_EQ(runTool(in + " " + (dir / "pcm.wav").string() + " --level 0 --pcm16"), 0);

    const std::vector<std::uint8_t> f = bytesOf(dir / "float.wav");
    ASSERT_EQ(f.size(), 80u + 4 * 1600);
    const auto at = [&](std::size_t offset, const char* text) {
        return std::memcmp(f.data() + offset, text, std::strlen(text)) == 0;
    };
    const auto le = [&](std::size_t offset, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | f[offset + static_cast<std::size_t>(i)];
        return v;
    };
    EXPECT_TRUE(at(0, "RIFF") && at(8, "WAVE") && at(12, "fmt ") && at(60, "fact") &&
                at(72, "data"));
    EXPECT_EQ(le(4, 4), f.size() - 8);
    EXPECT_EQ(le(16, 4), 40u);     // fmt size
    EXPECT_EQ(le(20, 2), 0xFFFEu); // extensible
    EXPECT_EQ(le(22, 2), 1u);      // mono
    EXPECT_EQ(le(24, 4), 16000u);
    EXPECT_EQ(le(34, 2), 32u);
    EXPECT_EQ(le(44, 2), 3u); // sub-format: IEEE float
    EXPECT_EQ(le(68, 4), 1600u);
    EXPECT_EQ(le(76, 4), 4u * 1600);
    EXPECT_EQ(Wav::read(dir / "float.wav").samples.size(), 1600u);

    const std::vector<std::uint8_t> p = bytesOf(dir / "pcm.wav");
    ASSERT_EQ(p.size(), 44u + 2 * 1600);
    EXPECT_EQ(p[20] | p[21] << 8, 1);  // integer PCM
    EXPECT_EQ(p[34] | p[35] << 8, 16); // bits
    const Wav::Audio pcm = Wav::read(dir / "pcm.wav");
    ASSERT_EQ(pcm.samples.size(), 1600u);
    EXPECT_NEAR(pcm.samples[800], 0.25f, 1e-3f);
}

// What users expect of a converter: the input is never lost, only a new or regular file is
// replaced (through a link, keeping its mode), and nothing that may never end is read unasked.
TEST(ProtectWavTool, WritesOnlyWhereAFileBelongsAndNeverOverTheInput) {
    namespace fs = std::filesystem;
    vvx::testing::TempDir dir;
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

    // Inputs that are not files are refused at once (a FIFO with no writer would block, a
    // device may never end), unless asked for as a stream.
    const struct {
        std::string input, message;
    } notFiles[] = {
        {"/dev/zero", "not a regular file: /dev/zero"},
        {(dir / "fifo.wav").string(), "not a regular file"},
    };
    for (const auto& notFile : notFiles) {
        const ToolRun run = runCapturing(notFile.input + " " + (dir / "z.wav").string(), dir);
        EXPECT_EQ(run.status, 1) << notFile.input;
        EXPECT_NE(run.err.find(notFile.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "z.wav"));
    EXPECT_EQ(runTool("- " + (dir / "piped.wav").string() + " --level 0 < " + in), 0);
    EXPECT_EQ(Wav::read(dir / "piped.wav").samples.size(), 1600u);
}

// The header decides the output's length and the work. A rate no recording has is refused at
// once, naming it, and leaves no file; the rates at both ends of the range go through.
TEST(ProtectWavTool, RefusesRatesNoRecordingHasBeforeWorking) {
    namespace fs = std::filesystem;
    vvx::testing::TempDir dir;
    const std::string out = (dir / "out.wav").string();
    for (const std::int64_t rate : {1, 8, 3999, 768001}) {
        SCOPED_TRACE(rate);
        // At 1 Hz these 300,000 frames would be 4.8 billion samples at 16 kHz.
        Wav::writePCM16(dir / "odd.wav", std::vector<float>(rate == 1 ? 300000 : 5, 0.1f), rate);
        const ToolRun run = runCapturing((dir / "odd.wav").string() + " " + out, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("the input's sample rate is " + std::to_string(rate) +
                               " Hz; recordings are 4000 to 768000 Hz"),
                  std::string::npos)
            << run.err;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const auto name = entry.path().filename();
            EXPECT_TRUE(name == "odd.wav" || name == "stdout.txt" || name == "stderr.txt")
                << "no output, no temporary: " << name;
        }
    }
    for (const std::int64_t rate : {4000, 768000}) {
        SCOPED_TRACE(rate);
        Wav::writePCM16(dir / "edge.wav", std::vector<float>(rate / 10, 0.1f), rate);
        ASSERT_EQ(runTool("--level 0 " + (dir / "edge.wav").string() + " " + out), 0);
        EXPECT_EQ(Wav::read(out).samples.size(), 1600u);
    }
}

// A streamed header may claim frames of half a megabyte (65535 channels of 64-bit samples at
// 768 kHz): memory follows the frames read, not the header's claims. The limit on the address
// space makes a gigabyte-sized block fail where it would otherwise pass unseen; sanitizers
// reserve more address space than any limit leaves, so they run without it.
TEST(ProtectWavTool, AHeaderClaimingHugeFramesNeedsNoHugeBlock) {
    vvx::testing::TempDir dir;
    const auto le = [](std::string& to, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string header = "RIFF";
    le(header, 0xffffffff, 4);
    header += "WAVEfmt ";
    le(header, 16, 4);
    le(header, 3, 2);      // float
    le(header, 65535, 2);  // channels
    le(header, 768000, 4); // rate
    le(header, 0, 4);      // bytes per second, unused
    le(header, 0, 2);      // block align, unused
    le(header, 64, 2);     // bits
    header += "data";
    le(header, 0xffffffff, 4);
    ASSERT_EQ(header.size(), 44u);
    // Two whole frames follow, then the stream ends.
    std::ofstream(dir / "huge.wav", std::ios::binary) << header << std::string(2 * 65535 * 8, '\0');
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1500000; ";
#endif
    const std::string command = "sh -c '" + limit + VVX_PROTECT_WAV + " - " +
                                (dir / "out.wav").string() + " <" + (dir / "huge.wav").string() +
                                " 2>" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "err.txt");
    const std::string err{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(Wav::read(dir / "out.wav").samples.size(), 0u) << "two frames at 768 kHz";
}

// Failures a user makes by hand exit non-zero with the reason, and create nothing.
TEST(ProtectWavTool, EveryFailureExitsNonZeroAndCreatesNoFolder) {
    namespace fs = std::filesystem;
    vvx::testing::TempDir dir;
    Wav::writeFloat(dir / "in.wav", std::vector<float>(1600, 0.0f), 16000);
    const std::string in = (dir / "in.wav").string();
    const struct {
        std::string arguments, message;
        int status;
    } failures[] = {
        {in + " " + (dir / "new/deeper/out.wav").string(),
         "no folder " + (dir / "new/deeper").string(), 1},
        {in + " " + (dir / "out.wav").string() + " --stream --accelerated " +
             (dir / "missing").string(),
         "the accelerated model \"" + (dir / "missing").string() + "\" could not be loaded", 1},
        {in + " " + (dir / "out.wav").string() + " --accelerated bundled",
         "--accelerated needs --stream", 2},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.arguments);
        const ToolRun run = runCapturing(failure.arguments, dir);
        EXPECT_EQ(run.status, failure.status);
        EXPECT_NE(run.err.find("vvx_protect_wav: " + failure.message), std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// A run killed while it writes leaves neither the output nor a temporary file.
TEST(ProtectWavTool, AKilledRunLeavesNoFileBehind) {
    namespace fs = std::filesystem;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        vvx::testing::TempDir dir;
        Wav::writeFloat(dir / "in.wav", std::vector<float>(160000, 0.1f), 16000);
        const auto bytes = bytesOf(dir / "in.wav");
        ASSERT_EQ(::mkfifo((dir / "feed").c_str(), 0600), 0);
        // Read and write: opening the pipe does not wait for the tool, and it never ends.
        const int feed = ::open((dir / "feed").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        // Less than a pipe holds, so the write does not wait for the tool either.
        const std::size_t part = 16384;
        ASSERT_EQ(::write(feed, bytes.data(), part), static_cast<ssize_t>(part));
        const std::string out = (dir / "out.wav").string();
        vvx::testing::ChildProcess tool({"sh", "-c",
                                         std::string("exec ") + VVX_PROTECT_WAV + " - " + out +
                                             " < " + (dir / "feed").string()},
                                        {});
        // Until the tool holds a file in the folder open: it is writing the output.
        const auto writing = [&] {
            const fs::path fds = "/proc/" + std::to_string(tool.pid()) + "/fd";
            std::error_code error;
            for (const auto& fd : fs::directory_iterator(fds, error)) {
                const auto target = fs::read_symlink(fd.path(), error).string();
                if (!error && target.starts_with(dir.path().string() + "/") &&
                    !target.ends_with("/feed"))
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(vvx::testing::waitFor(writing, std::chrono::seconds(20)));
        ::kill(tool.pid(), signal);
        EXPECT_NE(tool.wait(std::chrono::seconds(20)), 0);
        ::close(feed);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const auto name = entry.path().filename();
            EXPECT_TRUE(name == "in.wav" || name == "feed") << "left behind: " << name;
        }
    }
}

// A copy of the program outside the build tree is an installed one: it finds its resources in
// ../share/veilvox beside it, and never in the build folder it came from.
TEST(ProtectWavTool, AnInstalledCopyUsesOnlyItsOwnResources) {
    namespace fs = std::filesystem;
    vvx::testing::TempDir dir;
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
