/*
 * Builds the list of controls reported to assistive tools for a PopoverAccessState, and steps
 * keyboard focus through such a list. nextFocus works on whatever list accessibleControls
 * returned, so that list's order is also the Tab order.
 */
#include "app/widget/PopoverAccess.h"

#include "app/widget/WidgetTexts.h"

#include <algorithm>

namespace vvx::ui {

std::vector<AccessibleControl> accessibleControls(const PopoverAccessState& state) {
    using Role = AccessibleControl::Role;
    // Computed once because both the slider and the level icon report the level's name as their
    // value.
    const std::string levelName(control::displayName(state.level));
    if (state.showingLevels)
        return {{PopoverControl::levelSlider, Role::slider, "Protection level", levelName, {}}};
    // Reading order: Voice Check, Settings, level icon, lock, then the source when there is one.
    std::vector<AccessibleControl> controls{
        {PopoverControl::voiceCheck, Role::button, "Voice Check", {}, state.voiceCheckHelp},
        {PopoverControl::settings, Role::button, "Settings", {}, "Settings"},
        {PopoverControl::levelIcon, Role::button, "Protection level", levelName,
         levelIconHelp(state.level)},
        {PopoverControl::lock, Role::toggle, kLockLabel,
         std::string(lockValue(state.wantsProtection)),
         std::string(lockHint(state.wantsProtection))},
    };
    // The source control appears only with a known input, and it is named after that input.
    if (state.activeInput)
        controls.push_back({PopoverControl::source,
                            Role::button,
                            sourceDisplayName(*state.activeInput),
                            {},
                            "The source to protect"});
    return controls;
}

std::optional<PopoverControl> nextFocus(const std::vector<AccessibleControl>& controls,
                                        std::optional<PopoverControl> current, bool backwards) {
    if (controls.empty()) return std::nullopt;
    const auto count = static_cast<std::ptrdiff_t>(controls.size());
    const auto at = std::find_if(controls.begin(), controls.end(),
                                 [&](const AccessibleControl& c) { return c.control == current; });
    // Covers both an empty current (nullopt never equals a control) and a control that is no
    // longer listed.
    if (at == controls.end()) return (backwards ? controls.back() : controls.front()).control;
    // Adding count − 1 instead of subtracting 1 keeps the value non-negative before the %; e.g.
    // with 5 controls, going backwards from index 0 gives (0 + 4) % 5 = 4, the last control.
    const std::ptrdiff_t index = (at - controls.begin() + (backwards ? count - 1 : 1)) % count;
    return controls[static_cast<std::size_t>(index)].control;
}

} // namespace vvx::ui
