/*
 * Checks the feed that turns classifier readings into a verdict with hysteresis and a calm flag.
 * It keeps timed samples and level entries over sliding windows, averages the last minute into
 * shares, and tells per-property observers of each real change; the last two tests check
 * FeedClock. Every test drives the feed through push, appendLevels and the setters with explicit
 * timestamps. The feed's clock reads the fixture's now, which is what shares() measures its minute
 * against.
 */
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/FeedClock.h"
#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vvx::voicecheck {
namespace {

using Verdict = VoiceCheckFeed::Verdict;
using Property = VoiceCheckFeed::Property;

// The feed is built with a clock lambda that returns now, so a test sets the feed's present time
// by assigning to now.
struct FeedTest : ::testing::Test {
    double now = 1000.0;
    VoiceCheckFeed feed{[this] { return now; }};
};

// Every reading is exact in float32, so lean and voice are exact too.
TEST_F(FeedTest, VerdictFollowsTheThresholdsWithHysteresis) {
    // One push and what must hold right after it: the verdict, and whether the feed counts as
    // calm.
    struct Step {
        Reading reading;
        Verdict expected;
        bool calm;
    };
    // Each inner list is one run. The expectations fit lean = human − ai and voice = 1 − other:
    // {0.0f, 0.0f, 0.7f} has voice exactly 0.3 and stays quiet, while {0.0f, 0.0f, 0.6875f} has
    // 0.3125 and turns unsure. In the first run {0.25f, 0.5f, 0.25f} leans −0.25, whose size is
    // still at least 0.16, so human holds.
    const std::vector<std::vector<Step>> runs = {
        // Decided above 0.32, held down to 0.16 whatever the sign, flipped past -0.32.
        {{{0.75f, 0.25f, 0.0f}, Verdict::human, false},
         {{0.5f, 0.25f, 0.25f}, Verdict::human, false},
         {{0.25f, 0.5f, 0.25f}, Verdict::human, false},
         {{0.125f, 0.5f, 0.375f}, Verdict::ai, false},
         {{0.25f, 0.0625f, 0.6875f}, Verdict::ai, false},
         {{0.125f, 0.0625f, 0.8125f}, Verdict::quiet, false}},
        // Below the hold: unsure with a voice, quiet without; exactly 0.3 of voice is quiet.
        {{{0.75f, 0.0f, 0.25f}, Verdict::human, false},
         {{0.25f, 0.125f, 0.625f}, Verdict::unsure, false},
         {{0.0625f, 0.0f, 0.9375f}, Verdict::quiet, false},
         {{0.0f, 0.0f, 0.7f}, Verdict::quiet, true},
         {{0.0f, 0.0f, 0.6875f}, Verdict::unsure, false}},
        // From quiet or unsure, a lean between the thresholds decides nothing.
        {{{0.375f, 0.125f, 0.5f}, Verdict::unsure, false},
         {{0.25f, 0.0f, 0.75f}, Verdict::quiet, false},
         {{0.0f, 0.25f, 0.75f}, Verdict::quiet, false}},
        // Exactly 0.32 is not above it, exactly 0.16 not below it.
        {{{0.32f, 0.0f, 0.68f}, Verdict::unsure, false},
         {{0.5f, 0.0f, 0.5f}, Verdict::human, false},
         {{0.16f, 0.0f, 0.84f}, Verdict::human, false},
         {{0.0f, 0.32f, 0.68f}, Verdict::human, false}},
        // Calm needs quiet and a lean under 0.05 in size.
        {{{0.015625f, 0.0f, 0.984375f}, Verdict::quiet, true},
         {{0.03125f, 0.125f, 0.84375f}, Verdict::quiet, false}},
    };
    int run = 0;
    for (const auto& steps : runs) {
        // Each run starts from reset, which returns the verdict to quiet, so hysteresis left by
        // the previous run cannot decide the next run's first step.
        feed.reset();
        int index = 0;
        for (const auto& step : steps) {
            // Every push uses the same timestamp, so nothing ages out of the sample window during
            // a run.
            feed.push(step.reading, now);
            // The streamed run and step indices identify which case failed.
            EXPECT_EQ(feed.verdict(), step.expected) << "run " << run << " step " << index;
            EXPECT_EQ(feed.calm(), step.calm) << "run " << run << " step " << index;
            ++index;
        }
        ++run;
    }
}

// Samples are trimmed against the newest push's time, inclusively. At 162 the sample from 100 is
// exactly 62 s old and stays; at 162.25 it is 62.25 s old and goes, while 100.5, at 61.75 s,
// remains, so the count stays at 4.
TEST_F(FeedTest, SamplesKeepTheLast62Seconds) {
    feed.push({0.5f, 0.0f, 0.5f}, 100.0);
    feed.push({0.5f, 0.0f, 0.5f}, 100.5);
    feed.push({0.5f, 0.0f, 0.5f}, 120.0);
    feed.push({0.25f, 0.0f, 0.75f}, 162.0); // 100 is exactly 62 s old: it stays
    ASSERT_EQ(feed.samples().size(), 4u);
    feed.push({0.25f, 0.0f, 0.75f}, 162.25);
    ASSERT_EQ(feed.samples().size(), 4u);
    EXPECT_EQ(feed.samples().front().time, 100.5);
    // A sample holds the push time followed by the reading's three values in order.
    EXPECT_EQ(feed.samples().back(), (VoiceCheckFeed::Sample{162.25, 0.25f, 0.0f, 0.75f}));
    EXPECT_EQ(feed.current(), (Reading{0.25f, 0.0f, 0.75f}));
}

// Each batch is spread evenly over half a second: 25 entries sit 0.5 / 25 = 0.02 s apart, so the
// last lands at 500 + 24 × 0.02 = 500.48, and a batch of 10 sits 0.05 s apart.
TEST_F(FeedTest, LevelBatchesSpreadOverTheNextHalfSecondWithoutOverlap) {
    const std::vector<float> batch(25, -20.0f);
    feed.appendLevels(batch, 500.0);
    ASSERT_EQ(feed.levels().size(), 25u);
    EXPECT_DOUBLE_EQ(feed.levels()[0].time, 500.0);
    EXPECT_DOUBLE_EQ(feed.levels()[1].time, 500.02);
    EXPECT_DOUBLE_EQ(feed.levels()[24].time, 500.48);
    // This batch arrives at 500.3, before the first batch's half second ends at 500.5, so its
    // entries start at 500.5 instead of overlapping.
    feed.appendLevels(batch, 500.3); // early: continues the first batch
    EXPECT_DOUBLE_EQ(feed.levels()[25].time, 500.5);
    // The previous batch ended at 501.0, well before 505, so this one starts at its own arrival
    // time.
    feed.appendLevels(batch, 505.0); // late: starts at its arrival
    EXPECT_DOUBLE_EQ(feed.levels()[50].time, 505.0);
    // Trimming is measured from this batch's start at 515. The 505 batch lies exactly 10 s back
    // and is kept whole, the two earlier batches go, leaving 25 + 10 entries.
    feed.appendLevels(std::vector<float>(10, -30.0f), 515.0);
    // Only entries of the last 10 s stay: the batch at 505 onwards.
    ASSERT_EQ(feed.levels().size(), 35u);
    EXPECT_DOUBLE_EQ(feed.levels()[0].time, 505.0);
    EXPECT_DOUBLE_EQ(feed.levels()[25].time, 515.0);
    EXPECT_DOUBLE_EQ(feed.levels()[26].time, 515.05);
}

TEST_F(FeedTest, SharesAverageTheLastMinute) {
    EXPECT_FALSE(feed.shares());
    feed.push({1.0f, 0.0f, 0.0f}, now - 61.0);
    EXPECT_FALSE(feed.shares());
    feed.push({0.5f, 0.25f, 0.25f}, now - 60.0);
    feed.push({0.25f, 0.5f, 0.25f}, now - 1.0);
    const auto shares = feed.shares();
    ASSERT_TRUE(shares);
    EXPECT_DOUBLE_EQ(shares->human, 0.375);
    EXPECT_DOUBLE_EQ(shares->ai, 0.375);
    EXPECT_DOUBLE_EQ(shares->other, 0.25);
    // Reset also empties what shares() averages.
    feed.reset();
    EXPECT_FALSE(feed.shares());
}

// Reset clears the reading, samples, levels and verdict, and calm stays false, while the visible
// flag and window state set before it survive.
TEST_F(FeedTest, ResetReturnsToQuietButKeepsCalmVisibleAndWindowState) {
    feed.setWindowState(WindowState::open);
    feed.setVisible(false);
    feed.push({0.75f, 0.0f, 0.25f}, now);
    feed.appendLevels(std::vector<float>(25, -20.0f), now);
    ASSERT_EQ(feed.verdict(), Verdict::human);
    ASSERT_FALSE(feed.calm());
    feed.reset();
    EXPECT_EQ(feed.verdict(), Verdict::quiet);
    EXPECT_EQ(feed.current(), Reading{});
    EXPECT_TRUE(feed.samples().empty());
    EXPECT_TRUE(feed.levels().empty());
    EXPECT_FALSE(feed.calm());
    EXPECT_FALSE(feed.visible());
    EXPECT_EQ(feed.windowState(), WindowState::open);
}

// Each observer is registered for one property and records "will name" and "did name" around each
// change it hears.
TEST_F(FeedTest, ObserversHearOnlyTheirPropertyAndOnlyRealChanges) {
    std::vector<std::string> trace;
    auto watch = [&](Property property, const char* name) {
        // name is a string literal pointer copied into the observer; trace is captured by
        // reference and outlives every push in the test.
        return feed.observe(property, [&trace, name](VoiceCheckFeed::Change change) {
            trace.push_back(std::string(change == VoiceCheckFeed::Change::will ? "will " : "did ") +
                            name);
        });
    };
    for (const auto& [property, name] :
         std::vector<std::pair<Property, const char*>>{{Property::current, "current"},
                                                       {Property::samples, "samples"},
                                                       {Property::verdict, "verdict"},
                                                       {Property::calm, "calm"},
                                                       {Property::visible, "visible"}})
        watch(property, name);

    // The first push changes the current reading, adds a sample, changes the verdict to human and
    // changes calm. The notifications come in that order, each property's will before its did.
    feed.push({0.75f, 0.0f, 0.25f}, now);
    EXPECT_EQ(trace, (std::vector<std::string>{"will current", "did current", "will samples",
                                               "did samples", "will verdict", "did verdict",
                                               "will calm", "did calm"}));
    trace.clear();
    // An identical reading half a second later changes only the sample list, so only its observer
    // fires; unchanged values raise no notification.
    feed.push({0.75f, 0.0f, 0.25f}, now + 0.5); // same reading, same verdict
    EXPECT_EQ(trace, (std::vector<std::string>{"will samples", "did samples"}));
    trace.clear();
    // Setting visible to its current value notifies nobody, and no observer here watches window
    // state.
    feed.setVisible(true); // already true
    feed.setWindowState(WindowState::closed);
    EXPECT_TRUE(trace.empty());
    // An observer removed by the id that observe returned hears nothing, so only the first visible
    // observer records the change below.
    const auto id = watch(Property::visible, "again");
    feed.unobserve(id);
    feed.setVisible(false);
    EXPECT_EQ(trace, (std::vector<std::string>{"will visible", "did visible"}));
}

// The clock reads its anchor at construction even though the steady clock already stood at 5 s,
// then adds only the steady time elapsed since: 787,000,000.25 + 1.5 = 787,000,001.75. Advances
// are in nanoseconds.
TEST(FeedClock, CountsOnFromItsAnchorWithTheSteadyClock) {
    platform::ManualExecutor steady;
    steady.advance(5'000'000'000);
    const FeedClock clock(steady, 787'000'000.25);
    EXPECT_DOUBLE_EQ(clock.now(), 787'000'000.25);
    steady.advance(1'500'000'000);
    EXPECT_DOUBLE_EQ(clock.now(), 787'000'001.75);
}

// Without an anchor the clock starts from the wall clock. The bounds accept any value from the
// lower bound up to 100 years of 365 days past it.
TEST(FeedClock, AnchorsAtTheWallClockInSecondsSince2001) {
    platform::ManualExecutor steady;
    const FeedClock clock(steady);
    // Well after 2024-01-01 (725,846,400 s after the reference date).
    EXPECT_GT(clock.now(), 725'846'400.0);
    EXPECT_LT(clock.now(), 725'846'400.0 + 100.0 * 365 * 86400);
}

} // namespace
} // namespace vvx::voicecheck
