// The level read runs on every frame of the waveform: it must not allocate.

#include "app/control/InputTap.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/engine/AllocationCounter.h"

#include <gtest/gtest.h>

namespace {

TEST(InputTapRealTime, LevelReadsAllocateNothing) {
    vvx::platform::SimulatedAudioSystem system;
    vvx::platform::AudioDeviceInfo info;
    info.uid = "mic";
    info.name = "Mic";
    info.inputChannels = 1;
    info.sampleRate = 48000;
    const auto device = vvx::engine::AudioDevice::fromId(system, system.addDevice(info));
    vvx::control::InputTap tap(system, device);
    tap.unit().start();
    // The samples are pushed before counting starts, so only the reads are measured.
    const std::vector<float> block(10000, 0.5f);
    system.lastStream()->pushInput(block);

    // Resets the count so only allocations inside the counting scope below are counted.
    vvx::testing::resetAllocationCount();
    std::optional<float> level;
    std::optional<float> empty;
    {
        vvx::testing::CountAllocations counting;
        level = tap.level();
        // No samples arrive between the two reads, and the test expects the second one to return
        // no value.
        empty = tap.level();
    }
    EXPECT_EQ(vvx::testing::allocationsCounted(), 0);
    EXPECT_FLOAT_EQ(level.value_or(-1), 0.5f);
    EXPECT_FALSE(empty);
}

} // namespace
