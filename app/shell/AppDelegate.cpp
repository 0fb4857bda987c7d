/*
 * Runs the launch sequence, then turns model callbacks, status-item clicks and timers into calls
 * on the desktop, services and model in env_. Every deferred callback goes through weak or with,
 * which hold only a weak_ptr to self_, a shared box holding this, and run their body only while
 * the box is alive and not null. The lock glyph's animation keeps one IconFrames run at a time:
 * each tick checks that its run is still the current one and reposts itself every kFrameNanos
 * until the timeline's duration has passed.
 */
#include "app/shell/AppDelegate.h"

#include "app/motion/Keyframes.h"
#include "app/shell/SettingsPane.h"
#include "platform/Log.h"

namespace vvx::shell {

// One run of the glyph animation: the timeline, its start on the clock in nanoseconds, and the
// pending tick's timer so that a new run or quit can cancel it.
struct AppDelegate::IconFrames {
    const ui::Keyframes* timeline;
    std::int64_t start;
    platform::TimerHandle timer;
};

AppDelegate::AppDelegate(Environment environment)
    : env_(environment), self_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
    *self_ = nullptr;
    if (iconFrames_) iconFrames_->timer.cancel();
}

void AppDelegate::registerDefaults(platform::SettingsStore& settings) {
    // Voice Check counts as on until the user turns it off.
    settings.registerDefaults({{"voiceCheck", true}});
}

std::function<void()> AppDelegate::weak(std::function<void(AppDelegate&)> body) {
    return [self = std::weak_ptr<AppDelegate*>(self_), body = std::move(body)] {
        if (auto alive = self.lock(); alive && *alive) body(**alive);
    };
}

void AppDelegate::didFinishLaunching(const LaunchSwitches& switches) {
    auto& desktop = env_.desktop;
    auto& services = env_.services;
    auto& model = env_.model;
    desktop.buildMainMenu(weak([](AppDelegate& d) { d.env_.desktop.showSettings("about"); }),
                          weak([](AppDelegate& d) { d.env_.desktop.showSettings(std::nullopt); }));
    services.startAudioProfile();
    services.preloadStage();
    desktop.createStatusItem(
        (model.locked() ? ui::lockCloseKeyframes() : ui::lockOpenKeyframes()).value(1e9));
    desktop.createPopover(weak([](AppDelegate& d) { d.env_.desktop.setStatusHighlighted(false); }));
    std::weak_ptr<AppDelegate*> self = self_;
    // Like weak, but passes the callback's arguments on after the delegate, as the lock-change
    // callback's bool needs.
    const auto with = [self](auto body) {
        return [self, body](auto&&... args) {
            if (auto alive = self.lock(); alive && *alive) body(**alive, args...);
        };
    };
    // The callbacks are set before start, so the model's first events already reach the delegate.
    model.setCallbacks({with([](AppDelegate& d, bool locked) { d.animateIcon(locked); }),
                        with([](AppDelegate& d) {
                            d.env_.desktop.hidePopover();
                            d.env_.desktop.showSettings(std::nullopt);
                        }),
                        with([](AppDelegate& d) {
                            d.env_.desktop.hidePopover();
                            d.env_.desktop.activate();
                            d.env_.services.checkForUpdatesNow();
                        }),
                        with([](AppDelegate& d) {
                            d.env_.desktop.hidePopover();
                            d.env_.services.toggleVoiceCheckWindow();
                        }),
                        with([](AppDelegate& d) { d.env_.desktop.offerToAddMicrophone(); })});
    model.start();
    services.startVoiceCheck();
    services.startAccessory(weak([](AppDelegate& d) { d.env_.desktop.showStickWindow(); }));
    // Once the delegate is gone the updater is told nothing is busy.
    services.createUpdater(
        [self] {
            auto alive = self.lock();
            return alive && *alive && (*alive)->updaterIsBusy();
        },
        [&model](std::optional<std::string> version) { model.setRequiredUpdate(version); });
    services.startUsageStats(
        [&model] {
            return Services::Snapshot{model.phase() == Model::Phase::protecting, model.levelName(),
                                      model.hopMs(), model.echoCancellation()};
        },
        [self] {
            auto alive = self.lock();
            return alive && *alive && (*alive)->canAskForStats();
        });

    if (switches.checkUpdates) services.checkForUpdatesInBackground();
    // Both switches open the popover after 300 ms; levels then turns the level display on at 1.2
    // s, after the popover is up.
    if (switches.open || switches.levels)
        env_.main.postAfter(kOpenDelayNanos, weak([](AppDelegate& d) { d.togglePopover(false); }));
    if (switches.levels)
        env_.main.postAfter(kLevelsDelayNanos,
                            weak([](AppDelegate& d) { d.env_.model.setShowingLevels(true); }));
    // The wish itself: the lock's gate would refuse it before the first device scan, and the
    // model protects once the devices are known.
    if (switches.protect) model.setWantsProtection(true);
    if (switches.moveIcon)
        env_.main.postAfter(kMoveIconDelayNanos, weak([](AppDelegate& d) {
                                d.env_.desktop.moveIconToRightEnd([](bool visible) {
                                    platform::logLine(std::string("Veilvox: --move-icon: icon ") +
                                                      (visible ? "visible" : "still hidden"));
                                });
                            }));
    if (switches.requiredUpdate) model.setRequiredUpdate("9.9");
    if (switches.settings) {
        std::optional<std::string> pane;
        // A name that paneNamed does not know opens the default pane.
        if (paneNamed(*switches.settings)) pane = *switches.settings;
        desktop.showSettings(pane);
    }

    // When set-up opens at launch, no device hook is set; otherwise the first device scan decides,
    // once, whether set-up is still needed.
    if (switches.setup || model.needsSetup()) {
        desktop.showOnboarding();
    } else {
        model.setOnDevicesChanged(weak([](AppDelegate& d) {
            if (d.firstScanDone_) return;
            d.firstScanDone_ = true;
            if (d.env_.model.needsSetup()) d.env_.desktop.showOnboarding();
        }));
    }
    services.refreshTerms(weak([](AppDelegate& d) { d.checkTermsVersion(); }));
}

void AppDelegate::checkTermsVersion() {
    // No stored value counts as version 0, so any newer terms version opens set-up unless it is
    // already showing.
    const auto accepted = env_.settings.intValue("termsAcceptedVersion").value_or(0);
    if (accepted < env_.services.currentTermsVersion() && !env_.desktop.onboardingVisible())
        env_.desktop.showOnboarding();
}

bool AppDelegate::updaterIsBusy() const {
    // The updater waits while the microphone is in use, protection is not off or firmware work is
    // running.
    return env_.model.micInUse() || env_.model.phase() != Model::Phase::off ||
           env_.services.firmwareBusy();
}

bool AppDelegate::canAskForStats() const {
    // Stats are asked for only when nothing is running and set-up is neither showing nor pending.
    return env_.model.phase() == Model::Phase::off && !env_.model.micInUse() &&
           !env_.desktop.onboardingVisible() && !env_.model.needsSetup();
}

void AppDelegate::statusItemClicked(bool rightButton, bool control) {
    if (rightButton || control)
        showStatusMenu();
    else
        togglePopover(true);
}

void AppDelegate::togglePopover(bool makeKey) {
    auto& desktop = env_.desktop;
    // While set-up is pending a click opens set-up instead of the panel; an open panel still
    // closes on the next branch.
    if (!env_.model.panelVisible() && env_.model.needsSetup()) {
        desktop.showOnboarding();
        return;
    }
    if (env_.model.panelVisible()) {
        desktop.hidePopover();
        return;
    }
    // Under the icon when the status item shows, else at the screen's top; the highlight is set on
    // a later turn of the main executor, after the popover has been shown.
    if (desktop.statusItemVisible()) {
        desktop.showPopoverUnderIcon(makeKey);
        env_.main.post(weak([](AppDelegate& d) { d.env_.desktop.setStatusHighlighted(true); }));
    } else {
        desktop.showPopoverAtScreenTop(makeKey);
    }
}

void AppDelegate::showStatusMenu() {
    env_.desktop.hidePopover();
    env_.desktop.popUpStatusMenu({
        {"Settings…", weak([](AppDelegate& d) { d.env_.desktop.showSettings(std::nullopt); })},
        {"Check for Updates…", weak([](AppDelegate& d) {
             d.env_.desktop.activate();
             d.env_.services.checkForUpdatesNow();
         })},
        {"Send Feedback…", weak([](AppDelegate& d) { d.env_.desktop.showSettings("feedback"); })},
        {"", {}},
        {"Quit Veilvox", weak([](AppDelegate& d) {
             // Quit from the menu passes the same gate as a desktop quit: busy firmware shows the
             // stick window and keeps the application running.
             if (d.shouldTerminate()) d.env_.desktop.terminate();
         })},
    });
}

void AppDelegate::animateIcon(bool locked) {
    // Cancelling the old timer and replacing iconFrames_ means any old tick still queued returns
    // at iconTick's identity check.
    if (iconFrames_) iconFrames_->timer.cancel();
    iconFrames_ = std::make_shared<IconFrames>(IconFrames{
        locked ? &ui::lockCloseKeyframes() : &ui::lockOpenKeyframes(), env_.clock.nowNanos(), {}});
    const auto frames = iconFrames_;
    frames->timer =
        env_.main.postAfter(kFrameNanos, weak([frames](AppDelegate& d) { d.iconTick(frames); }));
}

void AppDelegate::iconTick(const std::shared_ptr<IconFrames>& frames) {
    if (frames != iconFrames_) return;
    // Seconds since the run began: a tick 500 ms in gives t = 0.5; ticks come about every 16.7 ms
    // (kFrameNanos at 60 per second).
    const double t = static_cast<double>(env_.clock.nowNanos() - frames->start) / 1e9;
    env_.desktop.setStatusImage(frames->timeline->value(t));
    // The frame at or past the duration is drawn before the run ends, so the glyph settles on the
    // timeline's last value.
    if (t >= frames->timeline->duration) {
        iconFrames_.reset();
        return;
    }
    frames->timer =
        env_.main.postAfter(kFrameNanos, weak([frames](AppDelegate& d) { d.iconTick(frames); }));
}

void AppDelegate::iconHidden() {
    // A task-bar entry is no reason to stay silent: many Linux desktops have no task bar, and
    // then the notice is all the user sees of Veilvox.
    if (noticeShown_) return;
    if (env_.settings.boolValue("hiddenIconNotice.never").value_or(false)) return;
    if (env_.desktop.onboardingVisible()) return;
    if (env_.model.phase() != Model::Phase::off) return;
    noticeShown_ = true;
    env_.desktop.hidePopover();
    env_.desktop.showHiddenIconNotice();
}

void AppDelegate::setupFinished() {
    env_.main.postAfter(kSetupPopoverNanos, weak([](AppDelegate& d) { d.togglePopover(false); }));
    // The popover opens 400 ms after set-up ends.
    env_.desktop.scheduleIconCheck(3);
}

bool AppDelegate::shouldHandleReopen() {
    // A reopened Voice Check window answers the request; a visible titled window lets the desktop
    // bring it forward; otherwise the panel opens if closed.
    if (env_.services.reopenVoiceCheckWindow()) return false;
    if (env_.desktop.titledWindowVisible()) return true;
    if (!env_.model.panelVisible()) togglePopover(true);
    return false;
}

bool AppDelegate::shouldTerminate() {
    if (env_.services.firmwareBusy()) {
        env_.desktop.showStickWindow();
        return false;
    }
    return true;
}

void AppDelegate::willTerminate() {
    // Animation first, then accessory and Voice Check, and the model shut down last.
    if (iconFrames_) iconFrames_->timer.cancel();
    iconFrames_.reset();
    env_.services.stopAccessory();
    env_.services.stopVoiceCheck();
    env_.model.shutdown();
}

} // namespace vvx::shell
