// The input unit on the simulated server: ring writes, counters, the clock and blocks of any
// size.

#include "engine/io/InputUnit.h"
#include "engine/EngineError.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vvx::engine {
namespace {

using platform::SimulatedAudioSystem;

class InputUnitTest : public ::testing::Test {
  protected:
    SimulatedAudioSystem sim;
    AudioDevice mic = [this] {
        platform::AudioDeviceInfo info;
        info.uid = "mic";
        info.name = "Desk Mic";
        info.inputChannels = 2;
        info.sampleRate = 48000;
        return AudioDevice::fromId(sim, sim.addDevice(info));
    }();

    static std::vector<float> ramp(std::size_t count, float from = 1) {
        std::vector<float> out(count);
        std::iota(out.begin(), out.end(), from);
        return out;
    }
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

TEST_F(InputUnitTest, WritesEveryBlockAndCallsOnWrite) {
    auto ring = std::make_shared<SPSCRing>(4096);
    InputUnit input(sim, mic, ring);
    int writes = 0;
    input.setOnWrite([&] { ++writes; });
    input.start();
    ASSERT_TRUE(sim.lastStream()->pushInput(ramp(512)));
    ASSERT_TRUE(sim.lastStream()->pushInput(ramp(256, 513)));
    EXPECT_EQ(drain(*ring), ramp(768));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(input.framesIn(), 768);
    EXPECT_EQ(input.overflows(), 0);
    EXPECT_EQ(input.clock().frames(), 768);
}

TEST_F(InputUnitTest, WhatDoesNotFitIsCountedAndTheClockFollowsTheRing) {
    auto ring = std::make_shared<SPSCRing>(1024);
    InputUnit input(sim, mic, ring);
    input.start();
    ring->write(ramp(924));
    sim.lastStream()->pushInput(ramp(512, 5000), 1'000'000'000);
    EXPECT_EQ(ring->available(), 1024) << "100 of 512 fit";
    EXPECT_EQ(input.framesIn(), 512);
    EXPECT_EQ(input.overflows(), 1);
    EXPECT_EQ(input.clock().frames(), 100);
}

TEST_F(InputUnitTest, BlocksLargerThanOnePassGoToTheRingWhole) {
    auto ring = std::make_shared<SPSCRing>(1 << 15);
    InputUnit input(sim, mic, ring);
    input.start();
    sim.lastStream()->pushInput(ramp(20000));
    EXPECT_EQ(drain(*ring), ramp(20000));
    EXPECT_EQ(input.framesIn(), 20000);
    EXPECT_EQ(input.overflows(), 0);
}

TEST_F(InputUnitTest, LostAudioChangesNothing) {
    auto ring = std::make_shared<SPSCRing>(1024);
    InputUnit input(sim, mic, ring);
    int writes = 0;
    input.setOnWrite([&] { ++writes; });
    input.start();
    sim.lastStream()->pushInput(nullptr, 256, 5'000'000'000);
    EXPECT_EQ(ring->available(), 0);
    EXPECT_EQ(input.framesIn(), 0);
    EXPECT_EQ(input.overflows(), 0);
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(input.clock().timeOfSample(0));
}

TEST_F(InputUnitTest, ClockIsAnchoredByDeliveriesWithAHostTime) {
    InputUnit input(sim, mic, std::make_shared<SPSCRing>(1 << 16));
    input.start();
    sim.lastStream()->pushInput(ramp(480)); // no host time
    EXPECT_FALSE(input.clock().timeOfSample(0));
    // 480 samples in, the next block was captured at 10 s: sample 0 was at 9.99 s.
    sim.lastStream()->pushInput(ramp(480), 10'000'000'000);
    ASSERT_TRUE(input.clock().timeOfSample(0));
    EXPECT_DOUBLE_EQ(*input.clock().timeOfSample(0), 9.99);
    EXPECT_EQ(input.clock().sampleAtTime(10.0), 480);
}

TEST_F(InputUnitTest, FailuresNameTheirStep) {
    auto ring = std::make_shared<SPSCRing>(16);
    sim.failNextOpenStream("pa_stream_connect_record", -5);
    try {
        InputUnit input(sim, mic, ring);
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "pa_stream_connect_record failed: No such entity (-5)");
    }
    InputUnit input(sim, mic, ring);
    sim.failNextStart(-11);
    try {
        input.start();
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "start input failed: Connection terminated (-11)");
    }
    input.start(); // a failed start leaves the unit ready
    sim.removeDevice(mic.id);
    EXPECT_NE(input.failure(), 0);
    EXPECT_FALSE(sim.lastStream()->pushInput(ramp(4))) << "a failed stream delivers nothing";
}

} // namespace
} // namespace vvx::engine
