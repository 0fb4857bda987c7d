/*
 * Drives VoiceCheck through the Harness tick by tick. Each tick takes audio from the test source
 * or the tap, rolls it into a three-second window, and hands the window to the model when it is
 * loud enough. The scores are smoothed into a reading, which is delivered with the newest half
 * second's block levels. The tests pin tick timing, smoothing and silent decay, rejected model
 * outputs, level and window arithmetic, tap resampling, start and stop, logging of missing audio
 * or model, and delivery across threads and after release.
 */
#include "VoiceCheckHarness.h"

#include "app/voicecheck/Levels.h"
#include "app/voicecheck/SystemServices.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/SimulatedAudioSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace vvx::voicecheck::test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The harness's start runs pending work without moving time, so one nanosecond short of tickNanos
// still delivers nothing.
TEST(VoiceCheckTicks, FirstTickComesHalfASecondAfterStartThenEveryHalfSecond) {
    Harness h;
    h.start();
    h.loop.advance(VoiceCheck::tickNanos - 1);
    EXPECT_TRUE(h.readings.empty());
    h.loop.advance(1);
    EXPECT_EQ(h.readings.size(), 1u);
    h.tick(3);
    EXPECT_EQ(h.readings.size(), 4u);
}

// latencyFrames of 4800 at 48 kHz is 0.1 s per block, so each half-second tick finds about five
// blocks waiting.
TEST(VoiceCheckTap, TheSystemAudioArrivesInBlocksOfATenthOfASecond) {
    platform::SimulatedAudioSystem audio;
    platform::AudioDeviceInfo speakers;
    speakers.uid = "alsa_output.analog-stereo";
    speakers.name = "Speakers";
    speakers.outputChannels = 2;
    speakers.sampleRate = 48000;
    audio.setDefault(platform::Direction::output, audio.addDevice(speakers));
    const auto tap = systemServices(audio).openTap();
    const auto* stream = audio.lastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->request().monitor);
    // Not the echo reference's 20 ms: fifty wake-ups a second for two reads.
    EXPECT_EQ(stream->request().latencyFrames, 4800);
    EXPECT_EQ(tap->sampleRate(), 48000);
}

// With no audio the reading stays {0, 0, 1} and the model, though loaded, is never called.
TEST(VoiceCheckTicks, SilenceFromStartKeepsTheNeutralReadingWithoutAskingTheModel) {
    Harness h;
    h.start();
    h.tick(4);
    ASSERT_EQ(h.readings.size(), 4u);
    for (const auto& r : h.readings)
        EXPECT_EQ(r, (Reading{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(h.model->calls, 0);
}

// From neutral, one full-human prediction moves human to 0.22119921 and leaves other at 0.7788008,
// the two still summing to one. EXPECT_EQ compares exactly, so the smoothing must run in float to
// produce these bits.
TEST(VoiceCheckTicks, OnePredictionFromNeutralIsSmoothedInFloat) {
    Harness h;
    h.start();
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    EXPECT_EQ(h.last(), (Reading{0.22119921f, 0.0f, 0.7788008f}));
}

// Eighty loud ticks bring human to within 1e-6 of one. Ten silent ticks then move it to about
// 0.0029, with other rising to 0.9971, without calling the model, so the score shifts to other
// rather than vanishing.
TEST(VoiceCheckTicks, SilentTicksDecayTowardsOtherKeepingTheSum) {
    Harness h;
    h.start();
    for (int i = 0; i < 80; ++i)
        h.chunks.push_back(tone(16000, 0.5f));
    h.tick(80);
    ASSERT_NEAR(h.last().human, 1.0f, 1e-6f);
    for (int i = 0; i < 10; ++i)
        h.chunks.push_back(zeros(16000));
    h.tick(10);
    EXPECT_NEAR(h.last().human, 0.0029f, 5e-5f);
    EXPECT_NEAR(h.last().other, 0.9971f, 5e-5f);
    EXPECT_NEAR(h.last().human + h.last().ai + h.last().other, 1.0f, 1e-5f);
    EXPECT_EQ(h.model->calls, 80);
}

// The chunk is three seconds long, so it replaces the whole window. The assertions pin the window
// under −55 dBFS while its newest second is not, and in that state the reading holds and the model
// is not asked.
TEST(VoiceCheckTicks, FaintNewestSecondOverAQuietWindowNeitherPredictsNorDecays) {
    Harness h;
    h.start();
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    const Reading before = h.last();
    // -52 dBFS over the newest second, about -57 dBFS over the three.
    auto faint = zeros(32000);
    const auto tail = tone(16000, 0.00355f);
    faint.insert(faint.end(), tail.begin(), tail.end());
    ASSERT_GE(meanDbfs(tail), -55.0f);
    ASSERT_LT(meanDbfs(faint), -55.0f);
    h.chunks.push_back(faint);
    h.tick();
    EXPECT_EQ(h.last(), before);
    EXPECT_EQ(h.model->calls, 1);
}

// Each output case gets a fresh harness: one good prediction moves the reading off neutral, then a
// loud half second makes the model run again (calls reach 2) and its result must be discarded. The
// cases cover too few scores, NaN, infinity, values outside 0 to 1 even when they sum to one, and
// a slightly negative score.
TEST(VoiceCheckTicks, UnusablePredictionsLeaveTheReadingUnchanged) {
    const std::vector<std::vector<float>> outputs = {
        {},
        {0.5f, 0.5f},
        {nan, 0.0f, 1.0f},
        {0.2f, std::numeric_limits<float>::infinity(), 0.0f},
        {1.5f, -0.5f, 0.0f},
        {0.2f, 0.3f, -0.01f}};
    for (const auto& output : outputs) {
        Harness h;
        h.start();
        h.chunks.push_back(tone(48000, 0.5f));
        h.tick();
        const Reading before = h.last();
        h.model->output = output;
        h.chunks.push_back(tone(8000, 0.5f));
        h.tick();
        EXPECT_EQ(h.last(), before) << "output of " << output.size() << " values";
        EXPECT_EQ(h.model->calls, 2);
    }
}

// Only the first three scores count, so the fourth, 7, neither rejects the prediction nor shifts
// it: ai takes the same 0.22119921 step that human took from {1, 0, 0}.
TEST(VoiceCheckTicks, ExtraScoresBeyondTheThirdAreIgnored) {
    Harness h;
    h.start();
    h.model->output = {0.0f, 1.0f, 0.0f, 7.0f};
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    EXPECT_EQ(h.last(), (Reading{0.0f, 0.22119921f, 0.7788008f}));
}

// The model sees zeros where the chunk held NaN and infinity, and the level blocks stay finite.
// Since the fake ignores its input, the reading matches the clean-tone case.
TEST(VoiceCheckTicks, NonFiniteSamplesAreZeroedSoReadingsKeepMoving) {
    Harness h;
    h.start();
    auto chunk = tone(48000, 0.5f);
    chunk[47000] = nan;
    chunk[47500] = std::numeric_limits<float>::infinity();
    h.chunks.push_back(chunk);
    h.tick();
    EXPECT_EQ(h.model->lastWindow[47000], 0.0f);
    EXPECT_EQ(h.model->lastWindow[47500], 0.0f);
    ASSERT_EQ(h.levels.size(), 1u);
    for (const float level : h.levels[0])
        EXPECT_TRUE(std::isfinite(level));
    EXPECT_EQ(h.last(), (Reading{0.22119921f, 0.0f, 0.7788008f}));
}

// ---- levels and the rolling window ------------------------------------------------------

TEST(VoiceCheckLevels, BlocksCoverTheNewestHalfSecondOrWholeBlocksFromTheStart) {
    // Blocks are 320 samples, and at most 25 of them, 8000 samples, are reported. 8100 samples
    // drop the oldest 100 and start at 100; 7999 give 24 whole blocks from the start, leaving the
    // last 319 unused; 300 give none.
    struct Case {
        std::size_t size;
        std::size_t count;
        std::size_t firstBlock;
    };
    for (const Case c : {Case{8100, 25, 100}, Case{7999, 24, 0}, Case{8000, 25, 0}, Case{320, 1, 0},
                         Case{300, 0, 0}, Case{0, 0, 0}}) {
        // Full scale in the block expected first only: it reads 0 dBFS, every other -180.
        auto chunk = zeros(c.size);
        // Alternating ±1 over one block has an RMS of 1, hence 0 dBFS, while every all-zero block
        // reads the −180 floor; the loop stops early when the chunk ends inside the block.
        for (std::size_t i = c.firstBlock; i < std::min(c.size, c.firstBlock + 320); ++i)
            chunk[i] = (i % 2) ? 1.0f : -1.0f;
        const auto levels = blockLevels(chunk);
        ASSERT_EQ(levels.size(), c.count) << c.size;
        // With no blocks there is nothing to compare.
        if (c.count == 0) continue;
        EXPECT_FLOAT_EQ(levels[0], 0.0f) << c.size;
        for (std::size_t i = 1; i < levels.size(); ++i)
            EXPECT_FLOAT_EQ(levels[i], -180.0f) << c.size << " block " << i;
    }
}

// Silence and an empty span both read −180 rather than minus infinity. A full-scale sine has an
// RMS of 1/√2, which is 20·log10(1/√2) ≈ −3.0103 dBFS.
TEST(VoiceCheckLevels, MeanDbfsOfSilenceAndOfFullScale) {
    EXPECT_FLOAT_EQ(meanDbfs({}), -180.0f);
    EXPECT_FLOAT_EQ(meanDbfs(zeros(1000)), -180.0f);
    const std::vector<float> square = {1.0f, -1.0f, 1.0f, -1.0f};
    EXPECT_NEAR(meanDbfs(square), 0.0f, 1e-6f);
    EXPECT_NEAR(meanDbfs(tone(16000, 1.0f)), -3.0103f, 1e-3f);
}

// 300 samples are less than one 320-sample block, so the first tick delivers a reading with no
// level batch; the next tick's 8100 samples give a batch of 25.
TEST(VoiceCheckLevels, ShortChunkDeliversAReadingButNoLevels) {
    Harness h;
    h.start();
    h.chunks.push_back(tone(300, 0.5f));
    h.chunks.push_back(tone(8100, 0.5f));
    h.tick();
    EXPECT_EQ(h.readings.size(), 1u);
    EXPECT_TRUE(h.levels.empty());
    h.tick();
    ASSERT_EQ(h.levels.size(), 1u);
    EXPECT_EQ(h.levels[0].size(), 25u);
}

// The first tick's 60000 samples leave only the newest 48000, from ramp[12000]. The next 8000 push
// out 8000 more, so the window becomes ramp[20000..60000) followed by the new chunk. The ramp
// rises from 0.1, so the window is loud enough for the model and each sample's origin is
// recognisable.
TEST(VoiceCheckWindow, RollsChunksInAndKeepsTheNewestThreeSeconds) {
    Harness h;
    h.start();
    std::vector<float> ramp(60000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.1f + static_cast<float>(i) * 1e-5f;
    h.chunks.push_back(ramp);
    h.tick();
    ASSERT_EQ(h.model->lastWindow.size(), 48000u);
    EXPECT_TRUE(
        std::equal(h.model->lastWindow.begin(), h.model->lastWindow.end(), ramp.begin() + 12000));

    const auto next = tone(8000, 0.25f);
    h.chunks.push_back(next);
    h.tick();
    const auto& w = h.model->lastWindow;
    EXPECT_TRUE(std::equal(w.begin(), w.begin() + 40000, ramp.begin() + 20000));
    EXPECT_TRUE(std::equal(w.begin() + 40000, w.end(), next.begin()));

    h.tick(); // an empty chunk leaves the window as it was
    EXPECT_EQ(h.model->lastWindow, w);
}

// Harness(false) leaves out the test source, so audio comes from the FakeTap at 48 kHz. Twelve
// reads of 24000 frames are half a second each, with the phase carried across blocks so the tone
// is continuous.
TEST(VoiceCheckWindow, TapAudioIsResampledTo16kHz) {
    Harness h(false);
    h.tapRate = 48000.0;
    for (int i = 0; i < 12; ++i) {
        std::vector<float> block(24000);
        for (std::size_t n = 0; n < block.size(); ++n)
            block[n] = 0.5f * static_cast<float>(std::sin(
                                  2.0 * std::numbers::pi * 440.0 *
                                  static_cast<double>(i * 24000 + static_cast<int>(n)) / 48000.0));
        h.tapReads.push_back(block);
    }
    h.start();
    h.tick(12);
    ASSERT_EQ(h.tapsOpened, 1);
    ASSERT_GT(h.model->calls, 0);
    // Once the filter's delay has passed, each half second brings 8,000 samples: 25 levels.
    EXPECT_EQ(h.levels.back().size(), 25u);
    // A 0.5-amplitude sine is 20·log10(0.5/√2) ≈ −9.03 dBFS, so resampling must keep the level.
    EXPECT_NEAR(meanDbfs(h.model->lastWindow), -9.03f, 0.1f);
}

// ---- lifecycle ------------------------------------------------------------------------------

TEST(VoiceCheckLifecycle, TwoStartsMakeOneTimerAndOneTap) {
    Harness h(false);
    h.check.start();
    h.check.start();
    h.loop.runPending();
    h.tick();
    EXPECT_EQ(h.tapsOpened, 1);
    EXPECT_EQ(h.readings.size(), 1u);
}

// A set test source keeps the tap from ever opening. Each tick calls the source once, and empty
// results still give one reading per tick but no levels.
TEST(VoiceCheckLifecycle, ATestSourceReplacesTheTapEvenWhenItReturnsNothing) {
    Harness h;
    h.start();
    h.tick(3);
    EXPECT_EQ(h.tapsOpened, 0);
    EXPECT_EQ(h.sourceCalls, 3);
    EXPECT_EQ(h.readings.size(), 3u);
    EXPECT_TRUE(h.levels.empty());
}

// Stop takes effect once the loop runs: the tap is paused and destroyed, each counted once, and
// four more ticks deliver nothing.
TEST(VoiceCheckLifecycle, StopEndsTheTicksAndReleasesTheTapAndStartBeginsAfresh) {
    Harness h(false);
    h.tapReads.push_back(tone(48000, 0.5f));
    h.start();
    h.tick();
    ASSERT_EQ(h.last(), (Reading{0.22119921f, 0.0f, 0.7788008f}));
    h.check.stop();
    h.loop.runPending();
    EXPECT_EQ(h.tapPauses, 1);
    EXPECT_EQ(h.tapReleases, 1);
    h.tick(4);
    EXPECT_EQ(h.readings.size(), 1u);

    // The second start opens a new tap whose queue is now empty, so the tick reads nothing and the
    // reading comes out neutral. This shows the state was reset while the model was kept.
    h.start();
    EXPECT_EQ(h.tapsOpened, 2);
    h.tick();
    EXPECT_EQ(h.last(), (Reading{})); // the reading and the window start neutral again
    EXPECT_EQ(h.modelLoads, 1);       // the model stays loaded
}

// Stop before any start releases nothing, and a second stop after the first releases the same tap
// only once.
TEST(VoiceCheckLifecycle, StopWhileIdleAndStopTwiceAreHarmless) {
    Harness h(false);
    h.check.stop();
    h.loop.runPending();
    h.start();
    h.check.stop();
    h.check.stop();
    h.loop.runPending();
    EXPECT_EQ(h.tapReleases, 1);
    h.tick(2);
    EXPECT_TRUE(h.readings.empty());
}

// A throwing openTap is logged with its message, and the ticks still deliver readings; after stop,
// the next start tries the tap again.
TEST(VoiceCheckLifecycle, NoSystemAudioIsLoggedReadingsStillComeAndTheNextStartRetries) {
    platform::LogCapture log;
    Harness h(false);
    h.tapError = "create process tap failed: Connection refused (6)";
    h.start();
    h.tick(2);
    EXPECT_TRUE(log.contains("Veilvox: voice check: no system audio: create process tap failed: "
                             "Connection refused (6)"));
    EXPECT_EQ(h.readings.size(), 2u);
    h.check.stop();
    h.tapError.reset();
    h.start();
    EXPECT_EQ(h.tapsOpened, 2);
}

// With no model located, loud audio leaves the reading neutral. The next start looks again and
// loads the model it now finds, which then moves the reading as usual.
TEST(VoiceCheckLifecycle, MissingModelIsLoggedAndLookedForAgainOnTheNextStart) {
    platform::LogCapture log;
    Harness h;
    h.modelPresent = false;
    h.start();
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    EXPECT_TRUE(log.contains("Veilvox: voice check: model missing from the app"));
    EXPECT_EQ(h.last(), (Reading{})); // loud audio, no model: unchanged
    h.check.stop();
    h.modelPresent = true;
    h.start();
    EXPECT_EQ(h.modelLookups, 2);
    EXPECT_EQ(h.modelLoads, 1);
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    EXPECT_EQ(h.last(), (Reading{0.22119921f, 0.0f, 0.7788008f}));
}

// A load that throws is logged with the exception's text, and ticks keep delivering the unchanged
// reading.
TEST(VoiceCheckLifecycle, ModelThatFailsToLoadIsLoggedWithTheReason) {
    platform::LogCapture log;
    Harness h;
    h.modelError = "VoiceCheck.safetensors: bad data";
    h.start();
    h.chunks.push_back(tone(48000, 0.5f));
    h.tick();
    EXPECT_TRUE(log.contains(
        "Veilvox: voice check: model failed to load: VoiceCheck.safetensors: bad data"));
    EXPECT_EQ(h.readings.size(), 1u);
    EXPECT_EQ(h.last(), (Reading{}));
}

// With a separate main executor, the tick posts its delivery there. The harness, and with it the
// classifier, is destroyed before main runs that delivery, which must then not call the callback.
TEST(VoiceCheckLifecycle, AClassifierReleasedBeforeItsDeliveryDeliversNothing) {
    platform::ManualExecutor main;
    std::vector<Reading> delivered;
    {
        Harness h(main, true);
        h.check.setOnReading([&](const Reading& r) { delivered.push_back(r); });
        h.start();
        h.tick();
        EXPECT_EQ(main.pendingCount(), 1u);
    }
    main.runPending();
    EXPECT_TRUE(delivered.empty());
}

// The real queue: ticks on their own thread, delivery on the test's loop.
TEST(VoiceCheckThreads, TicksOnItsOwnQueueDeliverOnMain) {
    platform::ManualExecutor main;
    std::atomic<int> sourceCalls = 0;
    VoiceCheck check(main, VoiceCheck::Services{
                               .openTap = {},
                               .locateModel = [] { return std::optional<std::filesystem::path>(); },
                               .loadModel = {},
                           });
    std::vector<Reading> readings;
    std::vector<std::vector<float>> levels;
    check.setOnReading([&](const Reading& r) { readings.push_back(r); });
    check.setOnLevels([&](const std::vector<float>& l) { levels.push_back(l); });
    check.setTestSource([&] {
        ++sourceCalls;
        return tone(8000, 0.5f);
    });
    check.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readings.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        main.runPending();
    }
    check.stop();
    ASSERT_GE(readings.size(), 2u);
    EXPECT_EQ(levels.size(), readings.size());
    EXPECT_GE(sourceCalls.load(), 2);
}

} // namespace
} // namespace vvx::voicecheck::test
