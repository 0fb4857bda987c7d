#pragma once
// The desktop side of the shell on Qt: the tray icon with the lock glyph and the watch on its
// visibility, the popover, the status menu, the set-up window, the menu bar and the
// application's entry in the task bar.

#include "app/qtkit/MainMenu.h"
#include "app/setup/views/OnboardingWindow.h"
#include "app/shell/ActivationRule.h"
#include "app/shell/HiddenIconWatch.h"
#include "app/shell/ShellPorts.h"
#include "app/shell/views/HiddenIconNotice.h"
#include "app/shell/views/LauncherEntry.h"
#include "app/shell/views/SettingsWindow.h"
#include "app/shell/views/StatusNotifierHosts.h"
#include "app/shell/views/TaskBarEntry.h"
#include "app/widget/views/PopoverPanel.h"
#include "platform/session/SessionMonitor.h"
#include "platform/settings/SettingsStore.h"

#include <QImage>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace vvx::app {

class QtDesktop final : public shell::Desktop {
  public:
    struct Hooks {
        std::function<void(bool rightButton, bool control)> clicked;
        std::function<void()> quit;
        std::function<std::unique_ptr<setup::OnboardingWindow>()> makeSetup;
        std::function<std::unique_ptr<PopoverPanel>()> makePopover;
        std::function<void()> iconHidden;
        std::function<void(bool makeKey)> togglePopover;
        // The task-bar entry was brought up: what a click on the Dock icon is elsewhere.
        std::function<void()> reopen;
        std::function<bool()> voiceCheckDockActive;
        std::function<std::unique_ptr<settings::SettingsWindow>(shell::SettingsNav&)> makeSettings;
        std::function<void()> showStick;
    };
    QtDesktop(Hooks hooks, platform::Executor& main, const platform::Clock& clock,
              platform::SettingsStore& settings);
    ~QtDesktop() override;

    void buildMainMenu(std::function<void()> about, std::function<void()> settings) override;
    void createStatusItem(double restingLift) override;
    void setStatusImage(double lift) override;
    bool statusItemVisible() const override;
    void createPopover(std::function<void()> onClose) override;
    bool popoverVisible() const override;
    void showPopoverUnderIcon(bool makeKey) override;
    void showPopoverAtScreenTop(bool makeKey) override;
    void hidePopover() override;
    void setStatusHighlighted(bool) override {}
    void popUpStatusMenu(std::vector<shell::MenuItem> items) override;
    void showOnboarding() override;
    void offerToAddMicrophone() override;
    bool onboardingVisible() const override;
    void showSettings(std::optional<std::string> pane) override;
    void showHiddenIconNotice() override;
    void showStickWindow() override { hooks_.showStick(); }
    void moveIconToRightEnd(std::function<void(bool)> completion) override;
    void scheduleIconCheck(double seconds) override;
    void activate() override;
    bool titledWindowVisible() const override;
    void terminate() override { hooks_.quit(); }

    PopoverPanel* popover() { return popover_.get(); }
    // The task-bar entry's icon: Voice Check's gauge, or the application's own (nothing).
    void setTaskBarIcon(const std::optional<QImage>& picture);
    // The gauge as the progress bar of task bars that draw one (0 … 1), or none.
    void setTaskBarProgress(std::optional<double> progress) { launcher_->setProgress(progress); }
    // For the windows that change what the rule reads (the General pane's switch).
    shell::ActivationRule& activationRule() { return rule_; }
    settings::SettingsWindow* settingsWindow() { return settingsWindow_.get(); }

  private:
    class WindowWatch;
    bool titledWindowVisible(const void* leftOut) const;
    // A tray host runs that can show the icon (the kind Qt chose at start).
    bool trayHostPresent() const;
    void trayMayHaveChanged();
    void iconHidden();

    Hooks hooks_;
    platform::Executor& main_;
    const platform::Clock& clock_;
    platform::SettingsStore& settings_;
    std::unique_ptr<TaskBarEntry> entry_;
    std::unique_ptr<LauncherEntry> launcher_;
    shell::ActivationRule rule_;
    std::unique_ptr<WindowWatch> windowWatch_;
    std::unique_ptr<shell::HiddenIconWatch> watch_;
    std::unique_ptr<platform::SessionMonitor> session_;
    // Qt hands the icon to a StatusNotifier host when one runs at start, else to an XEmbed tray.
    bool statusNotifier_ = false;
    std::unique_ptr<StatusNotifierHosts> hosts_;
    // No tray host runs and the watch has said so: the task-bar entry stands in for the icon.
    bool trayMissing_ = false;
    bool iconWasVisible_ = false;
    // XEmbed trays come and go without a word to the application: looked at every few seconds.
    QTimer trayPoll_;
    double lift_ = 0;
    // Before the windows, which show its menus.
    std::unique_ptr<MainMenu> mainMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<PopoverPanel> popover_;
    std::unique_ptr<setup::OnboardingWindow> setup_;
    shell::SettingsNav nav_;
    std::unique_ptr<settings::SettingsWindow> settingsWindow_;
    std::unique_ptr<HiddenIconNotice> notice_;
    std::chrono::steady_clock::time_point lastImage_{};
};

} // namespace vvx::app
