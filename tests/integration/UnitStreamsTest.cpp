// The engine's input and output units and the backend's streams on a private server: capture
// from the pipe microphone, a ring played into "Veilvox_Feed" coming back from "Veilvox_Mic",
// monitor capture, and a server killed mid-stream.

#include "engine/EngineError.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "platform/Clock.h"
#include "platform/ManualExecutor.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/StreamRequests.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

using platform::Direction;
using testing::waitFor;

// Deterministic test signal: the same count and seed always give the same samples, so a capture
// can be searched for exactly what was written.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::vector<float> out(count);
    for (auto& sample : out) {
        // One step of a linear congruential generator in unsigned 32-bit arithmetic, which wraps;
        // the top 24 bits of the state, divided by 2^24, give a value in [0, 1), shifted to [-0.5,
        // 0.5).
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return out;
}

// Appends to into, 4096 samples at a time, until a read returns 0; what into already holds is
// kept, so repeated calls during a wait accumulate the whole capture.
void drain(SPSCRing& ring, std::vector<float>& into) {
    float block[4096];
    while (const auto n = ring.read(block, 4096))
        into.insert(into.end(), block, block + n);
}

// Where pattern starts in captured, or -1.
std::ptrdiff_t find(const std::vector<float>& captured, const std::vector<float>& pattern,
                    float tolerance) {
    // Brute-force search: each offset is tried in turn and the first whose every sample is within
    // tolerance wins; an empty pattern matches at 0.
    if (captured.size() < pattern.size()) return -1;
    for (std::size_t at = 0; at + pattern.size() <= captured.size(); ++at) {
        std::size_t i = 0;
        while (i < pattern.size() && std::fabs(captured[at + i] - pattern[i]) <= tolerance)
            ++i;
        if (i == pattern.size()) return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

// Whether pattern is in captured, in order, as at most maxPieces runs of equal samples: a block
// that reached the server late leaves a gap between runs, never a changed sample.
bool foundInPieces(const std::vector<float>& captured, const std::vector<float>& pattern,
                   float tolerance, int maxPieces) {
    // Each piece is located by its first 240 samples (5 ms at 48 kHz), or fewer at the pattern's
    // tail, then extended sample by sample as far as captured keeps matching.
    constexpr std::size_t minPiece = 240;
    std::size_t at = 0, from = 0;
    for (int piece = 0; piece < maxPieces && at < pattern.size(); ++piece) {
        const std::vector<float> start(
            pattern.begin() + static_cast<std::ptrdiff_t>(at),
            pattern.begin() + static_cast<std::ptrdiff_t>(std::min(pattern.size(), at + minPiece)));
        const std::vector<float> rest(captured.begin() + static_cast<std::ptrdiff_t>(from),
                                      captured.end());
        // Only the part of captured after the previous run is searched, so the pieces must appear
        // in order.
        const auto found = find(rest, start, tolerance);
        if (found < 0) return false;
        std::size_t i = from + static_cast<std::size_t>(found), j = at;
        while (j < pattern.size() && i < captured.size() &&
               std::fabs(captured[i] - pattern[j]) <= tolerance) {
            ++i;
            ++j;
        }
        // The next piece starts where this run stopped matching, in both pattern and captured.
        // Example: a 4800-sample head that comes back as samples 0 to 1999, a gap, then 2000 to
        // 4799 uses two pieces.
        at = j;
        from = i;
    }
    // Also false when all maxPieces runs are used up before the pattern's end.
    return at == pattern.size();
}

class UnitStreamsTest : public testing::PrivateServerTest {};

TEST_F(UnitStreamsTest, CaptureFromThePipeMicrophoneGivesBackTheSamplesWritten) {
    auto ring = std::make_shared<SPSCRing>(1 << 20);
    InputUnit input(system, device("Microphone"), ring);
    EXPECT_EQ(input.sampleRate(), 48000);
    // Taken before start so the pattern's timestamp can be bounded from below; the check allows a
    // second of slack.
    const double startedAt = static_cast<double>(platform::monotonicNanos()) / 1e9;
    input.start();

    const auto pattern = noise(4800, 7);
    server.writeMicrophone(pattern);
    std::vector<float> captured;
    std::ptrdiff_t at = -1;
    ASSERT_TRUE(waitFor([&] {
        drain(*ring, captured);
        // A tolerance of 1e-6 demands that the samples come back as written, with no conversion.
        return (at = find(captured, pattern, 1e-6f)) >= 0;
    }));
    EXPECT_GE(input.framesIn(), static_cast<std::int64_t>(pattern.size()));
    EXPECT_EQ(input.overflows(), 0);
    // The clock places the pattern between the start and now on the monotonic clock.
    const auto when = input.clock().timeOfSample(at);
    ASSERT_TRUE(when);
    // The pattern's first sample must be placed between one second before start and now, and
    // mapping that time back must give the same sample index.
    EXPECT_GT(*when, startedAt - 1.0);
    EXPECT_LT(*when, static_cast<double>(platform::monotonicNanos()) / 1e9);
    EXPECT_EQ(input.clock().sampleAtTime(*when), at);
}

TEST_F(UnitStreamsTest, CaptureAtAnotherRateIsResampledByTheServer) {
    SPSCRing ring(1 << 18);
    auto opened =
        system.openStream(testing::streamRequest(Direction::input, device("Microphone").id, 16000),
                          testing::inputCallbacks([&](const platform::InputBlock& block) {
                              // Blocks that carry no samples are skipped rather than written.
                              if (block.samples) ring.write(block.samples, block.frames);
                          }));
    ASSERT_FALSE(opened.failure) << opened.failure.step;
    ASSERT_FALSE(opened.stream->start());

    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 *
                                                     static_cast<double>(i) / 48000.0));
    server.writeMicrophone(tone);

    // One second of tone at 48 kHz comes back as about 16000 samples of a 1 kHz tone.
    std::vector<float> captured;
    std::size_t first = 0, last = 0;
    ASSERT_TRUE(waitFor([&] {
        drain(ring, captured);
        first = last = 0;
        for (std::size_t i = 0; i < captured.size(); ++i)
            if (std::fabs(captured[i]) > 0.25f) (first == 0 ? first : last) = i;
        // 15000 samples at 16 kHz is about 0.94 s, nearly the whole second that was written.
        return last > first + 15000;
    }));
    int crossings = 0;
    float peak = 0;
    for (std::size_t i = first + 1; i <= last; ++i) {
        // Each sign change counts as one zero crossing; a sine crosses zero twice per cycle.
        crossings += (captured[i - 1] < 0) != (captured[i] < 0);
        peak = std::max(peak, std::fabs(captured[i]));
    }
    const double seconds = static_cast<double>(last - first) / 16000.0;
    // Example: 15000 samples span 0.9375 s; about 1875 crossings over that give 1875 / 2 / 0.9375
    // = 1000 Hz, within the 20 Hz allowed.
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 20.0);
    EXPECT_NEAR(peak, 0.5f, 0.05f);
}

TEST_F(UnitStreamsTest, RingPlayedIntoTheFeedComesBackFromTheVirtualMic) {
    // The played ring holds all 9600 samples of the pattern, so the write below takes them in one
    // call.
    auto played = std::make_shared<SPSCRing>(1 << 16);
    auto recorded = std::make_shared<SPSCRing>(1 << 20);
    OutputUnit output(system, device("Veilvox_Feed"), played);
    InputUnit input(system, device("Veilvox_Mic"), recorded);
    EXPECT_EQ(output.channels(), 2);
    output.start();
    input.start();

    const auto pattern = noise(9600, 11);
    output.stampFirstArrival();
    // Nothing refills the ring after this write, which is why an underrun must follow.
    ASSERT_EQ(played->write(pattern), 9600);
    // The tail fades out when the ring runs dry; the first half comes back as it was played.
    const std::vector<float> head(pattern.begin(), pattern.begin() + 4800);
    std::vector<float> captured;
    ASSERT_TRUE(waitFor([&] {
        drain(*recorded, captured);
        // The looser 1e-5 tolerance and up to three runs allow for the trip through the feed and
        // back, with late blocks leaving gaps.
        return foundInPieces(captured, head, 1e-5f, 3);
    }));
    EXPECT_TRUE(waitFor([&] { return output.underruns() >= 1; })) << "the ring runs dry";
    EXPECT_GE(output.framesOut(), 9600);
    EXPECT_EQ(input.overflows(), 0);
}

TEST_F(UnitStreamsTest, MonitorCaptureHearsTheDefaultOutputAndFollowsIt) {
    const auto speakers = device("Speakers").id;
    const auto feed = device("Veilvox_Feed").id;
    // Written from the stream's callback and read on the test thread, hence atomic.
    std::atomic<std::int64_t> loudFrames{0};
    auto listen = testing::inputCallbacks([&](const platform::InputBlock& block) {
        if (!block.samples) return;
        std::int64_t loud = 0;
        for (std::int64_t i = 0; i < block.frames; ++i)
            loud += std::fabs(block.samples[i]) > 0.3f;
        loudFrames.fetch_add(loud);
    });
    // Device 0 with the monitor flag asks for the monitor of the default sink, which the checks
    // below show following the default from the speakers to the feed.
    auto monitor = system.openStream(testing::streamRequest(Direction::input, 0, 48000, 1, true),
                                     std::move(listen));
    ASSERT_FALSE(monitor.failure) << monitor.failure.step;
    ASSERT_FALSE(monitor.stream->start());
    EXPECT_EQ(monitor.stream->currentDevice(), speakers);

    // Shared by reference with every player, so each new player continues the phase where the last
    // one left it.
    double phase = 0;
    const auto tone = [&phase](const platform::OutputBlock& block) {
        for (std::int64_t i = 0; i < block.frames; ++i, phase += 2 * std::numbers::pi * 440 / 48000)
            block.samples[i] = 0.5f * static_cast<float>(std::sin(phase));
    };
    // Plays a tone into sink until the counter has heard 100 ms of it.
    const auto play = [&](std::uint32_t sink, std::atomic<std::int64_t>& counter) {
        SCOPED_TRACE(::testing::Message() << "playing into " << sink);
        auto player = system.openStream(testing::streamRequest(Direction::output, sink, 48000),
                                        testing::outputCallbacks(tone));
        EXPECT_FALSE(player.failure) << player.failure.step;
        EXPECT_FALSE(player.stream->start());
        // Only loud samples heard after this player opens count. 4800 is 100 ms of samples at 48
        // kHz, but only about 59% of a half-scale sine's samples exceed 0.3, so it takes roughly
        // 170 ms of tone.
        const auto before = counter.load();
        EXPECT_TRUE(waitFor([&] { return counter.load() > before + 4800; }));
    };

    // Each call's player is destroyed when play returns, so its tone has ended before the default
    // sink changes.
    play(speakers, loudFrames);
    server.pactl({"set-default-sink", "Veilvox_Feed"});
    // The default-following monitor must have moved to the feed before the feed's tone is played.
    ASSERT_TRUE(waitFor([&] { return monitor.stream->currentDevice() == feed; }));
    play(feed, loudFrames);

    // A named sink's monitor stays on that sink.
    std::atomic<std::int64_t> heard{0};
    // Asks for the speakers' monitor by id while the default is the feed.
    auto named =
        system.openStream(testing::streamRequest(Direction::input, speakers, 48000, 1, true),
                          testing::inputCallbacks([&](const platform::InputBlock& block) {
                              for (std::int64_t i = 0; block.samples && i < block.frames; ++i)
                                  heard.fetch_add(std::fabs(block.samples[i]) > 0.3f);
                          }));
    ASSERT_FALSE(named.failure) << named.failure.step;
    ASSERT_FALSE(named.stream->start());
    EXPECT_EQ(named.stream->currentDevice(), speakers);
    play(speakers, heard);
    // The default-following monitor is still healthy after the default changed and a second
    // monitor was opened.
    EXPECT_EQ(monitor.stream->failure(), 0);
}

TEST_F(UnitStreamsTest, UnitsNameTheStepThatFailed) {
    auto ring = std::make_shared<SPSCRing>(1024);
    // feed is a sink, so an input unit on it fails when choosing its device.
    const auto feed = device("Veilvox_Feed");
    // What the user reads: the unit's step, the server's words and what to do.
    EXPECT_EQ(engineErrorOf([&] { InputUnit input(system, feed, ring); }),
              "set input device failed: No such entity (-5). Check that the microphone is "
              "plugged in, or choose another one.");
    // A sample rate of 0 makes the output unit fail while setting its format.
    AudioDevice rateless = feed;
    rateless.sampleRate = 0;
    EXPECT_EQ(engineErrorOf([&] { OutputUnit output(system, rateless, ring); }),
              "output format failed: Invalid argument (-3). Check that the output device is "
              "still connected.");

    // A microphone unplugged after it was chosen: its unit can't start, and a new one can't
    // find it.
    const auto module = server.pactl(
        {"load-module", "module-remap-source", "source_name=Headset", "master=Microphone"});
    const auto headset = device("Headset");
    InputUnit input(system, headset, ring);
    // Only the first line of pactl's output, the loaded module's index, is passed back to unload
    // it.
    server.pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))});
    // The unit was made while Headset existed; this wait makes sure the server has removed it
    // before start is tried.
    ASSERT_TRUE(waitFor([&] { return !system.deviceIdForUID("Headset"); }));
    const std::string plugIn = ". Check that the microphone is plugged in, or choose another one.";
    // The middle of the message holds the server's own words, so only its start and end are
    // checked.
    const auto started = engineErrorOf([&] { input.start(); });
    EXPECT_TRUE(started.starts_with("start input failed: ") && started.ends_with(plugIn))
        << started;
    EXPECT_EQ(engineErrorOf([&] { InputUnit again(system, headset, ring); }),
              "set input device failed: No such entity (-5)" + plugIn);
}

TEST_F(UnitStreamsTest, KillingTheServerMidStreamFailsStreamsWithoutHanging) {
    // The serverLost listener is delivered through this executor, which the later wait is given
    // along with its condition.
    platform::ManualExecutor executor;
    int lost = 0;
    ASSERT_EQ(
        system.addListener(platform::AudioEvent::serverLost, 0, executor, [&] { ++lost; }).status,
        0);
    const auto mic = device("Microphone");
    auto inRing = std::make_shared<SPSCRing>(1 << 16);
    auto outRing = std::make_shared<SPSCRing>(1 << 16);
    InputUnit input(system, mic, inRing);
    OutputUnit output(system, device("Veilvox_Feed"), outRing);
    output.start();
    input.start();
    // Mid-stream: the output is playing what the ring holds.
    output.stampFirstArrival();
    outRing->write(std::vector<float>(4800, 0.1f));
    ASSERT_TRUE(waitFor([&] { return output.framesOut() > 0; }));

    server.kill();
    ASSERT_TRUE(waitFor([&] { return input.failure() != 0 && output.failure() != 0; }));
    ASSERT_TRUE(waitFor(executor, [&] { return lost == 1; }));
    // After the loss the backend reports no devices and no connection.
    EXPECT_TRUE(system.devices().empty());
    EXPECT_FALSE(system.isConnected());
    // A server-wide event is listened to before the server is back; a device's is not.
    const auto waiting = system.addListener(platform::AudioEvent::deviceList, 0, executor, [] {});
    EXPECT_EQ(waiting.status, 0);
    // Removed at once so the empty listener does not stay registered.
    system.removeListener(waiting.token);
    EXPECT_NE(
        system.addListener(platform::AudioEvent::deviceProperties, mic.id, executor, [] {}).status,
        0);
    // With the server gone, a new unit fails at connecting, while an existing unit that is stopped
    // and restarted fails at starting its stream.
    const auto noServer = engineErrorOf([&] { InputUnit again(system, mic, inRing); });
    EXPECT_TRUE(noServer.starts_with("connect to the audio server failed: ")) << noServer;
    input.stop();
    const auto failedStream = engineErrorOf([&] { input.start(); });
    EXPECT_TRUE(failedStream.starts_with("start input failed: ")) << failedStream;
    // Destroying the units after the loss returns (the test would hang otherwise).
}

} // namespace
} // namespace vvx::engine
