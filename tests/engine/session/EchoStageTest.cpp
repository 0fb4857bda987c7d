/*
 * Tests EchoStage against a system-audio tap on a simulated 48 kHz speaker device that is the
 * default output. play pushes constant reference samples into the tap's stream, optionally with a
 * host time that anchors the tap's clock. The route callback reads the fixture's speaker flag at
 * each route check, so a test clears the flag to stand for headphones. Microphone blocks are 160
 * samples, and the route test counts 16000 of them as a second.
 */
#include "engine/session/EchoStage.h"

#include "platform/Log.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/engine/LiveStubs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using vvx::engine::EchoDump;
using vvx::engine::EchoStage;
using vvx::engine::SystemAudioTap;
using vvx::platform::SimulatedAudioSystem;
using vvx::testing::addDevice;

namespace {

class EchoStageTest : public ::testing::Test {
  protected:
    SimulatedAudioSystem sim;
    // Read by the route callback at each check; false stands for headphones.
    bool speaker = true;
    std::shared_ptr<SystemAudioTap> tap;

    void SetUp() override {
        auto speakers = addDevice(sim, "Speakers", 48000, 0, 2);
        sim.setDefault(vvx::platform::Direction::output, speakers.id);
        // The tap follows the default output set on the line before, which is the 48 kHz speaker
        // device.
        tap = std::make_shared<SystemAudioTap>(sim, speakers, "Veilvox echo reference", true);
        tap->start();
    }
    // What the computer plays, as the tap's stream delivers it.
    void play(std::int64_t samples, std::int64_t hostTimeNanos = 0) {
        std::vector<float> block(static_cast<std::size_t>(samples), 0.25f);
        // sim.lastStream() here is the stream the tap opened in SetUp, so these samples arrive as
        // the reference.
        sim.lastStream()->pushInput(block, hostTimeNanos);
    }
    EchoStage stage(bool force = false, std::unique_ptr<EchoDump> dump = nullptr) {
        // The lambda captures this, so a stage must not outlive the fixture; the flag is read when
        // the route is checked, not copied at construction.
        return EchoStage([this] { return speaker; }, force, std::move(dump));
    }
};

// One microphone block, 10 ms at the 16 kHz the route test implies.
const std::vector<float> block160(160, 0.1f);

} // namespace

TEST_F(EchoStageTest, WithoutATapBlocksPassUnchanged) {
    auto echo = stage();
    // With no tap there is nothing to cancel against, so the block comes back as it went in.
    EXPECT_EQ(echo.process(block160, std::nullopt), block160);
    EXPECT_FALSE(echo.cancelling());
}

TEST_F(EchoStageTest, HeadphonesPassBlocksButStillConsumeTheReference) {
    speaker = false;
    auto echo = stage();
    echo.takeOn(tap);
    // Without the microphone's time, or while the tap's clock has no anchor (no host time
    // yet), all pending reference is taken.
    for (std::optional<double> micTime : {std::optional<double>{}, std::optional(1.0)}) {
        play(4800);
        const auto before = echo.taken();
        EXPECT_EQ(echo.process(block160, micTime), block160);
        EXPECT_FALSE(echo.cancelling());
        // All 4800 reference samples, 0.1 s at 48 kHz, count as taken even though nothing is
        // cancelled.
        EXPECT_EQ(echo.taken() - before, 4800) << micTime.has_value();
        EXPECT_EQ(echo.pendingReference(), 0);
    }
}

TEST_F(EchoStageTest, RouteIsTestedOncePerSecondOfMicrophone) {
    vvx::platform::LogCapture log;
    auto echo = stage();
    echo.takeOn(tap);
    // The first block checks the route, finds speakers and turns cancellation on.
    echo.process(block160, std::nullopt);
    EXPECT_TRUE(echo.cancelling());
    EXPECT_TRUE(log.contains("LiveProtection: echo cancellation on (speaker output)"));
    speaker = false;
    for (int i = 0; i < 99; ++i)
        echo.process(block160, std::nullopt);
    // The route is checked again every 16000 microphone samples, counted from the first block: 99
    // more blocks make 15840, and only the 100th reaches 16000 and pauses.
    EXPECT_TRUE(echo.cancelling()) << "15,840 samples: not yet a second";
    echo.process(block160, std::nullopt);
    EXPECT_FALSE(echo.cancelling());
    EXPECT_TRUE(log.contains("LiveProtection: echo cancellation paused (headphones)"));
}

TEST_F(EchoStageTest, ForceKeepsCancellingOnHeadphones) {
    speaker = false;
    auto echo = stage(true);
    echo.takeOn(tap);
    // force keeps cancellation on although the route is headphones.
    echo.process(block160, std::nullopt);
    EXPECT_TRUE(echo.cancelling());
}

TEST_F(EchoStageTest, AtMostOneSecondOfReferenceStaysPending) {
    speaker = false;
    auto echo = stage();
    echo.takeOn(tap);
    const std::int64_t start = 1'000'000'000;
    // 72000 samples at 48 kHz are 1.5 s, covering 1.0 s to 2.5 s on the tap's clock.
    play(72000, start);          // 1.5 s, the tap's clock anchored at 1 s
    echo.process(block160, 1.0); // the microphone ends where the reference begins
    // Mic time 1.0 maps to index 0, but at most 48000 samples (one second) may stay pending, so
    // the oldest 24000 are taken at once.
    EXPECT_EQ(echo.taken(), 24000);
    EXPECT_EQ(echo.pendingReference(), 48000);
    echo.process(block160, 1.25); // a quarter second later on the tap's clock
    EXPECT_EQ(echo.taken(), 24000 + 0) << "index 12000 is behind what was already taken";
    echo.process(block160, 1.75);
    // 1.75 s maps to index 0.75 × 48000 = 36000, so taken moves up to it and 36000 stay pending.
    EXPECT_EQ(echo.taken(), 36000);
}

TEST_F(EchoStageTest, ANewTapStartsAlignmentOverAndRenewsTheCanceller) {
    auto echo = stage();
    echo.takeOn(tap);
    play(960);
    echo.process(block160, std::nullopt);
    ASSERT_TRUE(echo.cancelling());
    EXPECT_EQ(echo.taken(), 960);
    // Dropping the tap resets alignment to zero taken and zero pending; cancelling stays true, yet
    // with no tap the block passes unchanged.
    echo.takeOn(nullptr);
    EXPECT_EQ(echo.taken(), 0);
    EXPECT_EQ(echo.pendingReference(), 0);
    EXPECT_TRUE(echo.cancelling());
    EXPECT_EQ(echo.process(block160, std::nullopt), block160) << "no tap: unchanged";
}

TEST_F(EchoStageTest, DumpGrowsEightBytesPerCancelledBlock) {
    const vvx::testing::TempDir dir;
    {
        auto echo = stage(false, EchoDump::open((dir / "d").string()));
        echo.takeOn(tap);
        // Each round plays 480 reference samples, then cancels one microphone block on the speaker
        // route.
        for (int i = 0; i < 5; ++i) {
            play(480);
            echo.process(block160, std::nullopt);
        }
    }
    // Eight bytes per block are its two int32 lengths; the microphone file holds 160 four-byte
    // floats per block. The stage owned the dump and was destroyed at the closing brace, so the
    // files are closed before their sizes are read.
    EXPECT_EQ(std::filesystem::file_size(dir / "d.blocks.f32"), 5u * 8u);
    EXPECT_EQ(std::filesystem::file_size(dir / "d.mic.f32"), 5u * 160u * 4u);
}
