// The delegate's sequences as one call log of the desktop, the services and the model, on the
// manual main loop.
#include "app/shell/AppDelegate.h"

#include "app/motion/Keyframes.h"
#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vvx::shell {
namespace {

// Nanoseconds per millisecond. advance counts in the same unit as AppDelegate::kFrameNanos.
constexpr std::int64_t kMs = 1'000'000;

// A single object plays all three roles, so every call the delegate makes lands in one ordered
// log. Getters answer from plain fields the tests set, and callbacks the delegate hands over are
// kept so tests can fire them later.
struct Recorder final : Desktop, Services, Model {
    std::vector<std::string> log;
    std::vector<double> images;
    std::vector<MenuItem> menu;
    Callbacks callbacks;
    std::function<void()> devicesChanged, termsDone, about, settingsItem;
    std::function<bool()> isBusy, canAsk;
    // panel answers both popoverVisible and panelVisible, so one flag stands for the popover being
    // open.
    bool visibleIcon = true, panel = false, setup = false, onboardingShown = false, titled = false;
    bool firmware = false, wants = false, inUse = false;
    Phase currentPhase = Phase::off;
    std::int64_t termsVersion = 1;

    void note(std::string entry) { log.push_back(std::move(entry)); }
    // Desktop
    void buildMainMenu(std::function<void()> a, std::function<void()> s) override {
        about = std::move(a);
        settingsItem = std::move(s);
        note("menu");
    }
    // Streaming the double prints a whole lift without decimals, so a lift of 9 logs as
    // "statusItem 9".
    void createStatusItem(double lift) override {
        std::ostringstream s;
        s << "statusItem " << lift;
        note(s.str());
    }
    // Icon frames go to images, not the log, so animation does not disturb the call-order checks.
    void setStatusImage(double lift) override { images.push_back(lift); }
    bool statusItemVisible() const override { return visibleIcon; }
    void createPopover(std::function<void()>) override { note("popover"); }
    bool popoverVisible() const override { return panel; }
    void showPopoverUnderIcon(bool key) override { note(key ? "under key" : "under"); }
    void showPopoverAtScreenTop(bool key) override { note(key ? "top key" : "top"); }
    void hidePopover() override { note("hide"); }
    void setStatusHighlighted(bool on) override { note(on ? "highlight" : "unhighlight"); }
    void popUpStatusMenu(std::vector<MenuItem> items) override {
        menu = std::move(items);
        note("statusMenu");
    }
    void showOnboarding() override { note("onboarding"); }
    void offerToAddMicrophone() override { note("offerMicrophone"); }
    bool onboardingVisible() const override { return onboardingShown; }
    void showSettings(std::optional<std::string> pane) override {
        note("settings " + pane.value_or("-"));
    }
    void showHiddenIconNotice() override { note("notice"); }
    void showStickWindow() override { note("stick"); }
    // Completes synchronously with success, so the move is logged as soon as the delegate asks.
    void moveIconToRightEnd(std::function<void(bool)> done) override {
        note("move");
        done(true);
    }
    void scheduleIconCheck(double) override { note("check"); }
    void activate() override { note("activate"); }
    bool titledWindowVisible() const override { return titled; }
    void terminate() override { note("terminate"); }
    // Services
    void startAudioProfile() override { note("audioProfile"); }
    void preloadStage() override { note("preload"); }
    void startVoiceCheck() override { note("voiceCheck"); }
    void stopVoiceCheck() override { note("stopVoiceCheck"); }
    void refreshVoiceCheck() override { note("refreshVoiceCheck"); }
    void toggleVoiceCheckWindow() override { note("toggleVoiceCheckWindow"); }
    // The delegate acts on this result: true means the minimized window came back and no popover
    // is needed.
    bool reopenVoiceCheckWindow() override {
        note("reopenVoiceCheckWindow");
        return voiceCheckMinimized;
    }
    bool voiceCheckMinimized = false;
    void startAccessory(std::function<void()>) override { note("accessory"); }
    void stopAccessory() override { note("stopAccessory"); }
    bool firmwareBusy() const override { return firmware; }
    void createUpdater(std::function<bool()> busy,
                       std::function<void(std::optional<std::string>)>) override {
        // Kept so the busy predicate can be queried directly in UpdaterWaitsWhileBusy.
        isBusy = std::move(busy);
        note("updater");
    }
    void checkForUpdatesInBackground() override { note("backgroundCheck"); }
    void checkForUpdatesNow() override { note("checkNow"); }
    void startUsageStats(std::function<Snapshot()>, std::function<bool()> ask) override {
        canAsk = std::move(ask);
        note("stats");
    }
    void refreshTerms(std::function<void()> done) override {
        termsDone = std::move(done);
        note("terms");
    }
    std::int64_t currentTermsVersion() const override { return termsVersion; }
    // Model
    void setCallbacks(Callbacks c) override {
        callbacks = std::move(c);
        note("callbacks");
    }
    void setOnDevicesChanged(std::function<void()> c) override {
        devicesChanged = std::move(c);
        note("devicesChanged");
    }
    void start() override { note("modelStart"); }
    void shutdown() override { note("shutdown"); }
    void setWantsProtection(bool w) override {
        wants = w;
        note(w ? "wish on" : "wish off");
    }
    void toggleLock() override {
        wants = !wants;
        note("toggleLock");
    }
    void setRequiredUpdate(std::optional<std::string> v) override {
        note("required " + v.value_or("-"));
    }
    void setShowingLevels(bool) override { note("levels"); }
    bool wantsProtection() const override { return wants; }
    bool needsSetup() const override { return setup; }
    bool panelVisible() const override { return panel; }
    Phase phase() const override { return currentPhase; }
    // Derived from the phase, so setting currentPhase to protecting also makes the model report
    // locked.
    bool locked() const override { return currentPhase == Phase::protecting; }
    bool micInUse() const override { return inUse; }
    std::string levelName() const override { return "Balanced"; }
    int hopMs() const override { return 50; }
    bool echoCancellation() const override { return true; }
};

class AppDelegateTest : public ::testing::Test {
  protected:
    Recorder r;
    platform::MemorySettingsStore settings;
    platform::ManualExecutor main;
    // The recorder is passed as desktop, services and model, and the one executor as both main
    // entries. Both are declared earlier, so they exist before the delegate is built.
    AppDelegate delegate{{r, r, r, settings, main, main}};

    // LaunchSwitches::parse expects argv[0] first, as the SwitchTable cases show, so a program
    // path is put in front.
    void launch(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/veilvox");
        delegate.didFinishLaunching(LaunchSwitches::parse(arguments));
    }
};

TEST_F(AppDelegateTest, LaunchRunsInItsFixedOrder) {
    launch({});
    const std::vector<std::string> expected{
        "menu",      "audioProfile",   "preload",    "statusItem 9", "popover",
        "callbacks", "modelStart",     "voiceCheck", "accessory",    "updater",
        "stats",     "devicesChanged", "terms"};
    EXPECT_EQ(r.log, expected);
}

TEST_F(AppDelegateTest, LaunchSwitchesRunAtTheirTimes) {
    r.setup = false;
    launch({"--levels", "--open", "--protect", "--move-icon", "--required-update",
            "--check-updates", "--settings=audio", "--setup"});
    // The immediate switches run between stats and terms. The expected entries show the background
    // check, wish, required update, settings pane and onboarding in that order.
    std::vector<std::string> expected{"menu",         "audioProfile", "preload",
                                      "statusItem 9", "popover",      "callbacks",
                                      "modelStart",   "voiceCheck",   "accessory",
                                      "updater",      "stats",        "backgroundCheck",
                                      "wish on",      "required 9.9", "settings audio",
                                      "onboarding",   "terms"};
    EXPECT_EQ(r.log, expected);
    r.log.clear();
    // Timed switches: nothing at 299 ms, the popover at 300 ms, levels at 300 + 900 = 1200 ms, and
    // the icon move by 1200 + 3800 = 5000 ms.
    main.advance(299 * kMs);
    EXPECT_TRUE(r.log.empty());
    main.advance(1 * kMs);
    // Once, though both were given; the button lights up on the loop's next turn.
    EXPECT_EQ(r.log, (std::vector<std::string>{"under", "highlight"}));
    main.advance(900 * kMs);
    EXPECT_EQ(r.log, (std::vector<std::string>{"under", "highlight", "levels"}));
    main.advance(3800 * kMs);
    EXPECT_EQ(r.log.back(), "move");
}

// Rules shown: a bare --settings gives an empty pane; a repeated switch keeps its first value;
// only the exact spelling --protect counts.
TEST_F(AppDelegateTest, SwitchTable) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchSwitches expected;
    };
    LaunchSwitches audio, bare, none, protect;
    audio.settings = "audio";
    bare.settings = "";
    none.settings = "nonsense";
    protect.protect = true;
    const Case cases[] = {
        {{"veilvox"}, {}},
        {{"veilvox", "--settings=audio"}, audio},
        {{"veilvox", "--settings"}, bare},
        {{"veilvox", "--settings=nonsense", "--settings=audio"}, none},
        {{"veilvox", "--protect"}, protect},
        {{"veilvox", "--protect=yes", "-protect", "--PROTECT"}, {}},
    };
    // The last argument identifies the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(LaunchSwitches::parse(c.arguments), c.expected) << c.arguments.back();
}

TEST_F(AppDelegateTest, MainMenuOpensSettingsOnAboutOrWhereItWas) {
    launch({});
    r.log.clear();
    // The About item opens settings on the "about" pane. The Settings item passes no pane, logged
    // as "-".
    r.about();
    r.settingsItem();
    EXPECT_EQ(r.log, (std::vector<std::string>{"settings about", "settings -"}));
}

TEST_F(AppDelegateTest, UnknownPaneOpensTheCurrentOne) {
    // An unknown name reaches showSettings as no pane at all, not as the unknown string.
    launch({"--settings=nonsense"});
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "settings -"), r.log.end());
}

TEST_F(AppDelegateTest, ProtectSetsTheWishWhateverItWas) {
    // Both starting wishes are tried. A toggle would turn true into false, so the wish must be
    // set, not flipped.
    for (const bool before : {false, true}) {
        r.wants = before;
        r.log.clear();
        launch({"--protect"});
        EXPECT_TRUE(r.wants);
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "toggleLock"), 0) << "not the lock's gate";
    }
}

TEST_F(AppDelegateTest, OnboardingAfterTheFirstScanOnlyOnce) {
    launch({});
    r.setup = true;
    r.log.clear();
    // The second device change must not open onboarding again.
    r.devicesChanged();
    r.devicesChanged();
    EXPECT_EQ(r.log, (std::vector<std::string>{"onboarding"}));
}

TEST_F(AppDelegateTest, NewerTermsOpenOnboardingUnlessShown) {
    launch({});
    settings.set("termsAcceptedVersion", std::int64_t{1});
    r.termsVersion = 2;
    r.log.clear();
    // The accepted version 1 is older than the current 2, so onboarding opens. The second call
    // finds it already visible and does nothing.
    r.termsDone();
    r.onboardingShown = true;
    r.termsDone();
    EXPECT_EQ(r.log, (std::vector<std::string>{"onboarding"}));
}

TEST_F(AppDelegateTest, ClicksRouteToMenuOrPopover) {
    launch({});
    struct Case {
        bool right, control, panel, setup, visible;
        std::string first;
    } cases[] = {
        {true, false, false, false, true, "hide"}, // the menu hides the popover first
        {false, true, true, false, true, "hide"},
        {false, false, false, false, true, "under key"},
        {false, false, false, false, false, "top key"},
        {false, false, true, false, true, "hide"},
        {false, false, false, true, true, "onboarding"},
        {false, false, true, true, true, "hide"}, // an open popover closes even then
    };
    for (const auto& c : cases) {
        r.log.clear();
        r.panel = c.panel;
        r.setup = c.setup;
        r.visibleIcon = c.visible;
        delegate.statusItemClicked(c.right, c.control);
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.front(), c.first);
        if (c.right || c.control) {
            EXPECT_EQ(r.log.back(), "statusMenu");
        }
    }
    // r.menu holds the items from the last status-menu popup.
    ASSERT_EQ(r.menu.size(), 5u);
    EXPECT_EQ(r.menu[0].title, "Settings…");
    EXPECT_EQ(r.menu[4].title, "Quit Veilvox");
}

TEST_F(AppDelegateTest, IconFramesRunAtSixtyHertzToTheRestingGlyph) {
    launch({});
    delegate.animateIcon(true);
    // The first frame comes exactly one frame period after the change, not at once. Its value is
    // the keyframes' value at 1/60 s.
    main.advance(AppDelegate::kFrameNanos - 1);
    EXPECT_TRUE(r.images.empty());
    main.advance(1);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_NEAR(r.images[0], ui::lockCloseKeyframes().value(1.0 / 60), 1e-6);
    main.advance(600 * kMs);
    EXPECT_FALSE(delegate.iconAnimating());
    // The animation has stopped by 600 ms and ends on the resting value 0, after 33 or 34 frames.
    EXPECT_EQ(r.images.back(), 0);
    EXPECT_GE(r.images.size(), 33u);
    EXPECT_LE(r.images.size(), 34u);

    // A new change restarts from the new timeline's start.
    r.images.clear();
    // Reversing after 50 ms and then going forward again restarts the timeline, so the first new
    // frame matches the first frame of a fresh start.
    delegate.animateIcon(false);
    main.advance(50 * kMs);
    delegate.animateIcon(true);
    const auto before = r.images.size();
    main.advance(AppDelegate::kFrameNanos);
    EXPECT_NEAR(r.images[before], ui::lockCloseKeyframes().value(1.0 / 60), 1e-6);
    main.advance(1000 * kMs);
    EXPECT_EQ(r.images.back(), 0);
}

TEST_F(AppDelegateTest, LockChangesReachTheIcon) {
    launch({});
    // An unlock reaches the icon as frames that come to rest at 9 within 300 ms, the same lift the
    // status item got at launch.
    r.callbacks.onLockChange(false);
    main.advance(300 * kMs);
    EXPECT_EQ(r.images.back(), 9);
}

TEST_F(AppDelegateTest, HiddenIconNoticeOnlyWhenNothingSpeaksAgainst) {
    launch({});
    struct Case {
        const char* setting;
        bool onboarding;
        Model::Phase phase;
    } blocked[] = {{"hiddenIconNotice.never", false, Model::Phase::off},
                   {nullptr, true, Model::Phase::off},
                   {nullptr, false, Model::Phase::starting},
                   {nullptr, false, Model::Phase::protecting}};
    for (const auto& c : blocked) {
        if (c.setting) settings.set(c.setting, true);
        r.onboardingShown = c.onboarding;
        r.currentPhase = c.phase;
        r.log.clear();
        delegate.iconHidden();
        EXPECT_TRUE(r.log.empty());
        if (c.setting) settings.remove(c.setting);
    }
    r.onboardingShown = false;
    r.currentPhase = Model::Phase::off;
    // A task-bar entry may have no task bar to show in: the notice still comes.
    settings.set("showInDock", true);
    r.log.clear();
    // The second call must add nothing, so the notice is shown once.
    delegate.iconHidden();
    delegate.iconHidden();
    EXPECT_EQ(r.log, (std::vector<std::string>{"hide", "notice"}));
}

TEST_F(AppDelegateTest, QuitGateAndOrder) {
    launch({});
    r.firmware = true;
    r.log.clear();
    // While firmware is busy, quitting is refused and the stick window is shown instead.
    EXPECT_FALSE(delegate.shouldTerminate());
    EXPECT_EQ(r.log, (std::vector<std::string>{"stick"}));
    r.firmware = false;
    EXPECT_TRUE(delegate.shouldTerminate());
    r.log.clear();
    delegate.willTerminate();
    // Shutdown order: the accessory, then Voice Check, then the model last.
    EXPECT_EQ(r.log, (std::vector<std::string>{"stopAccessory", "stopVoiceCheck", "shutdown"}));
}

TEST_F(AppDelegateTest, UpdaterWaitsWhileBusy) {
    launch({});
    // Busy means the microphone is in use, the phase is starting, or firmware is busy. canAsk is
    // false while starting but stays true when only firmware is busy.
    EXPECT_FALSE(r.isBusy());
    r.inUse = true;
    EXPECT_TRUE(r.isBusy());
    r.inUse = false;
    r.currentPhase = Model::Phase::starting;
    EXPECT_TRUE(r.isBusy());
    EXPECT_FALSE(r.canAsk());
    r.currentPhase = Model::Phase::off;
    r.firmware = true;
    EXPECT_TRUE(r.isBusy());
    EXPECT_TRUE(r.canAsk());
}

TEST_F(AppDelegateTest, ReopenShowsThePopoverUnlessAWindowIsUp) {
    launch({});
    r.titled = true;
    r.log.clear();
    // With a titled window up, the delegate only asks the Voice Check window back and lets the
    // default reopen go ahead.
    EXPECT_TRUE(delegate.shouldHandleReopen());
    EXPECT_EQ(r.log, (std::vector<std::string>{"reopenVoiceCheckWindow"}));
    r.titled = false;
    r.log.clear();
    // With no titled window, it handles reopen itself and shows the popover under the icon as key.
    EXPECT_FALSE(delegate.shouldHandleReopen());
    EXPECT_EQ(r.log.back(), "under key");
    // A Voice Check window minimized into the task bar comes back instead of the popover.
    r.voiceCheckMinimized = true;
    r.log.clear();
    EXPECT_FALSE(delegate.shouldHandleReopen());
    EXPECT_EQ(r.log, (std::vector<std::string>{"reopenVoiceCheckWindow"}));
}

TEST_F(AppDelegateTest, TheVoiceCheckButtonClosesThePopoverAndTogglesTheWindow) {
    launch({});
    r.log.clear();
    r.callbacks.onToggleVoiceCheck();
    EXPECT_EQ(r.log, (std::vector<std::string>{"hide", "toggleVoiceCheckWindow"}));
}

// The model's word, whoever pressed the lock (the popover, the stick, the services).
TEST_F(AppDelegateTest, AMissingVirtualMicrophoneIsOfferedBack) {
    launch({});
    r.log.clear();
    ASSERT_TRUE(r.callbacks.onVirtualMicMissing);
    r.callbacks.onVirtualMicMissing();
    EXPECT_EQ(r.log, (std::vector<std::string>{"offerMicrophone"}));
}

TEST_F(AppDelegateTest, RegisteredDefaults) {
    AppDelegate::registerDefaults(settings);
    // After registration, Voice Check defaults to on.
    EXPECT_EQ(settings.boolValue("voiceCheck"), true);
}

} // namespace
} // namespace vvx::shell
