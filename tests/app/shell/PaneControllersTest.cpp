// The panes' logic over a recording model: what each control shows and which model calls and
// settings writes it causes.
#include "app/shell/AudioPane.h"
#include "app/shell/FeedbackPane.h"
#include "app/shell/GeneralPane.h"
#include "app/shell/UpdatesPane.h"
#include "platform/settings/SettingsStore.h"

#include <gtest/gtest.h>

namespace vvx::shell {
namespace {

using control::ProtectionLevel;
using control::Source;

// Setters only append a line to calls and never change what the getters return, so a pane keeps
// showing the fields a test sets and the test sees exactly which writes it made.
struct RecordingModel final : SettingsModel {
    std::vector<std::string> calls;
    ProtectionLevel level_ = ProtectionLevel::balanced;
    bool echo = true;
    std::vector<Source> mics;
    std::optional<Source> automatic;
    std::optional<std::string> choice;
    // With automatic input in use and no choice set, the model starts out as on Automatic.
    bool automaticInUse = true;
    bool micPresent = true, needsUpdate = false;

    ProtectionLevel level() const override { return level_; }
    void setLevel(ProtectionLevel level) override {
        // Logs the level by its display name; for example, veryStrong is logged as "setLevel Very
        // Strong".
        calls.push_back("setLevel " + std::string(control::displayName(level)));
    }
    bool echoCancellation() const override { return echo; }
    void setEchoCancellation(bool on) override {
        calls.push_back(std::string("setEchoCancellation ") + (on ? "on" : "off"));
    }
    std::vector<Source> inputs() const override { return mics; }
    std::optional<Source> automaticInput() const override { return automatic; }
    std::optional<std::string> choiceName() const override { return choice; }
    bool usesAutomaticInput() const override { return automaticInUse; }
    void chooseSource(std::optional<std::string> name) override {
        // nullopt logs as "automatic" and a name logs in quotes, so an empty name logs as
        // chooseSource "" and stays distinct from Automatic.
        calls.push_back(name ? "chooseSource \"" + *name + "\"" : "chooseSource automatic");
    }
    bool virtualMicPresent() const override { return micPresent; }
    bool driverNeedsUpdate() const override { return needsUpdate; }
};

struct FakeLoginItem final : LoginItem {
    bool on = false;
    bool refuses = false; // registration stays pending, as an unapproved item does
    bool enabled() const override { return on; }
    std::optional<std::string> setEnabled(bool value) override {
        // A refusal returns a reason and leaves on unchanged, so the pane has to read enabled()
        // again to show the real state.
        if (refuses) return "not allowed";
        on = value;
        return std::nullopt;
    }
};

// Owner callbacks log to their own calls list, apart from model.calls, so a test can tell which
// owner a control wrote through.
struct GeneralFixture {
    RecordingModel model;
    platform::MemorySettingsStore settings;
    FakeLoginItem login;
    std::optional<bool> stats;
    std::vector<std::string> calls;
    GeneralPane pane{{model, settings, login,
                      [this](bool on) {
                          // The dock callback stores the setting itself, which is what
                          // showInDock() reads back.
                          settings.set("showInDock", on);
                          calls.push_back(std::string("setShowInDock ") + (on ? "on" : "off"));
                      },
                      [this] {
                          // value() throws while voiceCheck is absent, so this callback passing
                          // shows the pane stored the setting before calling it.
                          calls.push_back(
                              std::string("refreshVoiceCheck ") +
                              (settings.boolValue("voiceCheck").value() ? "on" : "off"));
                      },
                      [this] { return stats; },
                      [this](bool on) {
                          // stats stays nullopt until written, and the getter hands it back
                          // unchanged.
                          stats = on;
                          calls.push_back(std::string("setStats ") + (on ? "on" : "off"));
                      }}};
};

TEST(GeneralPaneTest, EachControlWritesThroughItsOwner) {
    struct Case {
        const char* name;
        std::function<void(GeneralPane&)> act;
        std::vector<std::string> ownerCalls, modelCalls;
        // Open at login goes through the login item alone, so that case expects no owner or model
        // calls.
        std::function<bool(const GeneralPane&)> shown;
    } cases[] = {
        {"open at login",
         [](GeneralPane& p) { p.setOpenAtLogin(true); },
         {},
         {},
         [](const GeneralPane& p) { return p.launchAtLogin(); }},
        {"task bar",
         [](GeneralPane& p) { p.setShowInDock(true); },
         {"setShowInDock on"},
         {},
         [](const GeneralPane& p) { return p.showInDock(); }},
        {"voice check off",
         [](GeneralPane& p) { p.setVoiceCheck(false); },
         {"refreshVoiceCheck off"},
         {},
         [](const GeneralPane& p) { return !p.voiceCheck(); }},
        {"stats",
         [](GeneralPane& p) { p.setShareStats(true); },
         {"setStats on"},
         {},
         [](const GeneralPane& p) { return p.shareStats(); }},
        {"level",
         [](GeneralPane& p) { p.setLevel(ProtectionLevel::veryStrong); },
         {},
         {"setLevel Very Strong"},
         [](const GeneralPane&) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps one case's calls out of the next case's lists.
        GeneralFixture f;
        c.act(f.pane);
        EXPECT_EQ(f.calls, c.ownerCalls);
        EXPECT_EQ(f.model.calls, c.modelCalls);
        EXPECT_TRUE(c.shown(f.pane));
    }
}

TEST(GeneralPaneTest, ShowsWhatTheOwnersHoldReadAgainOnRefresh) {
    GeneralFixture f;
    EXPECT_FALSE(f.pane.launchAtLogin());
    EXPECT_FALSE(f.pane.showInDock()) << "absent reads off";
    EXPECT_TRUE(f.pane.voiceCheck()) << "Voice Check is on unless turned off";
    EXPECT_FALSE(f.pane.shareStats()) << "never answered reads off";
    // Changing the owners directly changes nothing shown until refresh() reads them all again.
    f.login.on = true;
    f.settings.set("showInDock", true);
    f.settings.set("voiceCheck", false);
    f.stats = false;
    f.pane.refresh();
    EXPECT_TRUE(f.pane.launchAtLogin());
    EXPECT_TRUE(f.pane.showInDock());
    EXPECT_FALSE(f.pane.voiceCheck());
    EXPECT_FALSE(f.pane.shareStats());
    // A second refresh picks up a stats answer that changed from false to true.
    f.stats = true;
    f.pane.refresh();
    EXPECT_TRUE(f.pane.shareStats());
}

TEST(GeneralPaneTest, RefusedLoginItemSnapsBackToWhatTheDesktopHas) {
    GeneralFixture f;
    f.login.refuses = true;
    f.pane.setOpenAtLogin(true);
    // The login item refused, so the pane shows what the item reports (off) and not the value
    // asked for.
    EXPECT_FALSE(f.pane.launchAtLogin());
    // The first level option is Balanced, with its label marked as recommended.
    EXPECT_EQ(GeneralPane::levelOptions()[0].second, std::string("Balanced (Recommended)"));
}

TEST(AudioPaneTest, SourceOptionsAndTheChoiceTheyCause) {
    RecordingModel model;
    AudioPane pane(model);
    auto options = pane.sourceOptions();
    // With no microphones and automatic unset, the Automatic option carries no microphone name in
    // its label.
    ASSERT_EQ(options.size(), 1u) << "no microphones: Automatic alone";
    EXPECT_EQ(options[0].label, "Automatic");

    // Two microphones share the name "USB Mic", and one has an empty name.
    model.mics = {{3, "Built-in Mic", false, 0},
                  {7, "USB Mic", false, 1},
                  {9, "USB Mic", false, 1},
                  {11, "", false, 1}};
    // Automatic resolves to the built-in microphone, so its label gains that name in parentheses.
    model.automatic = model.mics[0];
    options = pane.sourceOptions();
    // Automatic plus one option per microphone, duplicates included: 1 + 4 = 5.
    ASSERT_EQ(options.size(), 5u);
    EXPECT_EQ(options[0], (AudioPane::Option{"Automatic (Built-in Mic)", std::nullopt, 0}));
    EXPECT_EQ(options[2].tag, options[3].tag) << "two microphones of one name share the tag";
    EXPECT_NE(options[2].id, options[3].id);
    // Because the unnamed microphone has its own tag, choosing it names "" rather than nullopt.
    EXPECT_NE(options[4].tag, options[0].tag) << "an unnamed microphone is not Automatic";

    // Choosing each tag in turn gives one chooseSource per option; both USB options choose the
    // same name.
    for (const auto& option : options)
        pane.choose(option.tag);
    EXPECT_EQ(model.calls,
              (std::vector<std::string>{"chooseSource automatic", "chooseSource \"Built-in Mic\"",
                                        "chooseSource \"USB Mic\"", "chooseSource \"USB Mic\"",
                                        "chooseSource \"\""}));

    // A stored choice shows only while the model isn't on automatic input; otherwise the selection
    // is nullopt.
    model.choice = "USB Mic";
    model.automaticInUse = true; // unplugged: the model falls back
    EXPECT_EQ(pane.selection(), std::nullopt);
    model.automaticInUse = false;
    EXPECT_EQ(pane.selection(), "USB Mic");
    // An empty name is a real choice and reads differently from nullopt.
    model.choice = "";
    EXPECT_EQ(pane.selection(), "") << "the unnamed microphone stays selected";

    model.calls.clear();
    pane.setEchoCancellation(false);
    EXPECT_EQ(model.calls, std::vector<std::string>{"setEchoCancellation off"});
}

// Without the virtual microphone the status is red "Not installed", whether or not an update is
// flagged. The update flag matters only once the microphone is present.
TEST(AudioPaneTest, DriverStatus) {
    struct Case {
        bool present, update;
        AudioPane::DriverTone tone;
        std::string text;
    } cases[] = {
        {false, false, AudioPane::DriverTone::red, "Not installed"},
        {false, true, AudioPane::DriverTone::red, "Not installed"},
        {true, true, AudioPane::DriverTone::orange, "Update available"},
        {true, false, AudioPane::DriverTone::green, "Installed"},
    };
    for (const auto& c : cases) {
        RecordingModel model;
        model.micPresent = c.present;
        model.needsUpdate = c.update;
        // A temporary pane suffices because driverStatus reads the model on each call.
        const auto status = AudioPane(model).driverStatus();
        EXPECT_EQ(status.tone, c.tone);
        EXPECT_EQ(status.text, c.text);
    }
    EXPECT_EQ(AudioPane::meetingAppHint(),
              "In your meeting app, choose “Veilvox” as the microphone.");
    EXPECT_EQ(AudioPane::microphoneLabel(), "“Veilvox” microphone");
}

TEST(UpdatesPaneTest, ShowsWhatTheFrameworkKeeps) {
    bool automatic = true, refuses = false;
    std::optional<std::int64_t> last;
    int checks = 0;
    // The last callback is the clock, fixed at 100000 seconds, against which the last-check time
    // is measured.
    UpdatesPane pane({[&] { return automatic; },
                      [&](bool on) {
                          // A refusing framework ignores the write, as an update framework that
                          // keeps its own setting may.
                          if (!refuses) automatic = on;
                      },
                      [&] { return last; }, [&] { ++checks; },
                      [] { return std::int64_t{100000}; }});
    EXPECT_FALSE(pane.checksForUpdates()) << "off until first shown";
    // The constructor doesn't read the getter; refresh() does.
    pane.refresh();
    EXPECT_TRUE(pane.checksForUpdates());
    // After a write the pane reads the getter back instead of keeping the value asked for.
    pane.setChecksForUpdates(false);
    EXPECT_FALSE(pane.checksForUpdates());
    refuses = true;
    pane.setChecksForUpdates(true);
    EXPECT_FALSE(pane.checksForUpdates()) << "the framework's answer, not the wish";
    EXPECT_EQ(pane.lastCheckedText(), "Not checked yet");
    // The last check was 300 seconds before the clock: 300 / 60 = 5 minutes.
    last = 100000 - 300;
    EXPECT_EQ(pane.lastCheckedText(), "Last checked 5 minutes ago");
    pane.checkNow();
    EXPECT_EQ(checks, 1);
    // rfind at position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(UpdatesPane::versionLine().rfind("Veilvox ", 0), 0u);
}

TEST(UpdatesPaneTest, RelativeTimes) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{-5, "just now"},
                 {0, "just now"},
                 {59, "just now"},
                 {60, "1 minute ago"},
                 {3599, "59 minutes ago"},
                 {3600, "1 hour ago"},
                 {86399, "23 hours ago"},
                 {86400, "yesterday"},
                 {3 * 86400, "3 days ago"},
                 {8 * 86400, "last week"},
                 {22 * 86400, "3 weeks ago"},
                 {45 * 86400, "last month"},
                 {200 * 86400, "6 months ago"},
                 {400 * 86400, "last year"},
                 {800 * 86400, "2 years ago"}};
    // Times below 60 seconds, negative ones included, read "just now". Larger ones count whole
    // units rounded down: 3599 s is 59 minutes, 22 days is 3 weeks, 800 days is 2 years. A count
    // of one reads as "yesterday", "last week", "last month" or "last year".
    for (const auto& c : cases)
        EXPECT_EQ(relativeTime(c.seconds), c.text) << c.seconds;
}

// Keeps each request with its completion callback, so the test decides when a send finishes and
// how.
struct Sent {
    std::string message, email;
    bool details;
    std::function<void(std::optional<std::string>)> done;
};

TEST(FeedbackPaneTest, SendsTrimmedTextOnceAndShowsTheOutcome) {
    std::vector<Sent> sent;
    // The pane is held by unique_ptr so the test can destroy it while a send is still pending.
    auto pane = std::make_unique<FeedbackPane>(
        [&](const std::string& m, const std::string& e, bool d, auto done) {
            sent.push_back({m, e, d, std::move(done)});
        });
    // Empty and white-space-only messages can't be sent, and send() on them does nothing.
    for (const char* blank : {"", " ", "\n\t \n"}) {
        pane->message = blank;
        EXPECT_FALSE(pane->canSend()) << '"' << blank << '"';
        pane->send();
    }
    EXPECT_TRUE(sent.empty());

    // Trimmed at both ends only: the line break between the two lines stays.
    pane->message = "\n  line one\nline two \n";
    pane->email = " me@example.org\n";
    pane->includeDetails = false;
    pane->send();
    // The second send comes while the first is pending and is dropped.
    pane->send();
    ASSERT_EQ(sent.size(), 1u) << "a send in flight blocks a second";
    EXPECT_EQ(sent[0].message, "line one\nline two");
    EXPECT_EQ(sent[0].email, "me@example.org") << "the address is trimmed of every white space";
    EXPECT_FALSE(sent[0].details);
    EXPECT_TRUE(pane->sending());
    EXPECT_FALSE(pane->canSend());

    // A failure passes its reason text, which the pane shows as an unsuccessful result.
    sent[0].done("Couldn’t reach Brightloom. Check your connection and try again.");
    EXPECT_FALSE(pane->sending());
    EXPECT_EQ(pane->result(), (FeedbackPane::Result{false, "Couldn’t reach Brightloom. Check "
                                                           "your connection and try again."}));
    EXPECT_EQ(pane->message, "\n  line one\nline two \n") << "kept for a retry";

    pane->send();
    EXPECT_EQ(pane->result(), std::nullopt) << "a new send clears the line";
    // Success clears only the message: the email as typed and the details switch stay for the next
    // send.
    sent[1].done(std::nullopt);
    EXPECT_EQ(pane->result(), (FeedbackPane::Result{true, "Sent. Thank you!"}));
    EXPECT_EQ(pane->message, "");
    EXPECT_EQ(pane->email, " me@example.org\n");
    EXPECT_FALSE(pane->includeDetails);

    pane->message = "again";
    pane->send();
    // The completion in sent[2] outlives the pane, so calling it must not reach the destroyed
    // pane.
    pane.reset();
    sent[2].done(std::nullopt); // the pane went away first: nothing happens
}

} // namespace
} // namespace vvx::shell
