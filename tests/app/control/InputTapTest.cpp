/*
 * Tests that the input tap on a simulated one-channel 48 kHz microphone sizes its ring and stream
 * blocks as expected, reports the RMS of whatever arrived since the last read, drops new input
 * while the ring is full, and throws when its unit cannot open. The Tap fixture builds the system,
 * device and tap in declaration order and starts the unit only on the first push.
 */
#include "app/control/InputTap.h"
#include "engine/EngineError.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vvx::control::InputTap;
using vvx::engine::AudioDevice;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::SimulatedAudioSystem;

struct Tap {
    SimulatedAudioSystem system;
    // Default member initializers run in declaration order, so system already exists when add()
    // registers the device here, and tap is built after device.
    AudioDevice device = AudioDevice::fromId(system, add());
    InputTap tap{system, device};
    SimulatedAudioSystem::Stream* stream = nullptr;

    std::uint32_t add() {
        AudioDeviceInfo info;
        info.uid = "mic";
        info.name = "Mic";
        info.inputChannels = 1;
        info.sampleRate = 48000;
        return system.addDevice(info);
    }
    // The first push starts the unit and keeps the stream it opened; later pushes reuse it, so a
    // test that never pushes never starts the unit.
    void push(const std::vector<float>& samples) {
        if (!stream) {
            tap.unit().start();
            stream = system.lastStream();
        }
        ASSERT_TRUE(stream->pushInput(samples));
    }
};

TEST(InputTap, RingHoldsAboutASecondRoundedToAPowerOfTwoFilledIn20MsBlocks) {
    Tap t;
    // About a second at 48 kHz is 48,000 samples, and the next power of two is 65,536.
    EXPECT_EQ(t.tap.ring().capacity(), 65536);
    t.tap.unit().start();
    // Not the server's default of a few milliseconds: that wakes the process for nothing.
    EXPECT_EQ(t.system.lastStream()->request().latencyFrames, 960);
}

TEST(InputTap, LevelIsTheRmsOfEverythingSinceTheLastRead) {
    Tap t;
    EXPECT_FALSE(t.tap.level()) << "nothing arrived";

    // 10,000 samples take three chunks of the scratch buffer.
    std::vector<float> ramp(10000);
    // The expected RMS is summed in double over the same float values the tap receives.
    double squares = 0;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = (i % 2 ? 1.0f : -1.0f) * static_cast<float>(i % 100) / 100.0f;
        squares += static_cast<double>(ramp[i] * ramp[i]);
    }
    t.push(ramp);
    const auto level = t.tap.level();
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, std::sqrt(squares / 10000), 1e-4);
    EXPECT_FALSE(t.tap.level()) << "drained";

    struct Case {
        std::vector<float> samples;
        float rms;
    };
    // Two samples 3 and 4 give sqrt((9 + 16) / 2) = sqrt(12.5); all zeros give 0 rather than an
    // empty result.
    const Case cases[] = {
        {{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f},
        {{0, 0, 0}, 0.0f},
        {{3, 4}, std::sqrt(12.5f)},
    };
    for (const auto& c : cases) {
        t.push(c.samples);
        EXPECT_FLOAT_EQ(t.tap.level().value_or(-1), c.rms);
    }
}

TEST(InputTap, WhileNobodyReadsTheNewestInputIsDropped) {
    Tap t;
    t.push(std::vector<float>(65536, 0.25f));
    // The stream still accepts this push, but the full ring keeps only the first 65,536 samples,
    // so the level stays at 0.25.
    t.push(std::vector<float>(4000, 1.0f));
    EXPECT_FLOAT_EQ(t.tap.level().value_or(-1), 0.25f) << "the kept 65,536 samples only";
}

TEST(InputTap, AUnitThatCantBeMadeFailsTheConstruction) {
    SimulatedAudioSystem system;
    system.failNextOpenStream("connect", SimulatedAudioSystem::noSuchDevice);
    EXPECT_THROW(InputTap(system, AudioDevice{7, "gone", 1, 0, 48000}), vvx::engine::EngineError);
}

} // namespace
