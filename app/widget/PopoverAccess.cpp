#include "app/widget/PopoverAccess.h"

#include "app/widget/WidgetTexts.h"

namespace vvx::ui {

std::vector<AccessibleControl> accessibleControls(const PopoverAccessState& state) {
    using Role = AccessibleControl::Role;
    const std::string levelName(control::displayName(state.level));
    if (state.showingLevels)
        return {{PopoverControl::levelSlider, Role::slider, "Protection level", levelName, {}}};
    std::vector<AccessibleControl> controls{
        {PopoverControl::voiceCheck, Role::button, "Voice Check", {}, state.voiceCheckHelp},
        {PopoverControl::settings, Role::button, "Settings", {}, "Settings"},
        {PopoverControl::levelIcon, Role::button, "Protection level", levelName,
         levelIconHelp(state.level)},
        {PopoverControl::lock, Role::toggle, kLockLabel,
         std::string(lockValue(state.wantsProtection)),
         std::string(lockHint(state.wantsProtection))},
    };
    if (state.activeInput)
        controls.push_back({PopoverControl::source,
                            Role::button,
                            sourceDisplayName(*state.activeInput),
                            {},
                            "The source to protect"});
    return controls;
}

} // namespace vvx::ui
