/*
 * Exercises Updater, which schedules update probes, gates the app while a required build is known
 * and holds back a restart while the microphone is in use, through a fake framework whose delegate
 * the tests call directly; and FeedUpdateFramework, which reads a JSON feed through a fake HTTP
 * client and reports to a delegate or a user-check callback. Time is simulated: advance moves the
 * executor's clock and runs what falls due, and a fake HTTP answer arrives only when runPending
 * runs its completion.
 */
#include "app/setup/Updater.h"
#include "app/setup/FeedUpdateFramework.h"

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"

#include <gtest/gtest.h>

namespace vvx::setup {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Keeps the delegate the Updater installs so tests can fire its callbacks, and counts probes
// instead of fetching; automatic and inProgress let a test change what the Updater sees between
// beats.
struct FakeFramework final : UpdateFramework {
    UpdateFrameworkDelegate* delegate = nullptr;
    bool automatic = false;
    bool inProgress = false;
    int checks = 0;
    void setDelegate(UpdateFrameworkDelegate* d) override { delegate = d; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    bool sessionInProgress() const override { return inProgress; }
    void checkForUpdateInformation() override { ++checks; }
};

class UpdaterTest : public ::testing::Test {
  protected:
    platform::ManualExecutor main;
    platform::MemorySettingsStore settings;
    FakeFramework framework;
    // Values passed to the required-update callback, in order; nullopt means nothing is required.
    std::vector<std::optional<std::string>> required;
    bool busy = false;
    std::vector<Alert> alerts;
    bool firstButton = true;

    // The Updater reads the stored required build while it is constructed, so settings must be
    // seeded before this call.
    std::unique_ptr<Updater> make(std::string runningBuild = "5") {
        return std::make_unique<Updater>(
            Updater::Environment{framework, main, settings, std::move(runningBuild),
                                 [this](const Alert& a) {
                                     alerts.push_back(a);
                                     return firstButton;
                                 }},
            [this] { return busy; },
            [this](std::optional<std::string> v) { required.push_back(v); });
    }
};

TEST_F(UpdaterTest, TheStoredRequiredBuildIsRestoredOrClearedAtStart) {
    struct Case {
        const char* name;
        std::optional<std::string> build, version, running;
        std::optional<std::string> expected;
        bool keysKept;
    } cases[] = {
        {"newer with a display version", "6", "0.2.0", "5", "0.2.0", true},
        {"newer without one", "6", std::nullopt, "5", "6", true},
        {"equal to the running build", "5", "0.1.0", "5", std::nullopt, false},
        {"no running build counts as 0", "1", "0.0.1", "", "0.0.1", true},
        {"nothing stored", std::nullopt, std::nullopt, "5", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.removeAll();
        required.clear();
        if (c.build) settings.set("requiredUpdate.build", *c.build);
        if (c.version) settings.set("requiredUpdate.version", *c.version);
        // An empty running build counts as build 0, so a stored build 1 is newer.
        auto updater = make(*c.running);
        ASSERT_EQ(required.size(), 1u) << "called before the constructor returns";
        // A newer stored build is reported by its display version, or by its build number when
        // none was stored; an older or equal one gives nullopt and its keys are removed.
        EXPECT_EQ(required[0], c.expected);
        EXPECT_EQ(settings.contains("requiredUpdate.build"), c.keysKept);
    }
}

TEST_F(UpdaterTest, ProbesRunHourlyOnlyWhenTheFrameworkDoesNotCheckItself) {
    framework.automatic = true;
    auto updater = make();
    // Beats at 3600, 7200 and 10800 s are skipped while the framework checks by itself; the beat
    // at 14400 s sees the change and probes, and the one at 18000 s meets a session in progress
    // and skips.
    main.advance(3 * 3600 * kSecond);
    EXPECT_EQ(framework.checks, 0);
    framework.automatic = false;
    main.advance(3600 * kSecond);
    EXPECT_EQ(framework.checks, 1);
    framework.inProgress = true;
    main.advance(3600 * kSecond);
    EXPECT_EQ(framework.checks, 1);
    main.advance(100 * kSecond); // away from the first updater's hourly beat
    // Made at 18100 s, the new updater probes at 18105 s, long before the first one's next beat at
    // 21600 s, so the second probe is the new one's.
    auto fresh = make();
    framework.inProgress = false;
    main.advance(5 * kSecond);
    EXPECT_EQ(framework.checks, 2) << "the first probe of a new updater comes after 5 s";
}

TEST_F(UpdaterTest, CriticalUpdatesGateAndOthersClear) {
    auto updater = make();
    platform::LogCapture log;
    // Fires what the framework reports on finding critical build 9 shown as 0.3.0: the gate gets
    // the display version and the build is stored.
    framework.delegate->noteValidUpdate({"9", "0.3.0", true, "", ""});
    EXPECT_EQ(required.back(), "0.3.0");
    EXPECT_EQ(settings.stringValue("requiredUpdate.build"), "9");
    EXPECT_TRUE(log.contains("Veilvox: update to 0.3.0 (build 9) is required"));
    framework.delegate->stoppedWithError("timed out");
    EXPECT_EQ(required.back(), "0.3.0") << "an error changes nothing";
    EXPECT_TRUE(log.contains("Veilvox: update check stopped: timed out"));
    framework.delegate->noUpdateFound();
    EXPECT_EQ(required.back(), std::nullopt);
    EXPECT_FALSE(settings.contains("requiredUpdate.build"));
}

TEST_F(UpdaterTest, TheRestartWaitsForTheCallToEnd) {
    auto updater = make();
    int relaunches = 0;
    EXPECT_FALSE(updater->postponeRelaunch({"9", "0.3.0", false, "", ""}, [&] { ++relaunches; }));
    EXPECT_TRUE(alerts.empty()) << "no call: restart at once, no question";
    busy = true;
    firstButton = false; // "Install Now"
    // With a call running the user is asked; the other button installs at once, so false is still
    // returned.
    EXPECT_FALSE(updater->postponeRelaunch({"9", "0.3.0", false, "", ""}, [&] { ++relaunches; }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, "Installing restarts Veilvox, so the \u201cVeilvox\u201d microphone "
                              "would go silent for a few seconds. Veilvox 0.3.0 can install as "
                              "soon as no app is using it.");
    firstButton = true;
    // The first button waits: true comes back and the relaunch runs at a later check of busy, made
    // every 2 s.
    EXPECT_TRUE(updater->postponeRelaunch({"9", "0.3.0", false, "", ""}, [&] { ++relaunches; }));
    main.advance(6 * kSecond);
    EXPECT_EQ(relaunches, 0);
    busy = false;
    // Busy was still true at the 6 s check, so nothing runs before the 8 s check.
    main.advance(kSecond);
    EXPECT_EQ(relaunches, 0) << "only at a 2 s check";
    main.advance(kSecond);
    EXPECT_EQ(relaunches, 1);
}

TEST_F(UpdaterTest, TheFeedOverrideIsLocalOnly) {
    auto updater = make();
    ::setenv("VVX_UPDATE_FEED", "http://updates.example/feed.json", 1);
    // A feed from the variable is taken only when it points at this machine; the variable is unset
    // at the end so later tests see none.
    EXPECT_EQ(updater->feedOverride(), std::nullopt);
    ::setenv("VVX_UPDATE_FEED", "http://localhost:4000/feed.json", 1);
    EXPECT_EQ(updater->feedOverride(), "http://localhost:4000/feed.json");
    ::unsetenv("VVX_UPDATE_FEED");
}

// Running build 5, a clock that always reads 1000, a replaced-program query returning the replaced
// member and a relaunch hook that records its path.
class FeedFrameworkTest : public ::testing::Test {
  protected:
    platform::ManualExecutor main;
    FakeHttpClient http{main};
    platform::MemorySettingsStore settings;
    std::optional<std::filesystem::path> replaced;
    std::vector<std::filesystem::path> relaunched;
    // Declared after the members its lambdas use, so they are built before it and destroyed after
    // it.
    FeedUpdateFramework framework{{http, main, settings, "5", [] { return std::int64_t{1000}; },
                                   [this] { return replaced; },
                                   [this](const auto& p) { relaunched.push_back(p); }}};
};

// Records each callback as a string so the sequence can be compared; postpone is its answer when
// asked to hold back a relaunch.
struct RecordingDelegate final : UpdateFrameworkDelegate {
    std::vector<std::string> events;
    bool postpone = false;
    std::optional<std::string> feedOverride() override { return std::nullopt; }
    void noteValidUpdate(const UpdateItem& item) override {
        // item.version holds the feed's version field, the build number, so feed build 10 is
        // recorded as valid 10.
        events.push_back("valid " + item.version + (item.critical ? " critical" : ""));
    }
    void noUpdateFound() override { events.push_back("none"); }
    void stoppedWithError(const std::string& d) override { events.push_back("error " + d); }
    bool postponeRelaunch(const UpdateItem&, std::function<void()>) override {
        events.push_back("relaunch?");
        return postpone;
    }
};

// Against running build 5, newest build 4 or an empty list finds nothing, build 10 marked critical
// is reported as critical, and a status error, an unreadable body or an unreachable server each
// end in one error event with its own wording.
TEST_F(FeedFrameworkTest, TheFeedsNewestBuildDecides) {
    RecordingDelegate delegate;
    framework.setDelegate(&delegate);
    struct Case {
        HttpResponse response;
        std::string event;
    } cases[] = {
        {FakeHttpClient::status(200, R"({"builds":[{"version":"4","displayVersion":"0.0.4"}]})"),
         "none"},
        {FakeHttpClient::status(
             200, R"({"builds":[{"version":"10","displayVersion":"1.0","critical":true},
                                                   {"version":"9","displayVersion":"0.9"}]})"),
         "valid 10 critical"},
        {FakeHttpClient::status(200, R"({"builds":[]})"), "none"},
        {FakeHttpClient::status(404), "error the update feed answered HTTP 404"},
        {FakeHttpClient::status(200, "{"), "error the update feed could not be read"},
        {FakeHttpClient::unreachable("no route"), "error no route"},
    };
    for (const auto& c : cases) {
        delegate.events.clear();
        framework.checkForUpdateInformation();
        EXPECT_TRUE(framework.sessionInProgress());
        http.answer(c.response);
        main.runPending();
        EXPECT_FALSE(framework.sessionInProgress());
        EXPECT_EQ(delegate.events, std::vector<std::string>{c.event});
    }
    // Only the first request's URL is pinned: the built-in feed address, as no override is set.
    EXPECT_EQ(http.sent[0].url, "https://veilvox.app/veilvox/updates.json");
    EXPECT_EQ(framework.lastCheck(), 1000);
}

TEST_F(FeedFrameworkTest, AReplacedProgramIsRestartedUnlessThatIsPostponed) {
    RecordingDelegate delegate;
    framework.setDelegate(&delegate);
    // A replaced program on disk makes the delegate be asked about a relaunch after a valid newer
    // build; while it postpones, nothing restarts.
    replaced = "/usr/bin/veilvox";
    delegate.postpone = true;
    framework.checkForUpdateInformation();
    http.answer(
        FakeHttpClient::status(200, R"({"builds":[{"version":"6","displayVersion":"0.2"}]})"));
    main.runPending();
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"valid 6", "relaunch?"}));
    EXPECT_TRUE(relaunched.empty());
    delegate.postpone = false;
    framework.checkForUpdateInformation();
    http.answer(
        FakeHttpClient::status(200, R"({"builds":[{"version":"6","displayVersion":"0.2"}]})"));
    main.runPending();
    EXPECT_EQ(relaunched, std::vector<std::filesystem::path>{"/usr/bin/veilvox"});
}

TEST_F(FeedFrameworkTest, AutomaticChecksRunSoonAfterStartThenHourly) {
    const auto feed =
        FakeHttpClient::status(200, R"({"builds":[{"version":"4","displayVersion":"0.0.4"}]})");
    // The first automatic check goes out within 10 s of construction and the hour counts from it:
    // 3599 s later nothing, one second more and the second request leaves.
    main.advance(10 * 1'000'000'000LL);
    ASSERT_EQ(http.sent.size(), 1u);
    http.answer(feed);
    main.runPending();
    main.advance(3599 * 1'000'000'000LL);
    EXPECT_EQ(http.sent.size(), 1u);
    main.advance(1'000'000'000LL);
    ASSERT_EQ(http.sent.size(), 2u);
    http.answer(feed);
    main.runPending();
    framework.setAutomaticallyChecksForUpdates(false);
    main.advance(7200 * 1'000'000'000LL);
    EXPECT_EQ(http.sent.size(), 2u);
}

// The user's check ends in exactly one onUserCheckFinished carrying a newer build or a sentence
// for the user, worded apart from the delegate's error texts.
TEST_F(FeedFrameworkTest, ACheckTheUserAskedForEndsInWhatItFound) {
    std::vector<UserCheckOutcome> seen;
    framework.onUserCheckFinished = [&](const UserCheckOutcome& o) { seen.push_back(o); };
    struct Case {
        const char* name;
        HttpResponse response;
        std::optional<UpdateItem> newer;
        std::string problem;
    } cases[] = {
        {"an older build only",
         FakeHttpClient::status(200, R"({"builds":[{"version":"4","displayVersion":"0.0.4"}]})"),
         std::nullopt, ""},
        {"a newer build with notes and a page",
         FakeHttpClient::status(200, R"({"builds":[{"version":"6","displayVersion":"0.2",
             "notes":"Faster.","url":"https://veilvox.app/get"}]})"),
         UpdateItem{"6", "0.2", false, "Faster.", "https://veilvox.app/get"}, ""},
        {"a server error", FakeHttpClient::status(503), std::nullopt,
         "The update server answered with an error (HTTP 503)"},
        {"no network", FakeHttpClient::unreachable("Could not resolve host"), std::nullopt,
         "The update server couldn’t be reached (Could not resolve host)"},
        {"an unreadable feed", FakeHttpClient::status(200, "{"), std::nullopt,
         "The update server sent an answer Veilvox can’t read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        framework.checkForUpdates();
        http.answer(c.response);
        main.runPending();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].newer, c.newer);
        EXPECT_EQ(seen[0].problem, c.problem);
    }
}

TEST_F(FeedFrameworkTest, OnlyTheChecksTheUserWaitsForReachTheUser) {
    int seen = 0;
    framework.onUserCheckFinished = [&](const UserCheckOutcome&) { ++seen; };
    const auto feed =
        FakeHttpClient::status(200, R"({"builds":[{"version":"4","displayVersion":"0.0.4"}]})");

    framework.checkForUpdateInformation();
    http.answer(feed);
    main.runPending();
    EXPECT_EQ(seen, 0) << "a silent check stays silent";

    // The user asks while a silent check runs, so the user's check joins it: two silent checks
    // sent two requests, the user's none, and its outcome is still delivered.
    framework.checkForUpdateInformation();
    framework.checkForUpdates();
    EXPECT_EQ(http.sent.size(), 2u) << "the user's check joins the running one";
    http.answer(feed);
    main.runPending();
    EXPECT_EQ(seen, 1);

    framework.checkForUpdates();
    // The request still gets its answer, but the cancelled check reports nothing.
    framework.cancelUserCheck();
    http.answer(feed);
    main.runPending();
    EXPECT_EQ(seen, 1) << "a check the user stopped waiting for ends unseen";
}

} // namespace
} // namespace vvx::setup
