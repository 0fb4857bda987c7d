/*
 * Tests VoiceNet from four sides: its predictions against stored golden outputs, how it refuses
 * wrong-length windows and malformed weight sets, how VoiceCheck reports broken or missing model
 * files, and its verdict on two real clips. Helpers read and write raw bytes, resample clips to 16
 * kHz, and cut a centred model window brought to a fixed level with a repeatable dither. The last
 * two tests need espeak-ng and the alsa sound files on the machine.
 */
#include "VoiceCheckHarness.h"

#include "app/voicecheck/Levels.h"
#include "app/voicecheck/VoiceNet.h"
#include "engine/assets/ArrayFile.h"
#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "platform/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace vvx::voicecheck::test {
namespace {

const std::filesystem::path modelPath = VVX_SOURCE_DIR "/resources/VoiceCheck.safetensors";
const std::filesystem::path goldenPath = VVX_SOURCE_DIR "/tests/app/voicecheck/golden.safetensors";

// Reads the whole file in binary mode, so the bytes arrive without any newline translation.
std::vector<char> bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default open mode truncates, so each case replaces the previous file. The temporary stream
// closes at the end of the statement, so the file is complete before VoiceCheck reads it.
void writeBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(VoiceNet, MatchesTheGoldenVectorsOfTheTrainer) {
    const auto net = VoiceNet::load(modelPath);
    const auto golden = engine::ArrayFile::read(goldenPath.string());
    const auto& inputs = golden.array("inputs");
    const auto& expected = golden.array("expected");
    ASSERT_EQ(inputs.shape.size(), 2u);
    ASSERT_EQ(inputs.shape[1], modelWindow);
    // Inputs are row-major [cases, modelWindow] and expected is [cases, 3]. For example, case 2
    // starts at 2 * modelWindow and its scores are expected.values[6..8].
    const auto cases = static_cast<std::size_t>(inputs.shape[0]);
    ASSERT_EQ(expected.shape, (std::vector<std::int64_t>{inputs.shape[0], 3}));
    for (std::size_t c = 0; c < cases; ++c) {
        const std::span<const float> window(inputs.values.data() + c * modelWindow, modelWindow);
        const auto p = net->predict(window);
        ASSERT_EQ(p.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], expected.values[c * 3 + k], 1e-4f) << "case " << c << " score " << k;
    }
}

TEST(VoiceNet, RefusesAWindowOfTheWrongLength) {
    const auto net = VoiceNet::load(modelPath);
    // One sample short of the window that yields three scores must give an empty result rather
    // than a prediction.
    EXPECT_TRUE(net->predict(zeros(47999)).empty());
    EXPECT_EQ(net->predict(zeros(48000)).size(), 3u);
}

TEST(VoiceNet, RejectsFilesThatDoNotHoldTheNetwork) {
    const auto good = engine::ArrayFile::read(modelPath.string());
    // Copies every array, applies one change and keeps the original metadata, so each case differs
    // from the good file in just that one respect.
    auto altered = [&](auto&& change) {
        auto arrays = good.arrays();
        change(arrays);
        return engine::ArrayFile(std::move(arrays), good.metadata());
    };
    const std::vector<std::pair<const char*, engine::ArrayFile>> cases = {
        {"missing layer", altered([](auto& a) { a.erase("conv3.weight"); })},
        {"wrong mel bins", altered([](auto& a) {
             auto& mel = a.at("frontend.mel");
             // The value count is resized to the new shape, so the array stays self-consistent and
             // only the bin count is wrong.
             mel.shape = {mel.shape[0] * 257 / 256, 256};
             mel.values.resize(static_cast<std::size_t>(mel.shape[0] * 256));
         })},
        {"channels that do not chain", altered([](auto& a) {
             auto& w = a.at("conv2.weight");
             // The input channels of conv2 no longer equal the output channels of the layer before
             // it. The values are resized to the new product so that the mismatch is the only
             // fault.
             w.shape[1] += 1;
             w.values.resize(static_cast<std::size_t>(w.shape[0] * w.shape[1] * w.shape[2]));
         })},
        {"even kernel", altered([](auto& a) {
             auto& w = a.at("conv4.weight");
             w.shape[2] = 2;
             w.values.resize(static_cast<std::size_t>(w.shape[0] * w.shape[1] * 2));
         })},
        {"not a number", altered([](auto& a) {
             // One NaN among otherwise valid weights must be enough to refuse the file.
             a.at("fc1.weight").values[3] = std::numeric_limits<float>::quiet_NaN();
         })},
        {"wrong class count", altered([](auto& a) {
             // A fourth bias entry gives the last layer one class more than the three scores
             // predict returns.
             auto& b = a.at("fc2.bias");
             b.shape = {4};
             b.values.push_back(0.0f);
         })},
    };
    // Builds VoiceNet straight from the altered array file, skipping the disk, so only validation
    // can throw.
    for (const auto& [name, file] : cases)
        EXPECT_THROW(VoiceNet{file}, engine::EngineError) << name;
}

TEST(VoiceNet, BrokenFilesFailToLoadWithTheirNameAndMissingOnesAreLookedForAgain) {
    vvx::testing::TempDir dir;
    const auto path = dir / "VoiceCheck.safetensors";
    const auto good = bytesOf(modelPath);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"truncated", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}},
        {"bad header",
         [&] {
             auto bytes = good;
             // A safetensors file starts with an 8-byte header length, so bytes 8 to 39 fall
             // inside the JSON header. The stated length stays intact while the header no longer
             // parses.
             std::fill(bytes.begin() + 8, bytes.begin() + 40, '#');
             return bytes;
         }()},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        platform::LogCapture log;
        platform::ManualExecutor loop;
        // One ManualExecutor serves both executor roles, so advancing it by one tick runs the
        // whole load-and-predict path deterministically.
        VoiceCheck check(
            loop, loop,
            {.openTap = {},
             .locateModel = [&] { return std::optional(path); },
             .loadModel = [](const std::filesystem::path& p) -> std::unique_ptr<VoiceModel> {
                 return VoiceNet::load(p);
             }});
        check.setTestSource([] { return tone(48000, 0.5f); });
        std::vector<Reading> readings;
        check.setOnReading([&](const Reading& r) { readings.push_back(r); });
        check.start();
        loop.advance(VoiceCheck::tickNanos);
        EXPECT_TRUE(
            log.contains("Veilvox: voice check: model failed to load: VoiceCheck.safetensors: "))
            << c.name;
        ASSERT_EQ(readings.size(), 1u) << c.name;
        // A failed load must still deliver exactly one default Reading, not silence.
        EXPECT_EQ(readings[0], Reading{}) << c.name;
    }

    // Missing, then present: the next start loads it and predicts.
    std::filesystem::remove(path);
    platform::LogCapture log;
    platform::ManualExecutor loop;
    int lookups = 0;
    VoiceCheck check(
        loop, loop,
        {.openTap = {},
         .locateModel = [&]() -> std::optional<std::filesystem::path> {
             ++lookups;
             if (!std::filesystem::exists(path)) return std::nullopt;
             return path;
         },
         .loadModel = [](const std::filesystem::path& p) -> std::unique_ptr<VoiceModel> {
             return VoiceNet::load(p);
         }});
    check.setTestSource([] { return tone(48000, 0.5f); });
    std::vector<Reading> readings;
    check.setOnReading([&](const Reading& r) { readings.push_back(r); });
    check.start();
    loop.advance(VoiceCheck::tickNanos);
    EXPECT_TRUE(log.contains("Veilvox: voice check: model missing from the app"));
    EXPECT_EQ(readings.back(), Reading{});
    check.stop();
    writeBytes(path, good);
    check.start();
    loop.advance(VoiceCheck::tickNanos);
    // Two lookups show that a missed location is not remembered: the second start asks locateModel
    // again and finds the file written after stop.
    EXPECT_EQ(lookups, 2);
    EXPECT_NE(readings.back(), Reading{});
}

// ---- clips made here, never seen in training --------------------------------------------

std::vector<float> at16k(const engine::Wav::Audio& audio) {
    // Feeds 0.1 s of silence after the clip (sampleRate / 10 samples, e.g. 2205 at 22050 Hz) so
    // samples still held inside the resampler come out.
    engine::StreamResampler resampler(static_cast<double>(audio.sampleRate), 16000.0);
    auto out = resampler.process(audio.samples);
    const auto tail = resampler.process(
        std::vector<float>(static_cast<std::size_t>(audio.sampleRate / 10), 0.0f));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The middle three seconds, at a level a player would use, over a faint noise floor.
std::vector<float> windowOf(std::vector<float> audio) {
    // Short clips are doubled until they cover a window; for example, 1.2 s becomes 2.4 s and then
    // 4.8 s.
    while (audio.size() < static_cast<std::size_t>(modelWindow)) {
        const auto copy = audio;
        audio.insert(audio.end(), copy.begin(), copy.end());
    }
    const auto start = (audio.size() - modelWindow) / 2;
    std::vector<float> window(audio.begin() + static_cast<std::ptrdiff_t>(start),
                              audio.begin() + static_cast<std::ptrdiff_t>(start + modelWindow));
    // The gain brings the window's mean level to -24 dBFS. For example, a window at -30 dBFS gets
    // 10^(6/20), about 2.0.
    const float gain = std::pow(10.0f, (-24.0f - meanDbfs(window)) / 20.0f);
    std::uint32_t seed = 12345;
    for (float& x : window) {
        // A fixed-seed linear congruential step makes the dither identical on every run. The top
        // 24 bits divided by 2^24 lie in [0, 1), so the dither stays within ±5e-5.
        seed = seed * 1664525u + 1013904223u;
        const float dither = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 1e-4f;
        x = x * gain + dither;
    }
    return window;
}

int topScore(std::span<const float> p) {
    // Index of the largest score; on a tie, max_element picks the first.
    return static_cast<int>(std::max_element(p.begin(), p.end()) - p.begin());
}

TEST(VoiceNet, CallsASynthesisedSentenceMachineMade) {
    vvx::testing::TempDir dir;
    const auto wav = dir / "sentence.wav";
    const std::string command = "espeak-ng -v en-us -w '" + wav.string() +
                                "' 'Please hold the line, your call is important to us, an agent "
                                "will be with you shortly.'";
    // system returns 0 only if espeak-ng ran and wrote the file, so a missing tool stops the test
    // here rather than failing later on the read.
    ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng is part of scripts/setup.sh";
    const auto net = VoiceNet::load(modelPath);
    const auto p = net->predict(windowOf(at16k(engine::Wav::read(wav))));
    ASSERT_EQ(p.size(), 3u);
    // Score index 1 must lead for the synthetic voice, matching the machine-made class this test
    // expects.
    EXPECT_EQ(topScore(p), 1) << p[0] << " " << p[1] << " " << p[2];
}

TEST(VoiceNet, CallsARecordedVoiceHuman) {
    // The channel names that alsa-utils ships, spoken by a person.
    std::vector<float> speech;
    // Each clip is resampled before joining, so the concatenation is uniformly 16 kHz. Score index
    // 0 must then lead for this human speech.
    for (const char* name : {"Front_Left", "Front_Right", "Front_Center", "Rear_Left", "Rear_Right",
                             "Side_Left", "Side_Right", "Rear_Center"}) {
        const auto clip =
            at16k(engine::Wav::read(std::string("/usr/share/sounds/alsa/") + name + ".wav"));
        speech.insert(speech.end(), clip.begin(), clip.end());
    }
    const auto net = VoiceNet::load(modelPath);
    const auto p = net->predict(windowOf(speech));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(topScore(p), 0) << p[0] << " " << p[1] << " " << p[2];
}

} // namespace
} // namespace vvx::voicecheck::test
