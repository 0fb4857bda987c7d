/*
 * Tests the lock click: that the bundled clip decodes to a short, loud enough sound, that
 * LockSound plays it on the default output at 0.8 gain and restarts it on a fresh stream, and that
 * a missing or undecodable file makes play() do nothing. Speakers registers a stereo 48 kHz device
 * and makes it the default output, and decode() reads a file through libsndfile for comparison.
 * Each play is followed by flush() before the test inspects the system's streams.
 */
#include "app/control/LockSound.h"
#include "platform/BundleResource.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace {

using vvx::control::LockSound;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::Direction;
using vvx::platform::SimulatedAudioSystem;

struct Speakers {
    SimulatedAudioSystem system;
    std::uint32_t id = add();
    std::uint32_t add() {
        AudioDeviceInfo info;
        info.uid = "speakers";
        info.name = "Speakers";
        info.outputChannels = 2;
        info.sampleRate = 48000;
        const auto added = system.addDevice(info);
        // LockSound is expected to pick this device because it is the default output, not by id.
        system.setDefault(Direction::output, added);
        return added;
    }
};

// Returns info.frames floats; sf_open failing is only flagged by EXPECT_NE, so later calls still
// run on the null handle.
std::vector<float> decode(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(LockSound, TheBundleClipIsAShortClick) {
    const auto file = vvx::platform::bundleResource("lock", "mp3");
    ASSERT_TRUE(file) << "the build makes lock.mp3";
    const auto samples = decode(*file);
    // More than 2,000 samples and fewer than half of 44,100, so the click is audible but short.
    EXPECT_GT(samples.size(), 2000u);
    EXPECT_LT(samples.size(), 44100u / 2);
    const float peak =
        std::abs(*std::max_element(samples.begin(), samples.end(),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
}

TEST(LockSound, APlayRightAfterConstructionPlaysTheClipOnTheDefaultOutput) {
    Speakers speakers;
    const auto file = vvx::platform::bundleResource("lock", "mp3");
    ASSERT_TRUE(file);
    LockSound sound(speakers.system, file);
    sound.play();
    sound.flush();
    auto* stream = speakers.system.lastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isStarted());
    EXPECT_EQ(stream->request().deviceId, speakers.id);
    EXPECT_EQ(stream->request().direction, Direction::output);

    const auto clip = decode(*file);
    // Rendering 100 frames past the clip's end shows what the stream produces once the clip is
    // used up.
    const auto played = stream->renderOutput(static_cast<std::int64_t>(clip.size()) + 100);
    ASSERT_EQ(played.size(), clip.size() + 100);
    // Every 97th sample is compared, which samples across the whole clip without checking each
    // one.
    for (std::size_t i = 0; i < clip.size(); i += 97)
        ASSERT_NEAR(played[i], 0.8f * clip[i], 1e-6f) << i;
    EXPECT_EQ(played.back(), 0.0f) << "silence after the click";

    // Playing again starts the click from the beginning on a new stream.
    sound.play();
    sound.flush();
    auto* again = speakers.system.lastStream();
    ASSERT_NE(again, nullptr);
    // One live stream after the second play means the first stream is gone rather than left
    // running beside the new one.
    EXPECT_EQ(speakers.system.liveStreamCount(), 1u);
    EXPECT_NEAR(again->renderOutput(1000)[500], 0.8f * clip[500], 1e-6f);
}

TEST(LockSound, AMissingOrUnreadableFileMakesEveryPlayANoOp) {
    Speakers speakers;
    const std::optional<std::filesystem::path> files[] = {
        std::nullopt, std::filesystem::path("/nonexistent/lock.mp3"),
        std::filesystem::path(__FILE__)};
    for (const auto& file : files) {
        LockSound sound(speakers.system, file);
        sound.play();
        sound.flush();
        EXPECT_EQ(speakers.system.liveStreamCount(), 0u);
    }
}

} // namespace
