// The input unit on the simulated server: ring writes, counters, the clock and blocks of any
// size.

#include "engine/io/InputUnit.h"
#include "engine/EngineError.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <numeric>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

using platform::SimulatedAudioSystem;

class InputUnitTest : public ::testing::Test {
  protected:
    SimulatedAudioSystem sim;
    // Initialised after sim because of declaration order, so the device is added to the server
    // before fromId reads it back. It has two input channels, yet the unit opens a mono stream.
    AudioDevice mic = [this] {
        platform::AudioDeviceInfo info;
        info.uid = "mic";
        info.name = "Desk Mic";
        info.inputChannels = 2;
        info.sampleRate = 48000;
        return AudioDevice::fromId(sim, sim.addDevice(info));
    }();

    // Consecutive values from `from` upward, so every sample in the ring shows which delivered
    // frame it was.
    static std::vector<float> ramp(std::size_t count, float from = 1) {
        std::vector<float> out(count);
        std::iota(out.begin(), out.end(), from);
        return out;
    }
    // Reads everything the ring holds, prefill included, to compare against the expected sequence.
    static std::vector<float> drain(SPSCRing& ring) {
        std::vector<float> out(static_cast<std::size_t>(ring.available()));
        ring.read(out.data(), static_cast<std::int64_t>(out.size()));
        return out;
    }
};

TEST_F(InputUnitTest, OpensAMonoStreamAtTheDeviceRate) {
    InputUnit input(sim, mic, std::make_shared<SPSCRing>(16));
    const auto& request = sim.lastStream()->request();
    EXPECT_EQ(request.direction, platform::Direction::input);
    EXPECT_EQ(request.deviceId, mic.id);
    EXPECT_EQ(request.channels, 1);
    EXPECT_EQ(request.sampleRate, 48000);
    EXPECT_FALSE(request.monitor);
    EXPECT_EQ(input.sampleRate(), 48000);
    EXPECT_EQ(input.clock().rate(), 48000);
}

// The unit started on a ring that already holds `prefill` samples, then handed `blocks`; each
// block continues the ramp 1, 2, 3... unless it is audio the server lost.
TEST_F(InputUnitTest, DeliveredBlocksReachTheRingWholeOrAreCounted) {
    struct Block {
        std::int64_t frames;
        bool lost = false;
    };
    struct Case {
        const char* what;
        std::int64_t capacity;
        std::int64_t prefill;
        std::vector<Block> blocks;
        std::int64_t inRing; // of the ramp, after the prefill
        std::int64_t overflows;
        int writes;
    };
    // In the second case 924 of 1024 slots are taken, so only the first 100 samples of the
    // 512-frame block land. That one short block counts as one overflow and still as one write.
    const Case cases[] = {
        {"every block, in order", 4096, 0, {{512}, {256}}, 768, 0, 2},
        {"what does not fit is counted", 1024, 924, {{512}}, 100, 1, 1},
        {"a block larger than one pass goes whole", 1 << 15, 0, {{20000}}, 20000, 0, 1},
        {"lost audio changes nothing", 1024, 0, {{256, true}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ring = std::make_shared<SPSCRing>(c.capacity);
        // The prefill zeros sit ahead of the ramp and show that the unit appends rather than
        // overwriting.
        ring->write(std::vector<float>(static_cast<std::size_t>(c.prefill), 0.0f));
        InputUnit input(sim, mic, ring);
        int writes = 0;
        input.setOnWrite([&] { ++writes; });
        input.start();
        std::int64_t delivered = 0;
        for (const Block& block : c.blocks) {
            if (block.lost) {
                // A null buffer stands for audio the server lost: framesIn, the ring, the write
                // callback and the clock must all stay untouched, even though a host time of 5 s
                // is given.
                sim.lastStream()->pushInput(nullptr, block.frames, 5'000'000'000);
                continue;
            }
            sim.lastStream()->pushInput(
                ramp(static_cast<std::size_t>(block.frames), static_cast<float>(delivered + 1)));
            delivered += block.frames;
        }
        std::vector<float> expected(static_cast<std::size_t>(c.prefill), 0.0f);
        const auto arrived = ramp(static_cast<std::size_t>(c.inRing));
        expected.insert(expected.end(), arrived.begin(), arrived.end());
        EXPECT_EQ(drain(*ring), expected);
        // framesIn counts every delivered frame, including those the ring could not take, while
        // the clock below counts only what was written.
        EXPECT_EQ(input.framesIn(), delivered);
        EXPECT_EQ(input.overflows(), c.overflows);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(input.clock().frames(), c.inRing) << "the clock counts what reached the ring";
        EXPECT_FALSE(input.clock().timeOfSample(0)) << "lost audio's host time anchors nothing";
    }
}

TEST_F(InputUnitTest, ClockIsAnchoredByDeliveriesWithAHostTime) {
    InputUnit input(sim, mic, std::make_shared<SPSCRing>(1 << 16));
    input.start();
    // A block without a host time advances the clock's frame count but gives no anchor.
    sim.lastStream()->pushInput(ramp(480)); // no host time
    EXPECT_FALSE(input.clock().timeOfSample(0));
    // 480 samples in, the next block was captured at 10 s: sample 0 was at 9.99 s.
    sim.lastStream()->pushInput(ramp(480), 10'000'000'000);
    ASSERT_TRUE(input.clock().timeOfSample(0));
    // The second block, starting at frame 480, was captured at 10 s, so sample 0 lies 480 / 48000
    // = 0.01 s earlier.
    EXPECT_DOUBLE_EQ(*input.clock().timeOfSample(0), 9.99);
    EXPECT_EQ(input.clock().sampleAtTime(10.0), 480);
}

TEST_F(InputUnitTest, FailuresNameTheirStep) {
    auto ring = std::make_shared<SPSCRing>(16);
    // The unit's own step names, whatever the server called the call, and what to do.
    using vvx::platform::StreamStage;
    const std::string plugIn = "Check that the microphone is plugged in, or choose another one.";
    const std::pair<StreamStage, std::string> cases[] = {
        {StreamStage::connect, "connect to the audio server failed: No such entity (-5). Check "
                               "that the sound server (PipeWire or PulseAudio) is running."},
        {StreamStage::device, "set input device failed: No such entity (-5). " + plugIn},
        {StreamStage::format, "input format failed: No such entity (-5). Choose another "
                              "microphone."},
    };
    for (const auto& [stage, expected] : cases) {
        // Arms a failure for the next stream open only. The expected text is built from the unit's
        // step name, the server's error text and code, and advice for that step.
        sim.failNextOpenStream("pa_stream_connect_record", -5, stage);
        EXPECT_EQ(engineErrorOf([&] { InputUnit input(sim, mic, ring); }), expected);
    }
    InputUnit input(sim, mic, ring);
    sim.failNextStart(-11);
    EXPECT_EQ(engineErrorOf([&] { input.start(); }),
              "start input failed: Connection terminated (-11). " + plugIn);
    // The armed start failure is used up, so this start succeeds on the same unit.
    input.start(); // a failed start leaves the unit ready
    // Removing the device fails the running stream, which the unit reports as a non-zero failure
    // code.
    sim.removeDevice(mic.id);
    EXPECT_NE(input.failure(), 0);
    EXPECT_FALSE(sim.lastStream()->pushInput(ramp(4))) << "a failed stream delivers nothing";
}

} // namespace
} // namespace vvx::engine
