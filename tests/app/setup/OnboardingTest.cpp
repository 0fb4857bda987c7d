/*
 * Tests the onboarding window's logic through a fake page that records every JSON state pushed to
 * it, a fake HTTP client for the terms fetch, two manual executors and a stub for each system call
 * the environment takes. The stubs read fixture fields such as status, mic and realMic, so a test
 * changes the world by assigning them, and they record what they are asked as words in calls.
 * Install and microphone requests keep their completions, so the test chooses when these finish.
 * settle runs the state queue and the main executor until both are idle, and tick moves main on by
 * one poll interval. The tests cover the start screen, when states are pushed, install states,
 * terms acceptance, each page action and what happens after closing.
 */
#include "app/setup/Onboarding.h"

#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vvx::setup {
namespace {

using State = DriverInstaller::State;
using nlohmann::json;

// Terms with the given version and a body holding markup, which must reach the page as it is.
Terms::Document doc(std::int64_t version) {
    return {"Veilvox", "Terms " + std::to_string(version), version, "today", {"Read <b>me</b>."}};
}

// The window as the logic sees it: the states pushed to the page and what was asked of it.
struct FakePage final : Onboarding::Page {
    std::vector<json> pushed;
    int closes = 0;
    int sheets = 0;
    std::function<void()> onClose;
    // Any script other than "window.vvxUpdate && window.vvxUpdate(<json>)" fails the test; the
    // head and the final ')' are stripped and the rest is parsed as the pushed state.
    void evaluate(const std::string& script) override {
        const std::string head = "window.vvxUpdate && window.vvxUpdate(";
        ASSERT_EQ(script.rfind(head, 0), 0u) << script;
        ASSERT_EQ(script.back(), ')');
        pushed.push_back(json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
    }
    // Like a real window, closing reports back: SetUp points onClose at onboarding->closed().
    void closeWindow() override {
        ++closes;
        if (onClose) onClose();
    }
    void showDeclineSheet() override { ++sheets; }
};

class OnboardingTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    platform::ManualExecutor main;
    platform::ManualExecutor stateQueue;
    FakeHttpClient http{main};
    platform::MemorySettingsStore settings;
    std::unique_ptr<Terms> terms;
    FakePage page;

    State status = State::missing;
    std::optional<std::string> driverNote;
    Permission mic = Permission::granted;
    Permission systemAudio = Permission::granted;
    bool loginItem = false;
    std::optional<std::string> realMic = "Built-in Microphone";
    std::vector<std::string> calls;
    // The last install's completion; calling it ends that install with its result.
    DriverInstaller::Completion installDone;
    // The last microphone request's answer; calling it ends that request.
    std::function<void(Permission)> micAnswer;
    int finished = 0;
    std::unique_ptr<Onboarding> onboarding;

    void SetUp() override {
        // The bundled terms file is version 1; a fetch answered with an error leaves the page on
        // it.
        std::ofstream(dir / "terms.json") << Terms::encodeDocument(doc(1)).dump();
        terms = std::make_unique<Terms>(Terms::Environment{http, main, main, settings,
                                                           dir / "terms.json", dir / "data",
                                                           AppInfo{"0.1.0", "1", "", ""}});
        // note appends to calls, in the order the stubs are called.
        auto note = [this](std::string what) { calls.push_back(std::move(what)); };
        onboarding = std::make_unique<Onboarding>(
            Onboarding::Environment{
                main,
                stateQueue,
                settings,
                *terms,
                [this] { return status; },
                [this] { return driverNote; },
                [this, note](DriverInstaller::Completion done) {
                    note("install");
                    installDone = std::move(done);
                },
                [this] { return mic; },
                [this] { return systemAudio; },
                [this, note](std::function<void(Permission)> done) {
                    note("requestMic");
                    micAnswer = std::move(done);
                },
                [this, note](std::function<void(Permission)> done) {
                    note("requestSystemAudio");
                    // The system-audio request answers at once with the current systemAudio field.
                    done(systemAudio);
                },
                [note](PrivacyPane pane) {
                    note(pane == PrivacyPane::systemAudio ? "open systemAudio" : "open microphone");
                },
                [this] { return loginItem; },
                [this, note](bool on) {
                    loginItem = on;
                    note(on ? "login on" : "login off");
                },
                [note](std::optional<bool> on) {
                    note(!on ? "stats undecided" : *on ? "stats on" : "stats off");
                },
                true,
                [this] { return realMic; },
                [note] { note("refreshMicAccess"); },
                [note] { note("refreshDevices"); },
                [note](bool on) { note(on ? "echo on" : "echo off"); },
            },
            [this] { ++finished; });
        page.onClose = [this] { onboarding->closed(); };
    }

    // Runs both queues until neither has work.
    void settle() {
        // A task on one queue can post to the other, so the loop goes on until a pass of both runs
        // nothing.
        while (stateQueue.runPending() + main.runPending() > 0) {
        }
    }
    // open(false) leaves the terms fetch unanswered; otherwise it fails with 503 and the bundled
    // version 1 stays.
    void open(bool termsLoad = true) {
        onboarding->opened(page);
        if (termsLoad) {
            http.answer(FakeHttpClient::status(503));
            settle();
        }
    }
    void post(const json& message) {
        onboarding->handleMessage(message.dump());
        settle();
    }
    void tick() {
        // Moving main on by kPollNanos makes one poll due; settle then runs it and anything it
        // posts.
        main.advance(Onboarding::kPollNanos);
        settle();
    }
    const json& last() const { return page.pushed.back(); }
};

// Checked in order: setup not done gives welcome; accepted below the current version 2 gives
// terms; a driver not installed gives install; a microphone not granted gives mic; otherwise done.
// Accepting version 3 when 2 is current still gives done.
TEST_F(OnboardingTest, StartScreenFollowsTheFirstThingLeftToDo) {
    struct Case {
        bool done;
        std::int64_t accepted;
        State driver;
        Permission mic;
        std::string_view start;
    } cases[] = {
        {false, 2, State::installed, Permission::granted, "welcome"},
        {true, 1, State::installed, Permission::granted, "terms"},
        {true, 2, State::update, Permission::granted, "install"},
        {true, 2, State::missing, Permission::granted, "install"},
        {true, 2, State::failed, Permission::granted, "install"},
        {true, 2, State::installed, Permission::denied, "mic"},
        {true, 2, State::installed, Permission::unknown, "mic"},
        {true, 2, State::installed, Permission::granted, "done"},
        {true, 3, State::installed, Permission::granted, "done"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Onboarding::startScreen({c.done, c.accepted, 2, c.driver, c.mic}), c.start)
            << c.done << " " << c.accepted << " " << DriverInstaller::rawValue(c.driver);
}

TEST_F(OnboardingTest, TheFirstPushWaitsForTheTermsAndCarriesTheStart) {
    open(false);
    // The fetch is still unanswered, so even a poll pushes nothing.
    tick();
    EXPECT_TRUE(page.pushed.empty()) << "no state before the terms fetch ended";
    ASSERT_EQ(http.sent.size(), 1u);
    http.answer(FakeHttpClient::status(200, Terms::encodeDocument(doc(2)).dump()));
    settle();
    ASSERT_EQ(page.pushed.size(), 1u);
    const json& state = last();
    // The state carries exactly 14 keys; a new field changes this count.
    EXPECT_EQ(state.size(), 14u);
    EXPECT_EQ(state["termsSaveError"], nullptr);
    EXPECT_EQ(state["start"], "welcome");
    EXPECT_EQ(state["driver"], "missing");
    EXPECT_EQ(state["driverError"], nullptr);
    EXPECT_EQ(state["driverNote"], nullptr);
    EXPECT_EQ(state["mic"], "granted");
    EXPECT_EQ(state["systemAudio"], "granted");
    EXPECT_EQ(state["launchAtLogin"], false);
    EXPECT_EQ(state["device"], "laptop");
    EXPECT_EQ(state["realMic"], "Built-in Microphone");
    EXPECT_EQ(state["terms"]["version"], 2);
    EXPECT_EQ(state["terms"]["body"][0], "Read <b>me</b>.") << "outside text goes as it is";
    EXPECT_EQ(state["terms"]["online"], true);
    EXPECT_EQ(state["termsAccepted"], false);
    EXPECT_EQ(state["setupDone"], false);
    EXPECT_EQ(state["skippedEcho"], false);

    tick();
    EXPECT_EQ(page.pushed.size(), 1u) << "an unchanged state is not sent again";
    // A change the page can see makes the next poll push.
    realMic.reset();
    tick();
    ASSERT_EQ(page.pushed.size(), 2u);
    EXPECT_EQ(last()["realMic"], nullptr);
    EXPECT_EQ(last()["start"], nullptr) << "only the first push of an opening starts";
    // ready pushes the whole state even when nothing changed, still without "start".
    post({{"action", "ready"}});
    ASSERT_EQ(page.pushed.size(), 3u) << "ready pushes the full state even when unchanged";
    EXPECT_EQ(last()["start"], nullptr);
}

TEST_F(OnboardingTest, AReturningUserStartsWhereSomethingIsLeft) {
    settings.set("setupDone", true);
    settings.set("termsAcceptedVersion", 1);
    // Accepted version 1 equals the bundled terms, since the fetch fails with 503.
    status = State::update; // an outdated virtual-microphone configuration, nothing else
    open();
    ASSERT_EQ(page.pushed.size(), 1u);
    EXPECT_EQ(last()["start"], "install");
    EXPECT_EQ(last()["driver"], "update");
    status = State::installed;
    // Closing and opening again makes the start be computed anew from the current status.
    page.onClose();
    open();
    EXPECT_EQ(last()["start"], "done") << "each opening computes its start afresh";
}

TEST_F(OnboardingTest, InstallStatesHoldUntilTheNextInstall) {
    open();
    post({{"action", "install"}});
    EXPECT_EQ(last()["driver"], "installing");
    // The page's second install is not forwarded while one runs.
    post({{"action", "install"}});
    EXPECT_EQ(calls, std::vector<std::string>{"install"}) << "a second install while installing";

    // Failed installs hold their state and error across polls, even though the status stub still
    // says missing.
    installDone(DriverInstaller::Failure::failed("Couldn't reach the sound server."));
    settle();
    EXPECT_EQ(last()["driver"], "failed");
    EXPECT_EQ(last()["driverError"], "Couldn't reach the sound server.");
    tick();
    tick();
    EXPECT_EQ(last()["driver"], "failed") << "the poll's missing does not replace it";

    post({{"action", "install"}});
    EXPECT_EQ(last()["driver"], "installing");
    EXPECT_EQ(last()["driverError"], nullptr);
    // Cancelled: the flag set and no message.
    installDone(DriverInstaller::Failure{true, {}});
    settle();
    EXPECT_EQ(last()["driver"], "cancelled");
    tick();
    EXPECT_EQ(last()["driver"], "cancelled");

    post({{"action", "install"}});
    status = State::installed;
    // An app recorded from the microphone, which kept its earlier name.
    driverNote = "Apps list it as \u201cVeilvox\u201d once you log out and back in.";
    // The note appears only together with an installed microphone.
    installDone(std::nullopt);
    settle();
    EXPECT_EQ(last()["driver"], "installed");
    EXPECT_EQ(last()["driverNote"], *driverNote) << "the ready microphone says when it renames";
    status = State::missing; // the devices went away later
    tick();
    EXPECT_EQ(last()["driver"], "missing") << "after success the poll tracks the server";
    EXPECT_EQ(last()["driverNote"], nullptr) << "a note belongs to an installed microphone";
    // Three installs finished here, and the count expects three device refreshes.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "refreshDevices"), 3);
}

TEST_F(OnboardingTest, TermsAreAcceptedOnlyInTheVersionThePageShowed) {
    open();
    // Newer terms arrive while the page still shows version 1.
    terms->refresh(0);
    http.answer(FakeHttpClient::status(200, Terms::encodeDocument(doc(2)).dump()));
    settle();
    tick();
    const auto before = page.pushed.size();
    // Accepting a version other than the one now held is refused and answered with the full state.
    post({{"action", "acceptTerms"}, {"version", 1}});
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    ASSERT_EQ(page.pushed.size(), before + 1) << "refused: the full state again";
    EXPECT_EQ(last()["terms"]["version"], 2);
    EXPECT_EQ(last()["termsAccepted"], false);

    // A missing version, a string and a fraction are each ignored.
    for (const json& odd :
         {json{{"action", "acceptTerms"}}, json{{"action", "acceptTerms"}, {"version", "2"}},
          json{{"action", "acceptTerms"}, {"version", 2.5}}})
        post(odd);
    EXPECT_FALSE(settings.contains("termsAcceptedVersion")) << "only an integer version counts";

    post({{"action", "acceptTerms"}, {"version", 2}});
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 2);
    EXPECT_EQ(last()["termsAccepted"], true);
}

TEST_F(OnboardingTest, TermsWhoseRecordCantBeSavedStayUnacceptedAndThePageSaysSo) {
    // A file where the data folder goes makes saving the acceptance record fail.
    std::ofstream(dir / "data") << "a file where the folder goes";
    open();
    tick();
    post({{"action", "acceptTerms"}, {"version", 1}});
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    EXPECT_EQ(last()["termsAccepted"], false);
    ASSERT_TRUE(last()["termsSaveError"].is_string());
    const std::string error = last()["termsSaveError"].get<std::string>();
    EXPECT_NE(error.find("couldn’t be saved"), std::string::npos) << error;
    EXPECT_NE(error.find("Agree again"), std::string::npos) << error;

    // With the file gone, the same acceptance saves and the error leaves the state.
    std::filesystem::remove(dir / "data");
    post({{"action", "acceptTerms"}, {"version", 1}});
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 1);
    EXPECT_EQ(last()["termsAccepted"], true);
    EXPECT_EQ(last()["termsSaveError"], nullptr) << "the error goes with a saved record";
}

TEST_F(OnboardingTest, EachActionDoesWhatItSays) {
    struct Case {
        json message;
        std::vector<std::string> calls;
        bool pushes; // with a change the page can see
    } cases[] = {
        {{{"action", "openSettings"}, {"pane", "systemAudio"}}, {"open systemAudio"}, false},
        {{{"action", "openSettings"}, {"pane", "microphone"}}, {"open microphone"}, false},
        {{{"action", "openSettings"}, {"pane", "other"}}, {"open microphone"}, false},
        {{{"action", "openSettings"}}, {"open microphone"}, false},
        {{{"action", "setLaunchAtLogin"}, {"on", true}}, {"login on"}, true},
        {{{"action", "setLaunchAtLogin"}, {"on", false}}, {"login off"}, true},
        {{{"action", "setLaunchAtLogin"}}, {"login on"}, true},
        {{{"action", "setLaunchAtLogin"}, {"on", "no"}}, {"login on"}, false},
        {{{"action", "setShareStats"}, {"on", true}}, {"stats on"}, false},
        {{{"action", "setShareStats"}}, {"stats off"}, false},
        {{{"action", "requestSystemAudio"}}, {"echo on", "requestSystemAudio"}, false},
        {{{"action", "requestMic"}}, {}, false}, // granted already: only a refresh
        {{{"action", "nothing"}}, {}, false},
        {{{"action", 3}}, {}, false},
        {{{"verb", "install"}}, {}, false},
        {json::array({"install"}), {}, false},
        {{{"action", "skipSystemAudio"}}, {"echo off"}, false},
    };
    // One opening for every case, so each case starts from the state the one before left.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        calls.clear();
        const auto before = page.pushed.size();
        post(c.message);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(page.pushed.size(), before + (c.pushes ? 1 : 0));
    }
    const auto before = page.pushed.size();
    // Unparsable and empty messages are dropped without a push.
    onboarding->handleMessage("{not json");
    onboarding->handleMessage("");
    settle();
    EXPECT_EQ(page.pushed.size(), before);
    // calls was not cleared after the last case, so it may still hold that case's "echo off".
    EXPECT_TRUE(calls.empty() || calls == std::vector<std::string>{"echo off"});
}

TEST_F(OnboardingTest, SystemAudioChoiceIsStoredAndReachesThePageOnTheNextPoll) {
    open();
    post({{"action", "skipSystemAudio"}});
    // The choice is stored at once, but the page sees it only on the next poll.
    EXPECT_EQ(settings.boolValue("setupSkippedSystemAudio"), true);
    EXPECT_EQ(last()["skippedEcho"], false) << "no push of its own";
    tick();
    EXPECT_EQ(last()["skippedEcho"], true);
    // Asking for system audio clears the stored choice, and the changed state is pushed.
    post({{"action", "requestSystemAudio"}});
    EXPECT_EQ(settings.boolValue("setupSkippedSystemAudio"), false);
    EXPECT_EQ(last()["skippedEcho"], false);
}

TEST_F(OnboardingTest, MicrophoneAccessIsAskedUntilGranted) {
    mic = Permission::unknown;
    open();
    post({{"action", "requestMic"}});
    ASSERT_EQ(calls, std::vector<std::string>{"requestMic"});
    mic = Permission::denied;
    // The answer's flag is ignored: access is refreshed and read again from the mic field, which
    // says denied.
    micAnswer(Permission::granted); // the flag is not trusted: the state is read afresh
    settle();
    EXPECT_EQ(calls.back(), "refreshMicAccess");
    EXPECT_EQ(last()["mic"], "denied");
    calls.clear();
    post({{"action", "requestMic"}});
    EXPECT_EQ(calls, std::vector<std::string>{"requestMic"}) << "denied: asked again";
    mic = Permission::granted;
    micAnswer(Permission::granted);
    settle();
    EXPECT_EQ(last()["mic"], "granted");
    calls.clear();
    post({{"action", "requestMic"}});
    // Once granted, requestMic asks nothing more.
    EXPECT_TRUE(calls.empty()) << "granted: only a refresh";
}

TEST_F(OnboardingTest, DecliningShowsTheSheetAndFinishingClosesOnce) {
    open();
    // Declining only shows the sheet; the window stays open.
    post({{"action", "declineTerms"}});
    EXPECT_EQ(page.sheets, 1);
    EXPECT_TRUE(onboarding->isOpen()) << "Back to Terms leaves the window as it was";

    post({{"action", "finish"}});
    EXPECT_EQ(settings.boolValue("setupDone"), true);
    EXPECT_EQ(page.closes, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(onboarding->isOpen());
    // Finishing stores setupDone, closes the window once, calls the finished callback once and
    // reads microphone access again.
    EXPECT_EQ(calls.back(), "refreshMicAccess") << "closing reads the permission again";
    // A double click posted "finish" twice, and more that the page queued reach a closed window.
    calls.clear();
    // Removing setupDone shows whether a late "finish" would store it again.
    settings.remove("setupDone");
    for (const char* action : {"finish", "install", "declineTerms", "close"})
        post({{"action", action}});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(page.closes, 1);
    EXPECT_EQ(page.sheets, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(settings.contains("setupDone"));
    settings.set("setupDone", true);
    const auto sent = page.pushed.size();
    // Polls that come due after the window closed push nothing.
    tick();
    tick();
    EXPECT_EQ(page.pushed.size(), sent) << "no poll once closed";

    open();
    // setupDone is set, but no terms were ever accepted, so the start is terms.
    EXPECT_EQ(last()["start"], "terms") << "set-up done, the terms not yet accepted";
    // "close" closes the window but does not count as finishing.
    post({{"action", "close"}});
    EXPECT_EQ(page.closes, 2);
    EXPECT_EQ(finished, 1);
}

TEST_F(OnboardingTest, ResultsThatArriveAfterClosingAreDropped) {
    open();
    post({{"action", "install"}});
    // A state check is queued and the install is still running when the window closes.
    onboarding->refreshState();
    page.onClose(); // closed while a check is queued and the installation runs
    const auto sent = page.pushed.size();
    installDone(std::nullopt);
    settle();
    EXPECT_EQ(page.pushed.size(), sent);
    // The result is not pushed to the closed page, but the driver state keeps it.
    EXPECT_EQ(onboarding->driver(), State::installed) << "kept for the next opening";
    onboarding.reset();
    // Five poll intervals run after the object is destroyed, so any task still queued for it runs
    // then.
    main.advance(5 * Onboarding::kPollNanos);
    settle();
}

} // namespace
} // namespace vvx::setup
