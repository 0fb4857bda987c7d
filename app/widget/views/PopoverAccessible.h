#pragma once
// The popover as assistive tools see it: the window, and under it one element for each painted
// control the view lists (Voice Check, settings, level icon, lock, source button, or the level
// slider while the picker is open), with its role, name, value, hint and actions.

#include "app/widget/PopoverAccess.h"

#include <vector>

namespace vvx::app {

class PopoverPanel;

// Makes Qt build the popover's accessible tree; safe to call more than once.
void installPopoverAccessible();
// Tells assistive tools what changed since `told`, the controls as last told (updated here):
// the set of controls, or a control's name, value or checked state. Nothing when nothing did,
// so a model that changes often costs the tools nothing.
void announcePopoverChange(PopoverPanel& panel, std::vector<ui::AccessibleControl>& told);

} // namespace vvx::app
