// The stream clock and the status check the audio units report through.

#include "engine/io/StreamClock.h"
#include "engine/EngineError.h"
#include "engine/io/CheckStatus.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

using vvx::testing::engineErrorOf;

namespace vvx::engine {
namespace {

// A host time of 0 sets no anchor, though the delivery's frames are still counted.
TEST(StreamClockTest, UnknownUntilADeliveryCarriesAHostTime) {
    StreamClock clock(48000);
    EXPECT_FALSE(clock.timeOfSample(0));
    EXPECT_FALSE(clock.sampleAtTime(1.0));
    clock.advance(0, 480);
    EXPECT_FALSE(clock.timeOfSample(0));
    EXPECT_EQ(clock.frames(), 480);
}

TEST(StreamClockTest, ReanchorsAtEveryDeliveryAndMapsBothWays) {
    StreamClock clock(48000);
    // The host time is in nanoseconds and anchors the first frame of this delivery. Frames
    // accumulate across calls, so the next delivery starts at sample 480.
    clock.advance(2'000'000'000, 480); // sample 0 at 2 s
    EXPECT_DOUBLE_EQ(*clock.timeOfSample(0), 2.0);
    EXPECT_DOUBLE_EQ(*clock.timeOfSample(48000), 3.0);
    // Without drift, sample 480 would fall at 2.01 s. The new anchor is taken as is.
    clock.advance(2'020'000'000, 480); // sample 480 at 2.02 s: the stream drifted 10 ms
    EXPECT_DOUBLE_EQ(*clock.timeOfSample(480), 2.02);
    // The round trip holds before the anchor, past the counted frames and for negative samples.
    for (std::int64_t k : {0, 1, 479, 960, 123456, -5})
        EXPECT_EQ(clock.sampleAtTime(*clock.timeOfSample(k)), k) << k;
}

TEST(StreamClockTest, SampleAtTimeRoundsHalvesAwayFromZero) {
    StreamClock clock(2);
    // At two samples a second, sample k falls at 10 + k/2 s, so 10.25 s is 0.5 samples from the
    // anchor.
    clock.advance(10'000'000'000, 0);        // sample 0 at 10 s, two samples a second
    EXPECT_EQ(clock.sampleAtTime(10.25), 1); // 0.5
    EXPECT_EQ(clock.sampleAtTime(9.75), -1); // -0.5
    EXPECT_EQ(clock.sampleAtTime(10.2), 0);  // 0.4
    EXPECT_EQ(clock.sampleAtTime(11.0), 2);
}

// Zero passes. Any other status throws an EngineError naming the step, a description and the
// signed code. Codes without a description read as unknown error.
TEST(CheckStatusTest, FailedStepsReadAsStepFailedWithTheSignedCode) {
    EXPECT_NO_THROW(checkStatus(0, "start input"));
    const std::pair<int, const char*> cases[] = {
        {-5, "pa_context_get_source_info_by_index failed: No such entity (-5)"},
        {-11, "pa_context_get_source_info_by_index failed: Connection terminated (-11)"},
        {1852797029, "pa_context_get_source_info_by_index failed: unknown error (1852797029)"},
    };
    for (const auto& [status, message] : cases) {
        EXPECT_EQ(
            engineErrorOf([&] { checkStatus(status, "pa_context_get_source_info_by_index"); }),
            message);
    }
}

} // namespace
} // namespace vvx::engine
