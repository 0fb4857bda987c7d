#pragma once
// The General pane's logic: open at login, the task-bar entry, the protection level, Voice
// Check and the usage-statistics opt-in. Each switch writes through to the setting's owner at
// once; the pane keeps copies only to draw them, read again each time it is shown.

#include "app/shell/LoginItem.h"
#include "app/shell/SettingsModel.h"
#include "platform/settings/SettingsStore.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace vvx::shell {

class GeneralPane {
  public:
    struct Environment {
        SettingsModel& model;
        platform::SettingsStore& settings;
        LoginItem& loginItem;
        // Stores "showInDock" and applies the application's task-bar rule at once.
        std::function<void(bool)> setShowInDock;
        // Starts or stops Voice Check to match "voiceCheck".
        std::function<void()> refreshVoiceCheck;
        std::function<std::optional<bool>()> statsSetting;
        std::function<void(bool)> setStatsEnabled;
    };

    explicit GeneralPane(Environment environment);

    void refresh();

    bool launchAtLogin() const { return launchAtLogin_; }
    bool showInDock() const { return showInDock_; }
    bool voiceCheck() const { return voiceCheck_; }
    bool shareStats() const { return shareStats_; }
    control::ProtectionLevel level() const { return env_.model.level(); }

    void setOpenAtLogin(bool on);
    void setShowInDock(bool on);
    void setLevel(control::ProtectionLevel level);
    void setVoiceCheck(bool on);
    void setShareStats(bool on);

    // The level picker's options in their order.
    static std::array<std::pair<control::ProtectionLevel, const char*>, 3> levelOptions();

  private:
    Environment env_;
    bool launchAtLogin_ = false;
    bool showInDock_ = false;
    bool voiceCheck_ = false;
    bool shareStats_ = false;
};

} // namespace vvx::shell
