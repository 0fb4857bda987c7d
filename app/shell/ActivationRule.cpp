/*
 * Reads the stored "showInDock" switch and the live state the ports report, turns them into a
 * task-bar policy through the static decide, and hands the result to the apply port. applyAtStart
 * always applies a policy, while update applies nothing as long as a titled window other than the
 * one closing is still visible.
 */
#include "app/shell/ActivationRule.h"

namespace vvx::shell {

namespace {
constexpr const char* kShowInDock = "showInDock";
}

ActivationRule::ActivationRule(platform::SettingsStore& settings, Ports ports)
    : settings_(settings), ports_(std::move(ports)) {}

std::optional<ActivationPolicy> ActivationRule::decide(bool titledWindowVisible, bool showInDock,
                                                       bool voiceCheckDockActive,
                                                       bool trayMissing) {
    // A visible titled window keeps the current entry, so an accessory policy only arrives once
    // the last such window has gone.
    if (titledWindowVisible) return std::nullopt;
    return showInDock || voiceCheckDockActive || trayMissing ? ActivationPolicy::regular
                                                             : ActivationPolicy::accessory;
}

bool ActivationRule::showInDock() const {
    // An unset switch counts as off.
    return settings_.boolValue(kShowInDock).value_or(false);
}

void ActivationRule::applyAtStart() {
    // With no window open, decide never returns nothing here, so the dereference holds.
    ports_.apply(*decide(false, showInDock(), ports_.voiceCheckDockActive(), ports_.trayMissing()));
}

void ActivationRule::update(const void* leftOut) {
    if (const auto policy = decide(ports_.titledWindowVisible(leftOut), showInDock(),
                                   ports_.voiceCheckDockActive(), ports_.trayMissing()))
        ports_.apply(*policy);
}

void ActivationRule::setShowInDock(bool on) {
    settings_.set(kShowInDock, on);
    // Turning on needs no titled-window check; turning off goes through update, so an open titled
    // window keeps the entry until it closes.
    if (on)
        ports_.apply(ActivationPolicy::regular);
    else
        update();
}

} // namespace vvx::shell
