// The system-audio tap on a private server: it hears what is played into the default sink, never
// what is played into our own "Veilvox_Feed", and refuses to tap our own sink when it must
// leave us out.

#include "engine/EngineError.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/SystemAudioTap.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/StreamRequests.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

using platform::Direction;
using testing::waitFor;

constexpr double toneHz = 440;

// Magnitude of one frequency in the samples, as the amplitude of a sine of that frequency.
double toneAmplitude(std::span<const float> samples, double rate) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * toneHz * double(i) / rate;
        re += double{samples[i]} * std::cos(phase);
        im += double{samples[i]} * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(std::max<std::size_t>(samples.size(), 1));
}

// The tone's amplitude in each 50 ms of the samples, in order of size: a block that came late
// on a busy machine lowers one or two of them, not the median.
std::vector<double> toneAmplitudes(const std::vector<float>& samples, double rate) {
    const auto stretch = static_cast<std::size_t>(rate / 20);
    std::vector<double> out;
    for (std::size_t at = 0; at + stretch <= samples.size(); at += stretch)
        out.push_back(toneAmplitude(std::span(samples).subspan(at, stretch), rate));
    std::sort(out.begin(), out.end());
    if (out.empty()) out.push_back(0);
    return out;
}
double medianToneAmplitude(const std::vector<float>& samples, double rate) {
    const auto amplitudes = toneAmplitudes(samples, rate);
    return amplitudes[amplitudes.size() / 2];
}
double loudestToneAmplitude(const std::vector<float>& samples, double rate) {
    return toneAmplitudes(samples, rate).back();
}

class SystemAudioTapIntegration : public testing::PrivateServerTest {
  protected:
    // A 440 Hz tone at half scale into sink, for as long as the stream lives.
    platform::OpenedStream play(std::uint32_t sink) {
        auto phase = std::make_shared<double>(0);
        auto player =
            system.openStream(testing::streamRequest(Direction::output, sink, 48000),
                              testing::outputCallbacks([phase](const platform::OutputBlock& block) {
                                  for (std::int64_t i = 0; i < block.frames; ++i) {
                                      block.samples[i] =
                                          0.5f * static_cast<float>(std::sin(*phase));
                                      *phase += 2 * std::numbers::pi * toneHz / 48000;
                                  }
                              }));
        EXPECT_FALSE(player.failure) << player.failure.step;
        if (player.stream) {
            EXPECT_FALSE(player.stream->start());
        }
        return player;
    }

    // The next `seconds` of what the tap hears, skipping what it had already buffered.
    static std::vector<float> listen(SystemAudioTap& tap, double seconds) {
        std::vector<float> scratch(4096);
        while (tap.read(scratch) > 0) {
        }
        const auto wanted = static_cast<std::size_t>(seconds * tap.sampleRate());
        std::vector<float> heard;
        EXPECT_TRUE(waitFor([&] {
            const auto got = tap.read(scratch);
            heard.insert(heard.end(), scratch.begin(), scratch.begin() + got);
            return heard.size() >= wanted;
        })) << "the tap stopped delivering";
        return heard;
    }
};

TEST_F(SystemAudioTapIntegration, HearsTheDefaultSinkAndNeverOurOwnFeed) {
    SystemAudioTap tap(system, std::nullopt, "Veilvox echo reference", true);
    EXPECT_EQ(tap.sinkId(), idOf("Speakers"));
    EXPECT_EQ(tap.sampleRate(), 48000);
    tap.start();

    {
        auto player = play(idOf("Speakers"));
        // The first blocks may predate the tone; judge a stretch once it is flowing.
        listen(tap, 0.2);
        const auto heard = listen(tap, 0.5);
        EXPECT_NEAR(medianToneAmplitude(heard, tap.sampleRate()), 0.5, 0.1)
            << "the tone played into the default sink";
        ASSERT_TRUE(tap.clock().timeOfSample(0).has_value()) << "the clock is anchored";
    }
    // Even when our own sink becomes the default, the tap stays on the sink it was made for.
    server.pactl({"set-default-sink", "Veilvox_Feed"});
    ASSERT_TRUE(
        waitFor([&] { return system.defaultDevice(Direction::output) == idOf("Veilvox_Feed"); }));
    {
        auto player = play(idOf("Veilvox_Feed"));
        listen(tap, 0.2);
        const auto heard = listen(tap, 0.5);
        EXPECT_LT(loudestToneAmplitude(heard, tap.sampleRate()), 0.01)
            << "what we play into our own sink is not heard";
    }
}

TEST_F(SystemAudioTapIntegration, ExcludingTapRefusesOurOwnSinkAsTheDefault) {
    server.pactl({"set-default-sink", "Veilvox_Feed"});
    ASSERT_TRUE(
        waitFor([&] { return system.defaultDevice(Direction::output) == idOf("Veilvox_Feed"); }));
    EXPECT_EQ(engineErrorOf([&] {
                  SystemAudioTap tap(system, std::nullopt, "Veilvox echo reference", true);
              }),
              "echo cancellation: the sound output is Veilvox_Feed, Veilvox's own device; "
              "choose your speakers or headphones as the output");
    // Voice Check need not leave us out: it follows the default sink, ours included.
    SystemAudioTap voiceCheck(system, std::nullopt, "Veilvox voice check", false);
    EXPECT_EQ(voiceCheck.sinkId(), 0u);
    voiceCheck.start();
    auto player = play(idOf("Veilvox_Feed"));
    listen(voiceCheck, 0.2);
    EXPECT_NEAR(medianToneAmplitude(listen(voiceCheck, 0.5), voiceCheck.sampleRate()), 0.5, 0.1);
}

} // namespace
} // namespace vvx::engine
