// The audio callbacks of the input and output units allocate nothing, on any of their paths,
// and share rings and counters safely with the threads on the other side.

#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/support/ForwardingAudioSystem.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace vvx::engine {
namespace {

using platform::SimulatedAudioSystem;
using testing::allocationsCounted;
using testing::CountAllocations;
using testing::resetAllocationCount;

// Forwards to the simulated server and counts allocations only inside the units' callbacks.
class CountingAudioSystem final : public testing::ForwardingAudioSystem {
  public:
    using ForwardingAudioSystem::ForwardingAudioSystem;
    // Wraps each callback the unit registers so that allocations are counted only while the
    // callback runs, leaving setup and the test's own writes uncounted.
    platform::OpenedStream openStream(const platform::StreamRequest& request,
                                      platform::StreamCallbacks callbacks) override {
        platform::StreamCallbacks counted;
        if (callbacks.onInput)
            counted.onInput = [f = std::move(callbacks.onInput)](const platform::InputBlock& b) {
                CountAllocations scope;
                f(b);
            };
        if (callbacks.onOutput)
            counted.onOutput = [f = std::move(callbacks.onOutput)](const platform::OutputBlock& b) {
                CountAllocations scope;
                f(b);
            };
        return ForwardingAudioSystem::openStream(request, std::move(counted));
    }
};

class UnitRealTimeTest : public ::testing::Test {
  protected:
    SimulatedAudioSystem sim;
    CountingAudioSystem system{sim};
    platform::ManualExecutor clock;

    // Adds a 48000 Hz device with the given channel counts; the uid is built from the counts, e.g.
    // add(1, 0) gives device10, so input and output devices get distinct uids.
    AudioDevice add(std::int64_t inputs, std::int64_t outputs) {
        platform::AudioDeviceInfo info;
        info.uid = "device" + std::to_string(inputs) + std::to_string(outputs);
        info.inputChannels = inputs;
        info.outputChannels = outputs;
        info.sampleRate = 48000;
        return AudioDevice::fromId(sim, sim.addDevice(info));
    }
};

// Checks the counter itself: one allocation inside a counting scope must count once, so a zero
// later means no allocation rather than a blind counter.
TEST_F(UnitRealTimeTest, TheCounterSeesAllocations) {
    resetAllocationCount();
    {
        CountAllocations scope;
        ::operator delete(::operator new(16));
    }
    EXPECT_EQ(allocationsCounted(), 1);
}

TEST_F(UnitRealTimeTest, OutputCallbackAllocatesOnNoPath) {
    auto ring = std::make_shared<SPSCRing>(1 << 16);
    OutputUnit output(system, add(0, 2), ring, 0, clock);
    // 5760 samples is 120 ms at 48000 Hz; the 7000-sample block written later lies above this
    // mark, and the test expects that render to trim.
    output.setHighWater(5760);
    output.setFollowJitter(true);
    output.start();
    auto& stream = *sim.lastStream();
    std::vector<float> block(7000, 0.25f);
    clock.advance(1'000'000'000);

    // Counting starts after setup, so the stream start and the test's buffers are not counted.
    resetAllocationCount();
    stream.renderOutput(512); // gate shut
    output.stampFirstArrival();
    ring->write(block);
    clock.advance(60'000'000);
    stream.renderOutput(512);   // gate opens, backlog trimmed with a fade-in
    stream.renderOutput(20000); // larger than one pass, runs dry: underrun fades
    stream.renderOutput(512);   // nothing at all
    // Trims so far are kept so the test can show that the later loop trims again.
    const std::int64_t trimmedAbove = output.trimmed();
    // A 2880-sample backlog, then 300 passes that each write and render 480 samples.
    ring->write(std::span(block).first(2880));
    for (int pass = 0; pass < 300; ++pass) { // the measured surplus goes below the mark
        ring->write(std::span(block).first(480));
        stream.renderOutput(480);
    }
    EXPECT_EQ(allocationsCounted(), 0);
    EXPECT_GT(trimmedAbove, 0);
    EXPECT_GT(output.trimmed(), trimmedAbove);
    EXPECT_GT(output.underruns(), 1);
}

TEST_F(UnitRealTimeTest, InputCallbackAllocatesOnNoPath) {
    auto ring = std::make_shared<SPSCRing>(1 << 12);
    InputUnit input(system, add(1, 0), ring);
    int writes = 0;
    input.setOnWrite([&writes] { ++writes; });
    input.start();
    auto& stream = *sim.lastStream();
    std::vector<float> block(20000, 0.5f);

    resetAllocationCount();
    // Timestamps are in nanoseconds, 10 ms apart.
    stream.pushInput(block.data(), 512, 1'000'000'000);
    stream.pushInput(block.data(), 20000, 1'010'000'000); // overflows the ring
    stream.pushInput(nullptr, 512, 1'020'000'000);        // lost audio
    EXPECT_EQ(allocationsCounted(), 0);
    // Of the three pushes, only the 20000-sample one exceeds the 4096-sample ring, giving one
    // overflow, and two of them reach onWrite.
    EXPECT_EQ(input.overflows(), 1);
    EXPECT_EQ(writes, 2);
}

TEST_F(UnitRealTimeTest, ThreadsOnBothSidesOfTheRingsShareThemSafely) {
    // Input: the audio thread delivers, the engine drains and reads the clock.
    auto captured = std::make_shared<SPSCRing>(1 << 12);
    InputUnit input(system, add(1, 0), captured);
    input.start();
    auto& inStream = *sim.lastStream();
    constexpr int blocks = 2000, frames = 64;
    std::atomic<bool> delivering{true};
    std::thread audio([&] {
        std::vector<float> block(frames);
        for (int b = 0; b < blocks; ++b) {
            // Each block counts up from b * 64 + 1, so the received values must rise strictly;
            // timestamps step by 1,333,333 ns, about the length of 64 frames at 48000 Hz.
            std::iota(block.begin(), block.end(), static_cast<float>(b * frames + 1));
            inStream.pushInput(block, 1'000'000'000 + std::int64_t{b} * 1'333'333);
        }
        delivering = false;
    });
    std::vector<float> received;
    float chunk[256];
    // Drains until the audio thread is done and the ring is empty, reading the clock after each
    // read so both threads touch the unit's counters at once.
    while (delivering.load() || captured->available() > 0) {
        const auto n = captured->read(chunk, 256);
        received.insert(received.end(), chunk, chunk + n);
        (void)input.clock().timeOfSample(static_cast<std::int64_t>(received.size()));
    }
    audio.join();
    for (std::size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(received[i - 1], received[i]) << "order kept at " << i;
    EXPECT_EQ(input.framesIn(), blocks * frames);
    // framesIn counts all 2000 * 64 = 128000 frames delivered, and the clock's frame count must
    // equal what the engine side read out.
    EXPECT_EQ(static_cast<std::int64_t>(received.size()), input.clock().frames());

    // Output: the engine produces and stamps, the audio thread renders.
    auto played = std::make_shared<SPSCRing>(1 << 12);
    OutputUnit output(system, add(0, 1), played);
    output.setStartDelayNanos(0);
    output.start();
    auto& outStream = *sim.lastStream();
    std::atomic<bool> producing{true};
    std::thread render([&] {
        // Renders until the producer has stopped and the ring is empty.
        while (producing.load() || played->available() > 0)
            outStream.renderOutput(128);
    });
    std::vector<float> block(frames, 0.5f);
    for (std::int64_t sent = 0; sent < blocks * frames;) {
        output.stampFirstArrival();
        // write may take fewer samples than offered when the ring is full, so sent adds only what
        // was taken and the loop retries.
        sent += played->write(block);
    }
    producing = false;
    render.join();
    EXPECT_GE(output.framesOut(), blocks * frames);
}

} // namespace
} // namespace vvx::engine
