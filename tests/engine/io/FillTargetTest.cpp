// The output's target fill against simulated device timing: a ring filled by a producer and
// drained by a device, each on its own schedule, with the target's drops applied as the output
// unit applies them.

#include "engine/io/FillTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace vvx::engine {
namespace {

constexpr double kRate = 48000;
constexpr std::int64_t kMaxDrop = 96;
constexpr std::int64_t kBlock = 480; // 10 ms
constexpr std::int64_t kGuard = 384; // 8 ms

// Runs `passes` device passes of kBlock, 10 ms apart. produced(pass) is what the producer
// writes just before that pass, counted from the device's first pass. Records the lowest slack
// (fill after the read), the underruns and the drops.
struct Device {
    FillTarget target{kRate, kMaxDrop};
    std::int64_t fill = 0;
    std::int64_t underruns = 0, dropped = 0, largestDrop = 0;
    std::int64_t lowestSlack = INT64_MAX;
    int passed = 0;

    void run(int passes, const std::function<std::int64_t(int)>& produced) {
        for (int i = 0; i < passes; ++i) {
            fill += produced(passed++);
            const std::int64_t drop = target.pass(fill, kBlock, kMaxDrop);
            ASSERT_GE(drop, 0);
            ASSERT_LE(drop, std::max<std::int64_t>(fill - kBlock, 0))
                << "a drop never makes the read run dry";
            fill -= drop;
            dropped += drop;
            largestDrop = std::max(largestDrop, drop);
            if (fill < kBlock) {
                ++underruns;
                fill = 0;
            } else {
                fill -= kBlock;
                lowestSlack = std::min(lowestSlack, fill);
            }
        }
    }
    void resetLowest() { lowestSlack = INT64_MAX; }
};

const auto steady = [](int) { return kBlock; };

TEST(FillTarget, SurplusGoesTwoMillisecondsAPassOnceTwoSecondsAreMeasured) {
    Device device;
    device.fill = 2880; // a 60 ms start delay's backlog
    device.run(199, steady);
    EXPECT_EQ(device.dropped, 0) << "nothing goes before two seconds are measured";
    device.run(300, steady);
    EXPECT_EQ(device.largestDrop, kMaxDrop);
    EXPECT_EQ(device.underruns, 0);
    // What stays is the guard, to within one pass's drop.
    device.resetLowest();
    device.run(500, steady);
    EXPECT_GE(device.lowestSlack, kGuard);
    EXPECT_LT(device.lowestSlack, kGuard + kMaxDrop);
    EXPECT_EQ(device.target.guard(), kGuard);
}

TEST(FillTarget, AllowanceAndSlackBoundEveryDrop) {
    FillTarget target(kRate, kMaxDrop);
    for (int i = 0; i < 250; ++i)
        target.pass(10000, kBlock, kMaxDrop);
    EXPECT_EQ(target.pass(10000, kBlock, 10), 10) << "what the high-water trim left of 2 ms";
    EXPECT_EQ(target.pass(10000, kBlock, 0), 0);
    EXPECT_EQ(target.pass(kBlock + 5, kBlock, kMaxDrop), 5) << "never into the read itself";
}

TEST(FillTarget, KeepsTheCushionThatTheDevicesWorstMomentNeeded) {
    // Every 1.5 s the producer is 30 ms late and then catches up: the ring must keep that much
    // more than the guard, and the late blocks must never run it dry once it has learnt.
    Device device;
    device.fill = 4800;
    const auto late = [](int pass) -> std::int64_t {
        const int phase = pass % 150;
        if (phase >= 100 && phase < 103) return 0;
        return phase == 103 ? 4 * kBlock : kBlock;
    };
    device.run(1000, late);
    EXPECT_EQ(device.underruns, 0);
    device.resetLowest();
    device.run(1000, late);
    EXPECT_EQ(device.underruns, 0);
    EXPECT_GE(device.lowestSlack, kGuard);
    EXPECT_LT(device.lowestSlack, kGuard + kMaxDrop);
    EXPECT_GT(device.dropped, 0);
}

TEST(FillTarget, AnUnderrunWidensTheGuardWhichCleanSecondsNarrowAgain) {
    FillTarget target(kRate, kMaxDrop);
    EXPECT_EQ(target.pass(kBlock - 100, kBlock, kMaxDrop), 0);
    EXPECT_EQ(target.guard(), 2 * kGuard) << "at least twice the guard";
    target.pass(0, kBlock, kMaxDrop);
    EXPECT_EQ(target.guard(), 4 * kGuard);
    target.pass(0, kBlock, kMaxDrop);
    EXPECT_EQ(target.guard(), 1920) << "never more than 40 ms";

    // Measuring starts over: two clean seconds before anything goes, the guard shrinking by
    // 1 ms per second meanwhile.
    for (int i = 0; i < 199; ++i)
        ASSERT_EQ(target.pass(20000, kBlock, kMaxDrop), 0) << i;
    EXPECT_EQ(target.guard(), 1920 - 3 * 24);
    EXPECT_GT(target.pass(20000, kBlock, kMaxDrop), 0);
    for (int i = 0; i < 4000; ++i)
        target.pass(20000, kBlock, kMaxDrop);
    EXPECT_EQ(target.guard(), kGuard) << "back to the base guard, never below";

    // A shortfall larger than the guard widens it by the shortfall.
    FillTarget fresh(kRate, kMaxDrop);
    fresh.pass(0, 1200, kMaxDrop);
    EXPECT_EQ(fresh.guard(), kGuard + 1200);
}

} // namespace
} // namespace vvx::engine
