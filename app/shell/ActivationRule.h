#pragma once
// The one rule for the application's task-bar entry (the Dock icon elsewhere): it is there while
// "showInDock" is set, the Voice Check gauge needs it or no tray shows the icon, and otherwise
// only until the last titled window closes. Main thread only; no toolkit.

#include "platform/settings/SettingsStore.h"

#include <functional>
#include <optional>

namespace vvx::shell {

enum class ActivationPolicy {
    regular,   // a task-bar entry with the application's icon
    accessory, // the tray icon only
};

class ActivationRule {
  public:
    struct Ports {
        // A visible titled window other than leftOut (nullptr leaves none out).
        std::function<bool(const void* leftOut)> titledWindowVisible;
        std::function<bool()> voiceCheckDockActive;
        // No tray host runs, so the entry is the one way to reach the application.
        std::function<bool()> trayMissing;
        std::function<void(ActivationPolicy)> apply;
    };
    ActivationRule(platform::SettingsStore& settings, Ports ports);

    // The policy to set, or nothing while a titled window keeps things as they are.
    static std::optional<ActivationPolicy> decide(bool titledWindowVisible, bool showInDock,
                                                  bool voiceCheckDockActive, bool trayMissing);

    // At start no window is open yet.
    void applyAtStart();
    // A window is closing (leftOut), or something the rule reads has changed (nullptr).
    void update(const void* leftOut = nullptr);
    // The General pane's switch: stored, and on at once; off waits for the titled windows.
    void setShowInDock(bool on);

  private:
    bool showInDock() const;
    platform::SettingsStore& settings_;
    Ports ports_;
};

} // namespace vvx::shell
