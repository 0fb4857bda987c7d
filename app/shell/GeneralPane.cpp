/*
 * Mirrors the General pane's switches. refresh reads each switch from its owner, and every setter
 * writes through the environment before it updates the copy the pane draws.
 */
#include "app/shell/GeneralPane.h"

#include "app/shell/SettingsTexts.h"
#include "platform/Log.h"

namespace vvx::shell {

GeneralPane::GeneralPane(Environment environment) : env_(std::move(environment)) {
    refresh();
}

void GeneralPane::refresh() {
    launchAtLogin_ = env_.loginItem.enabled();
    // Unset values default to off for the task-bar entry and statistics, and to on for Voice
    // Check.
    showInDock_ = env_.settings.boolValue("showInDock").value_or(false);
    shareStats_ = env_.statsSetting().value_or(false);
    voiceCheck_ = env_.settings.boolValue("voiceCheck").value_or(true);
}

void GeneralPane::setOpenAtLogin(bool on) {
    if (auto error = env_.loginItem.setEnabled(on))
        platform::logLine(std::string("Veilvox: launch at login ") + (on ? "on" : "off") +
                          " failed: " + *error);
    // The state is read back instead of being taken from on, so after a failed change the switch
    // shows what the entry really is.
    launchAtLogin_ = env_.loginItem.enabled();
}

void GeneralPane::setShowInDock(bool on) {
    env_.setShowInDock(on);
    showInDock_ = on;
}

void GeneralPane::setLevel(control::ProtectionLevel level) {
    env_.model.setLevel(level);
}

void GeneralPane::setVoiceCheck(bool on) {
    // The value is stored before refreshVoiceCheck runs, because that callback starts or stops
    // Voice Check from the stored setting.
    env_.settings.set("voiceCheck", on);
    env_.refreshVoiceCheck();
    voiceCheck_ = on;
}

void GeneralPane::setShareStats(bool on) {
    env_.setStatsEnabled(on);
    shareStats_ = on;
}

std::array<std::pair<control::ProtectionLevel, const char*>, 3> GeneralPane::levelOptions() {
    return {{{control::ProtectionLevel::balanced, texts::kLevelBalanced},
             {control::ProtectionLevel::strong, texts::kLevelStrong},
             {control::ProtectionLevel::veryStrong, texts::kLevelVeryStrong}}};
}

} // namespace vvx::shell
