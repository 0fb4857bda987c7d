// The hidden-icon watch on the manual clock.
#include "app/shell/HiddenIconWatch.h"

#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

namespace vvx::shell {
namespace {

constexpr std::int64_t kS = 1'000'000'000;

class HiddenIconWatchTest : public ::testing::Test {
  protected:
    platform::ManualExecutor main;
    bool visible = false, locked = false;
    int reports = 0;
    std::vector<std::int64_t> reportTimes;
    HiddenIconWatch watch{{[this] { return visible; }, [this] { return locked; }}, main, main};
    void SetUp() override {
        watch.onHidden = [this] {
            ++reports;
            reportTimes.push_back(main.nowNanos());
        };
    }
};

TEST_F(HiddenIconWatchTest, HiddenFromLaunchIsReportedOnceAfterGraceAndTenSeconds) {
    main.advance(60 * kS);
    ASSERT_EQ(reports, 1);
    // First check at 3 s; hidden since 3 s; the first check at or after 15 s and 13 s is at 15 s.
    EXPECT_EQ(reportTimes[0], 15 * kS);
    main.advance(60 * kS);
    EXPECT_EQ(reports, 1);
}

TEST_F(HiddenIconWatchTest, VisibleAgainEndsTheEpisode) {
    main.advance(20 * kS);
    ASSERT_EQ(reports, 1);
    visible = true;
    watch.scheduleCheck(HiddenIconWatch::kEventCheckNanos);
    main.advance(3 * kS);
    EXPECT_FALSE(watch.reportedHidden());
    visible = false;
    watch.scheduleCheck(HiddenIconWatch::kEventCheckNanos);
    main.advance(20 * kS);
    EXPECT_EQ(reports, 2);
}

TEST_F(HiddenIconWatchTest, NoReportWhileLocked) {
    locked = true;
    main.advance(60 * kS);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(main.pendingCount(), 0u); // nothing rescheduled
}

TEST_F(HiddenIconWatchTest, ALockDuringTheCountStopsItAndTheUnlockStartsAfresh) {
    main.advance(10 * kS); // hidden since 3 s, checks every 2 s
    locked = true;
    main.advance(30 * kS);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(main.pendingCount(), 0u);
    locked = false;
    watch.restartGrace(); // the unlock, at 40 s: grace to 55 s, counting from the check at 43 s
    main.advance(14 * kS);
    EXPECT_EQ(reports, 0);
    main.advance(1 * kS);
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(reportTimes[0], 55 * kS);
}

TEST_F(HiddenIconWatchTest, SystemEventsRestartBothCounts) {
    main.advance(12 * kS); // hidden since 3 s
    watch.restartGrace();  // at 12 s: grace to 27 s, count starts at the check at 15 s
    main.advance(14 * kS);
    EXPECT_EQ(reports, 0);
    main.advance(10 * kS);
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(reportTimes[0], 27 * kS);
}

TEST(HiddenIconNameTest, NamesTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"Item-0", "Lock-1"},
        {"Lock-7", "Lock-8"},
        {"Lock-x", "Lock-1"},
        {"Lock-", "Lock-1"},
        {"Lock-+4", "Lock-5"},
        {"Lock--3", "Lock--2"},
        {"Lock-99999999999999999999", "Lock-1"},
        {"Lock-9223372036854775807", "Lock-1"},
        {"Lock-12abc", "Lock-1"},
    };
    for (const auto& [current, next] : cases)
        EXPECT_EQ(HiddenIconWatch::nextIconName(current), next) << current;
}

TEST(HiddenIconNameTest, MoveRenamesAndMovesThePosition) {
    platform::MemorySettingsStore settings;
    settings.set("menuBarIcon.name", std::string("Lock-7"));
    settings.set("NSStatusItem Preferred Position Lock-7", 80.0);
    EXPECT_EQ(HiddenIconWatch::renameForMove(settings), "Lock-8");
    EXPECT_EQ(settings.stringValue("menuBarIcon.name"), "Lock-8");
    EXPECT_EQ(settings.doubleValue("NSStatusItem Preferred Position Lock-8"), 250.0);
    EXPECT_FALSE(settings.contains("NSStatusItem Preferred Position Lock-7"));
}

} // namespace
} // namespace vvx::shell
