// The protector thread, once it has seen a few blocks, allocates nothing per block: it reads,
// resamples, reshapes and resamples again into buffers it sized once.

#include "engine/session/LiveProtection.h"
#include "engine/stage/FrameStage.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/support/WaitFor.h"
#include "tools/StandInStageParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace vvx::engine {
namespace {

TEST(ProtectorRealTime, AllocatesNothingPerBlockOnceRunning) {
    platform::SimulatedAudioSystem sim;
    platform::AudioDeviceInfo feed;
    feed.uid = feed.name = "Veilvox_Feed";
    feed.outputChannels = 2;
    feed.sampleRate = 48000;
    LiveProtection::Options options;
    options.protector = std::make_shared<FrameStage>(tools::makeStandInStageParameters(),
                                                     "0:0.45,1000:1.2,2000:1.6", 1.0f);
    options.inputRate = 48000; // both resamplers run
    options.outputDevice = AudioDevice::fromId(sim, sim.addDevice(feed));
    LiveProtection session(sim, options);

    constexpr int kFrom = 20, kTo = 120; // blocks counted: past the first few, where buffers grow
    int blocks = 0;
    std::optional<testing::CountAllocations> counting;
    std::atomic<long> counted{-1};
    session.setOnInput([&](std::span<const float>) {
        // On the protector thread: counting covers every pass between the two blocks.
        if (blocks == kFrom) {
            testing::resetAllocationCount();
            counting.emplace();
        }
        if (blocks == kTo) {
            counted = testing::allocationsCounted();
            counting.reset();
        }
        ++blocks;
    });
    session.start();

    std::vector<float> piece(480); // 10 ms at 48 kHz
    for (int k = 0; k <= kTo + 5; ++k) {
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<float>(
                0.3 * std::sin(2 * std::numbers::pi * 220 * double(k * 480 + int(i)) / 48000));
        ASSERT_EQ(session.feed(piece.data(), 480), 480);
        // One piece per pass, as a microphone delivers them.
        ASSERT_TRUE(vvx::testing::waitFor([&] { return session.inputBacklogMs() == 0; }));
    }
    ASSERT_TRUE(vvx::testing::waitFor([&] { return counted.load() >= 0; }));
    session.stop();
    EXPECT_EQ(counted.load(), 0);
}

} // namespace
} // namespace vvx::engine
