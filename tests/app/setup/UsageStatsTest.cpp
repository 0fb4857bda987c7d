/*
 * Tests UsageStats, which credits time to a per-day record on each tick, moves finished days into
 * a pending list kept in settings, builds each day's payload, posts pending days to the stats
 * service and asks for consent. The fixture's wall clock is a settable base plus the executor's
 * elapsed seconds, so a test jumps days by changing wall or lets time pass with advance; pending
 * days are read back by decoding the stored JSON.
 */
#include "app/setup/UsageStats.h"

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vvx::setup {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDec13Noon = 1797163200; // 2026-12-13T12:00:00Z

class UsageStatsTest : public ::testing::Test {
  protected:
    platform::ManualExecutor main;
    FakeHttpClient http{main};
    platform::MemorySettingsStore settings;
    std::int64_t wall = kDec13Noon;
    int ids = 0;
    std::vector<Alert> alerts;
    bool share = true;
    // Every tick sees protection on at level Strong, hop 50 and echo on, so a credited tick adds
    // to all four counters checked below.
    UsageStats::Snapshot now{true, "Strong", 50, true};

    std::unique_ptr<UsageStats> make() {
        // The install time is forty days before the start clock, in the previous month; ids count
        // up, so any two differ; the alert callback records the alert and answers with share.
        auto stats = std::make_unique<UsageStats>(UsageStats::Environment{
            http, main, main, [this] { return wall + main.nowNanos() / kSecond; }, settings,
            AppInfo{"0.1.0", "7", "6.1.5", "CPU"},
            [] { return std::int64_t{kDec13Noon - 86400 * 40}; },
            [this] { return "id-" + std::to_string(++ids); },
            [this](const Alert& alert) {
                alerts.push_back(alert);
                return share;
            }});
        stats->snapshot = [this] { return now; };
        return stats;
    }
    std::vector<UsageStats::Day> pending() {
        const auto data = settings.dataValue("stats.pending");
        std::vector<UsageStats::Day> days;
        if (!data) return days;
        for (const auto& entry : nlohmann::json::parse(data->begin(), data->end()))
            days.push_back(*UsageStats::decodeDay(entry));
        return days;
    }
};

TEST_F(UsageStatsTest, TicksCountProtectionOnlyWhileSharing) {
    auto stats = make();
    // The install month is stored at construction from the injected install time.
    EXPECT_EQ(settings.stringValue("stats.installMonth"), "2026-11");
    stats->start();
    main.advance(30 * kSecond);
    EXPECT_EQ(stats->today().protectedSeconds, 0) << "undecided counts nothing";
    settings.set("stats.enabled", true);
    main.advance(30 * kSecond);
    // The first 30 s, before sharing was on, are not credited later.
    EXPECT_DOUBLE_EQ(stats->today().protectedSeconds, 30) << "the time spent off is not credited";
    EXPECT_DOUBLE_EQ(stats->today().secondsByLevel.at("Strong"), 30);
    EXPECT_DOUBLE_EQ(stats->today().secondsByHop.at("50"), 30);
    EXPECT_DOUBLE_EQ(stats->today().echoSeconds, 30);
}

TEST_F(UsageStatsTest, ATickAfterTheMachineSleptAddsAMinuteAtMost) {
    settings.set("stats.enabled", true);
    auto stats = make();
    main.advance(3600 * kSecond);
    // No tick ran for an hour, yet this one credits 60 s: the gap since the last tick counts for a
    // minute at most.
    stats->tick();
    EXPECT_DOUBLE_EQ(stats->today().protectedSeconds, 60);
}

TEST_F(UsageStatsTest, MidnightMovesTheDayToPendingAndTheEighthDropsTheOldest) {
    settings.set("stats.enabled", true);
    auto stats = make();
    stats->countSession();
    wall += 12 * 3600; // past midnight UTC
    stats->tick();
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].day, "2026-12-13");
    EXPECT_EQ(pending()[0].sessions, 1);
    EXPECT_EQ(stats->today().day, "2026-12-14");
    for (int i = 0; i < 8; ++i) {
        wall += 86400;
        stats->tick();
    }
    // Nine days are finished, but pending keeps seven and drops the oldest first, so its front is
    // the third finished day.
    ASSERT_EQ(pending().size(), 7u);
    EXPECT_EQ(pending().front().day, "2026-12-15");
}

TEST_F(UsageStatsTest, TheSameDayAfterAClockJumpIsOneRecord) {
    settings.set("stats.enabled", true);
    auto stats = make();
    stats->countSession();
    wall += 86400;
    stats->countSession(); // 12-14 now; 12-13 pending
    wall -= 86400;         // the clock is put back
    stats->countSession(); // 12-14 pending; 12-13 counted again
    wall += 86400;
    // The first day reaches pending a second time and merges into its record, so its sessions sum
    // to 2.
    stats->countSession();
    const auto days = pending();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, "2026-12-13");
    EXPECT_EQ(days[0].sessions, 2);
    EXPECT_EQ(days[1].day, "2026-12-14");
}

TEST_F(UsageStatsTest, PayloadBandsCapsAndMedians) {
    auto stats = make();
    struct Case {
        double seconds;
        const char* band;
    } bands[] = {{59, "0"}, {60, "<15"}, {900, "15-60"}, {3600, "60-180"}, {10800, "180+"}};
    for (const auto& c : bands) {
        UsageStats::Day d;
        d.day = "2026-12-13";
        d.protectedSeconds = c.seconds;
        EXPECT_EQ(stats->payload(d)["protected"], c.band) << c.seconds;
    }
    UsageStats::Day d;
    d.day = "2026-12-13";
    d.sessions = 150;
    d.echoSeconds = 10;
    d.roundMs = {12, 30, 18, 40};
    d.secondsByLevel = {{"Balanced", 5}, {"Strong", 9}};
    d.secondsByHop = {{"100", 9}, {"50", 5}};
    d.neuralEngine = 2.25;
    auto p = stats->payload(d);
    // Sessions cap at 99; echo is false with no protected time; the median of 12, 18, 30, 40 is
    // the upper middle value 30, not the mean 24; strength and hop are the entries with most
    // seconds; the engine share rounds to one decimal and the OS version keeps two parts.
    EXPECT_EQ(p["sessions"], 99);
    EXPECT_EQ(p["echo"], false) << "no protected time";
    EXPECT_EQ(p["roundMs"], 30);
    EXPECT_EQ(p["strength"], "Strong");
    EXPECT_EQ(p["hopMs"], 100);
    EXPECT_DOUBLE_EQ(p["neuralEngine"].get<double>(), 2.3);
    EXPECT_EQ(p["macOS"], "6.1");
    EXPECT_EQ(p["installMonth"], "2026-11");
    // A lone 29.5 ms rounds to 30, and a hop key that is not a number leaves hopMs out.
    d.roundMs = {29.5};
    d.secondsByHop = {{"fast", 3}};
    p = stats->payload(d);
    EXPECT_EQ(p["roundMs"], 30);
    EXPECT_FALSE(p.contains("hopMs"));
}

// A month's id is drawn once and kept while its days wait, so later payloads for that month reuse
// it.
TEST_F(UsageStatsTest, MonthlyIdsSurviveAFailedSendAcrossMonths) {
    settings.set("stats.enabled", true);
    wall = 1791028800; // 2026-10-03
    auto stats = make();
    stats->countSession();
    UsageStats::Day october;
    october.day = "2026-10-03";
    const auto octoberId = stats->payload(october)["id"];
    wall += 35 * 86400; // November
    stats->countSession();
    UsageStats::Day november;
    november.day = "2026-11-07";
    const auto novemberId = stats->payload(november)["id"];
    wall += 35 * 86400; // December; October and November still pending
    stats->countSession();
    EXPECT_EQ(stats->payload(october)["id"], octoberId);
    EXPECT_EQ(stats->payload(november)["id"], novemberId) << "never a second id for one month";
    EXPECT_NE(octoberId, novemberId);
}

TEST_F(UsageStatsTest, SendsAtMostHourlyAndRemovesExactlyTheSentDays) {
    settings.set("stats.enabled", true);
    ::setenv("VVX_STATS_URL", "http://127.0.0.1:8123/api/stats", 1);
    auto stats = make();
    stats->countSession();
    wall += 86400;
    stats->start();
    main.advance(20 * kSecond);
    ASSERT_EQ(http.sent.size(), 1u);
    EXPECT_EQ(http.sent[0].url, "http://127.0.0.1:8123/api/stats");
    const auto body = nlohmann::json::parse(http.sent[0].body);
    ASSERT_EQ(body["days"].size(), 1u);
    EXPECT_EQ(body["days"][0]["day"], "2026-12-13");

    wall += 86400; // a new day arrives while the request runs
    stats->tick();
    // The 200 removes exactly the day that was sent; the day that finished mid-request stays.
    http.answer(FakeHttpClient::status(200));
    main.runPending();
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].day, "2026-12-14");

    // The next send waits an hour after the previous one.
    main.advance(30 * 60 * kSecond);
    EXPECT_EQ(http.sent.size(), 1u) << "not within the hour";
    platform::LogCapture log;
    main.advance(31 * 60 * kSecond);
    ASSERT_EQ(http.sent.size(), 2u);
    // A server error keeps every day and logs nothing; only the transport failure below is logged.
    http.answer(FakeHttpClient::status(500));
    main.runPending();
    EXPECT_EQ(pending().size(), 1u) << "a 500 keeps everything";
    EXPECT_TRUE(log.lines().empty());
    main.advance(3601 * kSecond);
    ASSERT_EQ(http.sent.size(), 3u);
    http.answer(FakeHttpClient::unreachable("Could not connect"));
    main.runPending();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Veilvox: sending usage stats failed: Could not connect"});
    ::unsetenv("VVX_STATS_URL");
}

TEST_F(UsageStatsTest, SwitchingOffDropsPendingButKeepsToday) {
    settings.set("stats.enabled", true);
    auto stats = make();
    stats->countSession();
    wall += 86400;
    stats->countSession();
    ASSERT_EQ(pending().size(), 1u);
    // Switching off drops pending days at once but keeps today's counts.
    stats->setEnabled(false);
    EXPECT_FALSE(settings.contains("stats.pending"));
    EXPECT_EQ(stats->today().sessions, 1);
    stats->countSession();
    EXPECT_EQ(stats->today().sessions, 1) << "off counts nothing";
    stats->setEnabled(true);
    stats->countSession();
    EXPECT_EQ(stats->today().sessions, 2);
}

TEST_F(UsageStatsTest, ConsentIsAskedOnlyAfterSetUpAndWhenTheMomentSuits) {
    auto stats = make();
    stats->askIfUndecided([] { return true; });
    main.advance(120 * kSecond);
    EXPECT_TRUE(alerts.empty()) << "set-up not done";
    settings.set("setupDone", true);
    bool suits = false;
    // canAsk is asked again later: while false nothing shows for 119 s, and once true the alert
    // appears within a minute; share says yes, so sharing becomes enabled.
    stats->askIfUndecided([&] { return suits; });
    main.advance(59 * kSecond);
    EXPECT_TRUE(alerts.empty());
    main.advance(60 * kSecond);
    EXPECT_TRUE(alerts.empty()) << "canAsk said no";
    suits = true;
    main.advance(60 * kSecond);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], UsageStats::consentAlert());
    EXPECT_EQ(UsageStats::enabledSetting(settings), true);
}

} // namespace
} // namespace vvx::setup
