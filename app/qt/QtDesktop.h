/*
 * Declares the Qt implementation of the shell's Desktop interface, which holds the tray icon, menu
 * bar, popover, set-up, settings and hidden-icon windows in its own unique_ptr fields. It makes no
 * decisions itself: user actions and window construction go out through the Hooks, which main
 * wires to the shell's delegate and to window factories. Windows are built lazily by those
 * factories, so popover() and settingsWindow() return null until the matching create or show call
 * has run. The executor, clock and settings store are held by reference, so their owners must
 * outlive this object.
 */
#pragma once
// The desktop side of the shell on Qt: the tray icon with the lock glyph, the popover, the
// status menu, the set-up window, the menu bar and the application's presence in the task bar.

#include "app/qt/HiddenIconNotice.h"
#include "app/qt/PopoverWindow.h"
#include "app/qt/SetupWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/shell/HiddenIconWatch.h"
#include "app/shell/ShellPorts.h"
#include "platform/settings/SettingsStore.h"

#include <QMenuBar>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>

namespace vvx::app {

class QtDesktop final : public shell::Desktop {
  public:
    // Callbacks out of the desktop; the make* entries are factories whose results match the types
    // of the owned window fields, and makeSettings receives the desktop's own nav_.
    struct Hooks {
        std::function<void(bool rightButton, bool control)> clicked;
        std::function<void()> quit;
        std::function<std::unique_ptr<SetupWindow>()> makeSetup;
        std::function<std::unique_ptr<PopoverWindow>()> makePopover;
        std::function<void()> iconHidden;
        std::function<void(bool makeKey)> togglePopover;
        std::function<std::unique_ptr<settings::SettingsWindow>(shell::SettingsNav&)> makeSettings;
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
    // The highlight, the stick window and the activation policy have nothing to do on this
    // desktop: these overrides are empty.
    void setStatusHighlighted(bool) override {}
    void popUpStatusMenu(std::vector<shell::MenuItem> items) override;
    void showOnboarding() override;
    bool onboardingVisible() const override;
    void showSettings(std::optional<std::string> pane) override;
    void showHiddenIconNotice() override;
    void showStickWindow() override {}
    void moveIconToRightEnd(std::function<void(bool)> completion) override;
    void scheduleIconCheck(double seconds) override;
    void setRegularPolicy() override {}
    void activate() override;
    bool titledWindowVisible() const override;
    // Goes through the quit hook, so the same checks apply as for the menu's Quit.
    void terminate() override { hooks_.quit(); }

    PopoverWindow* popover() { return popover_.get(); }
    settings::SettingsWindow* settingsWindow() { return settingsWindow_.get(); }

  private:
    Hooks hooks_;
    platform::Executor& main_;
    const platform::Clock& clock_;
    platform::SettingsStore& settings_;
    std::unique_ptr<shell::HiddenIconWatch> watch_;
    std::unique_ptr<QMenuBar> menuBar_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<PopoverWindow> popover_;
    std::unique_ptr<SetupWindow> setup_;
    // Declared before settingsWindow_, so it is destroyed after it: the window made from a
    // reference to it never outlives it.
    shell::SettingsNav nav_;
    std::unique_ptr<settings::SettingsWindow> settingsWindow_;
    std::unique_ptr<HiddenIconNotice> notice_;
    std::chrono::steady_clock::time_point lastImage_{};
};

} // namespace vvx::app
