/*
 * Checks that PassThrough carries samples from an input device to an output device of the
 * simulated audio system. At equal rates one ring links the input callback straight to the output,
 * with no pump thread. At differing rates a separate thread resamples. Stop may run from two
 * threads at once and again afterwards, and it leaves both streams stopped. A rate of 0 or 0.5 on
 * either side throws EngineError and leaves no live stream.
 */
#include "engine/session/PassThrough.h"

#include "engine/EngineError.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/engine/LiveStubs.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <thread>

using vvx::engine::EngineError;
using vvx::engine::PassThrough;
using vvx::platform::SimulatedAudioSystem;
using vvx::testing::addDevice;
using vvx::testing::waitFor;

TEST(PassThrough, EqualRatesShareOneRingAndTheInputStampsTheOutput) {
    SimulatedAudioSystem sim;
    auto mic = addDevice(sim, "mic", 48000, 1, 0);
    auto feed = addDevice(sim, "Veilvox_Feed", 48000, 0, 1);
    PassThrough pass(sim, mic, feed, 0, 60);
    EXPECT_TRUE(pass.sharesOneRing());
    // The value fits the last constructor argument read as milliseconds at the feed's rate: 48000
    // × 60 / 1000 = 2880 samples.
    EXPECT_EQ(pass.output().highWater(), 2880);
    EXPECT_TRUE(pass.output().followsJitter());
    pass.start();
    EXPECT_FALSE(pass.hasPumpThread());
    auto streams = sim.streams(); // output first, then input
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(pass.output().firstArrival(), 0);
    // Pushing into the input stream is what sets the first arrival, so the arrival stamp comes
    // from the input side, not the output.
    ASSERT_TRUE(streams[1]->pushInput(std::vector<float>(480, 0.5f)));
    EXPECT_NE(pass.output().firstArrival(), 0);
    // At equal rates the same 480 samples come back unchanged, so nothing resamples them.
    const auto played = streams[0]->renderOutput(480);
    EXPECT_EQ(played, std::vector<float>(480, 0.5f));
    pass.stop();
}

TEST(PassThrough, DifferentRatesResampleOnTheirOwnThread) {
    SimulatedAudioSystem sim;
    auto mic = addDevice(sim, "mic", 48000, 1, 0);
    auto feed = addDevice(sim, "Veilvox_Feed", 44100, 0, 2);
    PassThrough pass(sim, mic, feed, 20, 60);
    EXPECT_FALSE(pass.sharesOneRing());
    pass.start();
    EXPECT_TRUE(pass.hasPumpThread());
    // Five pushes of 4800 samples give 24000 at 48 kHz, roughly 22050 at 44.1 kHz. More than 15000
    // in the ring therefore shows that the pump thread has resampled most of them.
    for (int i = 0; i < 5; ++i)
        sim.streams()[1]->pushInput(std::vector<float>(4800, 0.25f));
    ASSERT_TRUE(waitFor([&] { return pass.output().ring().available() > 15000; }));
    EXPECT_NE(pass.output().firstArrival(), 0);
    pass.stop();
}

TEST(PassThrough, StopIsSafeFromTwoThreadsAtOnceAndAgain) {
    SimulatedAudioSystem sim;
    auto mic = addDevice(sim, "mic", 48000, 1, 0);
    auto feed = addDevice(sim, "Veilvox_Feed", 16000, 0, 1);
    PassThrough pass(sim, mic, feed, 20, 60);
    pass.start();
    // The second stop races this one, and the third runs after both have finished.
    std::thread other([&] { pass.stop(); });
    pass.stop();
    other.join();
    pass.stop();
    EXPECT_FALSE(sim.streams()[0]->isStarted());
    EXPECT_FALSE(sim.streams()[1]->isStarted());
}

TEST(PassThrough, UnusableRatesAreRefused) {
    SimulatedAudioSystem sim;
    auto feed = addDevice(sim, "Veilvox_Feed", 48000, 0, 1);
    for (double rate : {0.0, 0.5}) {
        auto mic = addDevice(sim, "mic" + std::to_string(rate), rate, 1, 0);
        // The bad rate is tried both as the input and as the output device.
        EXPECT_THROW(PassThrough(sim, mic, feed, 20, 60), EngineError) << rate;
        EXPECT_THROW(PassThrough(sim, feed, mic, 20, 60), EngineError) << rate;
    }
    // A refused construction leaves no stream open behind it.
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}
