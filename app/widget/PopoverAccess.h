#pragma once
// What assistive tools are told of the popover's painted controls: which controls are there in
// the current state, in reading order, with each one's role, name, value and hint (a control's
// help text where it has no hint of its own).

#include "app/control/ProtectionLevel.h"

#include <optional>
#include <string>
#include <vector>

namespace vvx::ui {

enum class PopoverControl { voiceCheck, settings, levelIcon, lock, levelSlider, source };

struct AccessibleControl {
    enum class Role { button, toggle, slider };
    PopoverControl control;
    Role role;
    std::string name, value, hint;
};

struct PopoverAccessState {
    bool showingLevels = false;
    bool wantsProtection = false;
    control::ProtectionLevel level = control::ProtectionLevel::balanced;
    std::optional<std::string> activeInput; // the microphone's name
    // The Voice Check button's tooltip, which changes with its window.
    std::string voiceCheckHelp;
};

// With the level picker open only its slider takes input, so it is the only control told of.
std::vector<AccessibleControl> accessibleControls(const PopoverAccessState& state);

// The control the keyboard focus goes to from `current` on Tab (backwards: Shift+Tab), in the
// controls' reading order and round at either end. From no control, or one no longer there, it
// goes to the first (backwards: the last). None when there are no controls.
std::optional<PopoverControl> nextFocus(const std::vector<AccessibleControl>& controls,
                                        std::optional<PopoverControl> current, bool backwards);

} // namespace vvx::ui
