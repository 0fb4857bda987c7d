// The output unit on the simulated server: start gate, backlog trim with fade-in, underrun
// fade, channel copy, counters and requests larger than one pass.

#include "engine/io/OutputUnit.h"
#include "engine/EngineError.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

using platform::SimulatedAudioSystem;

constexpr std::int64_t ms = 1'000'000;

class OutputUnitTest : public ::testing::Test {
  protected:
    OutputUnitTest() { clock.advance(1000 * ms); } // uptime is never 0

    SimulatedAudioSystem sim;
    platform::ManualExecutor clock; // the monotonic clock, moved by hand
    std::shared_ptr<SPSCRing> ring = std::make_shared<SPSCRing>(1 << 16);

    AudioDevice addDevice(std::int64_t channels, double rate = 48000) {
        platform::AudioDeviceInfo info;
        info.uid = "out" + std::to_string(channels);
        info.name = "Speakers";
        info.outputChannels = channels;
        info.sampleRate = rate;
        return AudioDevice::fromId(sim, sim.addDevice(info));
    }
    std::unique_ptr<OutputUnit> make(std::int64_t channels = 1, double rate = 48000) {
        return std::make_unique<OutputUnit>(sim, addDevice(channels, rate), ring, 0, clock);
    }
    SimulatedAudioSystem::Stream& stream() { return *sim.lastStream(); }
    // Samples 1, 2, 3 ... so that every played sample tells where it came from.
    void produce(std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = static_cast<float>(next++);
            ASSERT_EQ(ring->write(&value, 1), 1);
        }
    }
    static bool silent(const std::vector<float>& block) {
        for (float sample : block)
            if (sample != 0.0f) return false;
        return !block.empty();
    }
    std::int64_t next = 1;
};

TEST_F(OutputUnitTest, DefaultGateWaitsSixtyMillisecondsAfterTheFirstStampAndThenNeverAgain) {
    auto unit = make();
    unit->start();
    produce(1000);
    EXPECT_TRUE(silent(stream().renderOutput(256))) << "no producer stamp yet";
    unit->stampFirstArrival();
    clock.advance(60 * ms - 1);
    EXPECT_TRUE(silent(stream().renderOutput(256)));
    unit->stampFirstArrival(); // only the first stamp counts
    clock.advance(1);
    const auto played = stream().renderOutput(256);
    EXPECT_EQ(played.front(), 1.0f);
    EXPECT_EQ(played.back(), 256.0f);
    EXPECT_EQ(unit->framesOut(), 256);
    EXPECT_EQ(unit->underruns(), 0);

    stream().renderOutput(2000); // a long underrun
    produce(10);
    EXPECT_EQ(stream().renderOutput(4)[0], 1001.0f) << "the gate stays open";
    EXPECT_EQ(unit->underruns(), 1);
}

// When a recorder of the device hears the first sound: the play time of the block that carries
// it, moved on to the sample, or the clock where the server gives no play time.
TEST_F(OutputUnitTest, FirstAudibleIsWhenTheFirstSoundReachesTheDevice) {
    for (const std::int64_t ahead : {std::int64_t{0}, 2000 * ms}) {
        SCOPED_TRACE(ahead);
        ring->discard(ring->available());
        auto unit = make();
        unit->start();
        const std::vector<float> quiet(480, 0.0f);
        ring->write(quiet.data(), 480);
        next = 1;
        produce(1000);
        unit->stampFirstArrival();
        clock.advance(60 * ms);
        const auto playTime = [&] { return ahead != 0 ? clock.nowNanos() + ahead : 0; };
        EXPECT_TRUE(silent(stream().renderOutput(240, playTime())));
        EXPECT_EQ(unit->firstAudible(), 0) << "silence is not the first sound";
        const std::int64_t heard = (ahead != 0 ? clock.nowNanos() + ahead : clock.nowNanos()) +
                                   5 * ms; // 240 more silent samples first
        EXPECT_EQ(stream().renderOutput(480, playTime())[240], 1.0f);
        EXPECT_EQ(unit->firstAudible(), heard);
        clock.advance(10 * ms);
        stream().renderOutput(480, playTime());
        EXPECT_EQ(unit->firstAudible(), heard) << "only the first sound counts";
    }
}

// Silenced, the unit plays nothing more, whatever its ring holds, while its stream runs on.
TEST_F(OutputUnitTest, SilencedPlaysNothingButKeepsItsStream) {
    auto unit = make();
    unit->start();
    produce(1000);
    unit->stampFirstArrival();
    clock.advance(60 * ms);
    EXPECT_EQ(stream().renderOutput(256)[0], 1.0f);
    unit->silence();
    EXPECT_TRUE(silent(stream().renderOutput(256)));
    EXPECT_TRUE(stream().isStarted());
}

// A device that asks for its first block long after the start delay finds a second waiting:
// playback starts with the newest start delay's worth, as it would have on time, instead of
// keeping the surplus as delay for good (the high-water mark never takes it below itself).
TEST_F(OutputUnitTest, LateFirstRequestStartsWithTheStartDelayNotTheWholeBacklog) {
    auto unit = make();
    unit->setHighWater(5760);
    unit->start();
    unit->stampFirstArrival();
    produce(48000);
    clock.advance(1000 * ms);
    const auto played = stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 48000 - 2880);
    EXPECT_EQ(unit->catchUps(), 1);
    EXPECT_EQ(played[0], 0.0f) << "faded in";
    EXPECT_EQ(played[96], 48000.0f - 2880 + 97);
    EXPECT_EQ(ring->available(), 2880 - 512);

    stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 48000 - 2880) << "only at the start";
}

// A producer may write much at once: a device that asks within its allowance (another start
// delay, at least 200 ms) plays it all, and so does a late one without a high-water mark, which
// never drops.
TEST_F(OutputUnitTest, LateFirstRequestKeepsTheBacklogWithinTheAllowanceOrWithoutAMark) {
    for (const auto& [late, highWater] :
         {std::pair{260 * ms, std::int64_t{48000}}, std::pair{1000 * ms, std::int64_t{0}}}) {
        ring->discard(ring->available());
        next = 1;
        auto unit = make();
        unit->setHighWater(highWater);
        unit->start();
        unit->stampFirstArrival();
        produce(9600);
        clock.advance(late);
        EXPECT_EQ(stream().renderOutput(512)[0], 1.0f) << late / ms << " ms late";
        EXPECT_EQ(unit->trimmed(), 0);
        EXPECT_EQ(unit->catchUps(), 0);
    }
}

TEST_F(OutputUnitTest, DefaultGateAlsoWaitsForASample) {
    auto unit = make();
    unit->start();
    unit->stampFirstArrival();
    clock.advance(1000 * ms);
    EXPECT_TRUE(silent(stream().renderOutput(64)));
    EXPECT_EQ(unit->underruns(), 0) << "a shut gate counts nothing";
    EXPECT_EQ(unit->framesOut(), 0);
    produce(64);
    EXPECT_EQ(stream().renderOutput(64)[0], 1.0f);
}

TEST_F(OutputUnitTest, PrefillWaitsForTheBufferWhateverTheStamp) {
    auto unit = make();
    unit->setPrefill(2880);
    unit->start();
    unit->stampFirstArrival();
    produce(2879);
    clock.advance(10'000 * ms);
    EXPECT_TRUE(silent(stream().renderOutput(512)));
    EXPECT_EQ(ring->available(), 2879) << "nothing is read while the gate is shut";
    produce(1);
    EXPECT_EQ(stream().renderOutput(512)[0], 1.0f);
}

TEST_F(OutputUnitTest, HighWaterZeroNeverDrops) {
    auto unit = make();
    unit->setPrefill(1);
    unit->start();
    produce(60000);
    const auto played = stream().renderOutput(512);
    EXPECT_EQ(played[0], 1.0f);
    EXPECT_EQ(unit->trimmed(), 0);
}

TEST_F(OutputUnitTest, BacklogAboveHighWaterDropsTwoMillisecondsAndFadesIn) {
    auto unit = make();
    unit->setPrefill(1);
    unit->setHighWater(5760);
    unit->start();
    produce(7000);

    const auto first = stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 96) << "at most maxDrop, not the whole excess";
    for (int i = 0; i < 96; ++i) {
        const double ramp = 0.5 - 0.5 * std::cos(std::numbers::pi * i / 95.0);
        EXPECT_FLOAT_EQ(first[i], static_cast<float>((97 + i) * ramp)) << i;
    }
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(first[96], 193.0f) << "after the fade the block plays unchanged";

    // 7000 - 96 - 512 = 6392 is still above 5760: the next callback drops again.
    const auto second = stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 192);
    EXPECT_EQ(second[0], 0.0f);
    EXPECT_EQ(second[511], 96.0f + 512 + 96 + 512);

    // 6392 - 96 - 512 = 5784 > 5760: drops only the 24 above the mark.
    stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 216);
}

// After a stall the backlog is seconds deep: draining it 2 ms a pass would keep seconds of
// delay for half a minute, so all of the excess goes in one pass, faded in.
TEST_F(OutputUnitTest, BacklogFarAboveHighWaterDropsAllTheExcessAtOnce) {
    auto unit = make();
    unit->setPrefill(1);
    unit->setHighWater(4800); // 100 ms
    unit->start();
    produce(48000); // a second, as after a stall

    const auto played = stream().renderOutput(512);
    EXPECT_EQ(unit->trimmed(), 48000 - 4800);
    EXPECT_EQ(unit->catchUps(), 1);
    EXPECT_EQ(played[0], 0.0f) << "faded in";
    EXPECT_EQ(played[96], 48000.0f - 4800 + 97) << "the newest 100 ms play on";
    EXPECT_EQ(ring->available(), 4800 - 512);

    // Just within the limit (excess = the mark, above 200 ms): back to 2 ms a pass.
    auto wide = make();
    wide->setPrefill(1);
    wide->setHighWater(10000);
    wide->start();
    produce(20000 - ring->available());
    stream().renderOutput(512);
    EXPECT_EQ(wide->catchUps(), 0);
    EXPECT_EQ(wide->trimmed(), 96);
}

// A steady device needs little of the 60 ms that the start delay left: once two seconds show
// how low the backlog runs, the surplus goes 2 ms a pass, each drop faded in, down to the 8 ms
// guard; a unit without a high-water mark keeps everything even when asked to follow.
TEST_F(OutputUnitTest, FollowingTheDevicesTimingTrimsTheStartBacklogToTheGuard) {
    for (const std::int64_t highWater : {std::int64_t{5760}, std::int64_t{0}}) {
        SCOPED_TRACE(highWater);
        ring->discard(ring->available());
        auto unit = make();
        unit->setHighWater(highWater);
        unit->setFollowJitter(true);
        unit->start();
        unit->stampFirstArrival();
        produce(2880);
        clock.advance(60 * ms);
        int fadedIn = 0;
        for (int pass = 0; pass < 500; ++pass) {
            const auto played = stream().renderOutput(480);
            if (played[0] == 0.0f && pass > 0) ++fadedIn;
            produce(480);
        }
        EXPECT_EQ(unit->underruns(), 0);
        if (highWater == 0) {
            EXPECT_EQ(unit->trimmed(), 0);
            EXPECT_EQ(ring->available(), 2880);
            continue;
        }
        EXPECT_EQ(unit->trimmed(), 2400 - 384);
        EXPECT_EQ(fadedIn, 21) << "every drop fades in";
        EXPECT_EQ(ring->available(), 384 + 480);
        EXPECT_EQ(unit->jitterGuard(), 384);
    }
}

TEST_F(OutputUnitTest, UnderrunFadesOutWhatWasReadAndPlaysSilence) {
    auto unit = make();
    unit->setPrefill(1);
    unit->start();
    produce(50);
    const auto played = stream().renderOutput(512);
    EXPECT_EQ(unit->underruns(), 1);
    for (int j = 0; j < 50; ++j)
        EXPECT_FLOAT_EQ(played[j], static_cast<float>((j + 1) * (49 - j) / 49.0)) << j;
    EXPECT_EQ(played[49], 0.0f);
    for (int j = 50; j < 512; ++j)
        ASSERT_EQ(played[j], 0.0f) << j;

    EXPECT_TRUE(silent(stream().renderOutput(512)));
    EXPECT_EQ(unit->underruns(), 2);
    EXPECT_EQ(unit->framesOut(), 1024);
}

TEST_F(OutputUnitTest, UnderrunFadeIsNinetySixSamplesAtAnyRate) {
    auto unit = make(1, 16000);
    unit->setPrefill(1);
    unit->start();
    produce(200);
    const auto played = stream().renderOutput(256);
    EXPECT_EQ(played[103], 104.0f) << "untouched before the last 96";
    EXPECT_FLOAT_EQ(played[104], 105.0f);
    EXPECT_FLOAT_EQ(played[150], 151.0f * (95 - 46) / 95.0f);
    EXPECT_EQ(played[199], 0.0f);
}

TEST_F(OutputUnitTest, EveryChannelGetsTheSameSignalAndWideDevicesGetTwo) {
    struct Case {
        std::int64_t deviceChannels;
        int streamChannels;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{6, 2}}) {
        SCOPED_TRACE(c.deviceChannels);
        auto unit = make(c.deviceChannels);
        EXPECT_EQ(unit->channels(), c.streamChannels);
        EXPECT_EQ(stream().request().channels, c.streamChannels);
        unit->setPrefill(1);
        unit->start();
        produce(64);
        const auto played = stream().renderOutput(64);
        ASSERT_EQ(played.size(), 64u * static_cast<std::size_t>(c.streamChannels));
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], played[i - i % c.streamChannels]) << i;
        EXPECT_EQ(played.back(), static_cast<float>(next - 1));
    }
}

TEST_F(OutputUnitTest, DropAndFadeLengthIsTwoMillisecondsOfTheRate) {
    for (const auto& [rate, expected] : {std::pair{48000.0, 96}, std::pair{44100.0, 88},
                                         std::pair{16000.0, 32}, std::pair{400.0, 1}}) {
        auto unit = make(2, rate);
        EXPECT_EQ(unit->maxDrop(), expected) << rate;
        EXPECT_EQ(unit->fade(), expected) << rate;
        EXPECT_EQ(unit->sampleRate(), rate);
        EXPECT_EQ(stream().request().sampleRate, rate);
    }
}

TEST_F(OutputUnitTest, RequestsLargerThanOnePassAreFilledCompletely) {
    auto unit = make(2);
    unit->setPrefill(1);
    unit->start();
    produce(20000);
    auto played = stream().renderOutput(20000);
    for (std::size_t i = 0; i < played.size(); i += 2)
        ASSERT_EQ(played[i], static_cast<float>(i / 2 + 1)) << i;

    // Passes of 8192: the second runs dry, the third finds nothing; nothing stale is left.
    produce(10000);
    played = stream().renderOutput(20000);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_FALSE(std::isnan(played[i])) << i;
    for (std::size_t i = 10000 * 2; i < played.size(); ++i)
        ASSERT_EQ(played[i], 0.0f) << i;
    EXPECT_EQ(unit->underruns(), 2);
    EXPECT_EQ(unit->framesOut(), 40000);
}

TEST_F(OutputUnitTest, StopAndStartKeepTheOpenGateAndTheCounters) {
    auto unit = make();
    unit->setPrefill(10);
    unit->start();
    produce(10);
    stream().renderOutput(10);
    unit->stop();
    EXPECT_TRUE(stream().renderOutput(10).empty()) << "a stopped stream renders nothing";
    unit->start();
    produce(1);
    EXPECT_EQ(stream().renderOutput(1)[0], 11.0f) << "no new prefill";
    EXPECT_EQ(unit->framesOut(), 11);
}

TEST_F(OutputUnitTest, FailuresNameTheirStep) {
    using vvx::platform::StreamStage;
    const std::string connected = "Check that the output device is still connected.";
    const std::pair<StreamStage, std::string> cases[] = {
        {StreamStage::device, "set output device failed: No such entity (-5). " + connected},
        {StreamStage::format, "output format failed: No such entity (-5). " + connected},
    };
    for (const auto& [stage, expected] : cases) {
        sim.failNextOpenStream("pa_stream_connect_playback", -5, stage);
        EXPECT_EQ(engineErrorOf([&] { make(); }), expected);
    }
    auto unit = make();
    sim.failNextStart(-11);
    EXPECT_EQ(engineErrorOf([&] { unit->start(); }),
              "start output failed: Connection terminated (-11). " + connected);
    stream().fail(-12);
    EXPECT_EQ(unit->failure(), -12);
}

} // namespace
} // namespace vvx::engine
