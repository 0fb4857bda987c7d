/*
 * Checks a hand-driven executor: posted tasks wait until runPending runs them, and that includes
 * tasks posted while it runs. Timers wait until advance moves virtual time past their due time. A
 * cancelled timer leaves the pending count.
 */
#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>

using vvx::platform::ManualExecutor;

TEST(ManualExecutor, RunsPostedTasksInOrderIncludingOnesPostedWhileRunning) {
    ManualExecutor ex;
    std::string trace;
    ex.post([&] {
        trace += "a";
        ex.post([&] { trace += "c"; });
    });
    ex.post([&] { trace += "b"; });
    EXPECT_EQ(trace, "");
    EXPECT_EQ(ex.runPending(), 3);
    EXPECT_EQ(trace, "abc");
}

TEST(ManualExecutor, TimersRunAtTheirOwnVirtualTimeInDueOrder) {
    ManualExecutor ex;
    std::string trace;
    std::int64_t seenAt = -1;
    ex.postAfter(30, [&] { trace += "late"; });
    ex.postAfter(10, [&] {
        trace += "early,";
        seenAt = ex.nowNanos();
        ex.postAfter(5, [&] { trace += "chained,"; });
    });
    EXPECT_EQ(ex.advance(9), 0);
    // Advancing 100 from 9 runs the timer due at 10, then the one it chains for 15, then the one
    // at 30. Each sees nowNanos at its own due time, and the clock ends at 109.
    EXPECT_EQ(ex.advance(100), 3);
    EXPECT_EQ(trace, "early,chained,late");
    EXPECT_EQ(seenAt, 10);
    EXPECT_EQ(ex.nowNanos(), 109);
}

TEST(ManualExecutor, CancelledTimerNeverRuns) {
    ManualExecutor ex;
    bool ran = false;
    auto handle = ex.postAfter(10, [&] { ran = true; });
    EXPECT_EQ(ex.pendingCount(), 1u);
    handle.cancel();
    EXPECT_EQ(ex.pendingCount(), 0u);
    ex.advance(20);
    EXPECT_FALSE(ran);
}
