// The status line on another thread than the protector's, with a real reshaping stage; run
// under the thread sanitizer too.

#include "engine/session/LiveProtection.h"
#include "engine/stage/FrameStage.h"
#include "tests/engine/LiveStubs.h"
#include "tests/engine/StageFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using vvx::engine::LiveProtection;
using vvx::platform::SimulatedAudioSystem;
using vvx::testing::addDevice;

// The status is read on the caller's thread while the protector thread updates the stage's
// statistics; the sanitizer build catches any read that is not of a published copy.
TEST(LiveProtectionStatusTest, PolledWhileARealStageRunsItCountsUpWhole) {
    SimulatedAudioSystem sim;
    LiveProtection::Options options;
    options.outputDevice = addDevice(sim, "Veilvox_Feed", 16000, 0, 2);
    options.protector = std::make_shared<vvx::engine::FrameStage>(
        vvx::tools::makeStandInStageParameters(), std::nullopt, 1.0f);
    LiveProtection session(sim, std::move(options));
    session.start(false);
    const auto voice = vvx::testing::speechLike(16000);
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (std::size_t at = 0; at < voice.size(); at += 160) {
            while (session.feed(voice.data() + at, 160) == 0)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        fed = true;
    });
    const auto roundsOf = [](const std::string& line) {
        return std::stoll(line.substr(line.find("rounds=") + 7));
    };
    long long lastRounds = 0;
    while (!fed.load() || session.inputBacklogMs() > 0) {
        const long long rounds = roundsOf(session.statusLine(false, 0));
        EXPECT_GE(rounds, lastRounds);
        lastRounds = rounds;
    }
    feeder.join();
    session.stop();
    EXPECT_GT(roundsOf(session.statusLine(true, 1)), 0);
}
