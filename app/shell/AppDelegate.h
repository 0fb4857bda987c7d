#pragma once
// The application's switchboard: the launch sequence in its fixed order, the launch switches,
// clicks on the status item, the popover toggle, the lock glyph's animation, the hidden-icon
// decision, reopen, the quit gate and the order of things at quit. Main thread only; no toolkit.

#include "app/shell/LaunchSwitches.h"
#include "app/shell/ShellPorts.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <memory>

namespace vvx::shell {

class AppDelegate {
  public:
    struct Environment {
        Desktop& desktop;
        Services& services;
        Model& model;
        platform::SettingsStore& settings;
        platform::Executor& main;
        const platform::Clock& clock;
    };
    static constexpr std::int64_t kOpenDelayNanos = 300'000'000;
    static constexpr std::int64_t kLevelsDelayNanos = 1'200'000'000;
    static constexpr std::int64_t kMoveIconDelayNanos = 5'000'000'000;
    static constexpr std::int64_t kFrameNanos = 1'000'000'000 / 60;
    static constexpr std::int64_t kSetupPopoverNanos = 400'000'000;

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Registers the defaults the application reads before anything else does.
    static void registerDefaults(platform::SettingsStore& settings);

    void didFinishLaunching(const LaunchSwitches& switches);

    // A click on the status item: the menu on a right or Control click, else the popover.
    void statusItemClicked(bool rightButton, bool control);
    void togglePopover(bool makeKey);
    void showStatusMenu();
    void animateIcon(bool locked);
    void iconHidden();
    void setupFinished();
    // Another launch asked this one to show itself; true lets the desktop bring windows forward.
    bool shouldHandleReopen();
    bool shouldTerminate();
    void willTerminate();

    bool iconAnimating() const { return iconFrames_ != nullptr; }

  private:
    struct IconFrames;
    std::function<void()> weak(std::function<void(AppDelegate&)> body);
    bool updaterIsBusy() const;
    bool canAskForStats() const;
    void checkTermsVersion();
    void iconTick(const std::shared_ptr<IconFrames>& frames);

    Environment env_;
    std::shared_ptr<AppDelegate*> self_;
    std::shared_ptr<IconFrames> iconFrames_;
    bool noticeShown_ = false;
    bool firstScanDone_ = false;
};

} // namespace vvx::shell
