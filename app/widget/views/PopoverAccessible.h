#pragma once
// The popover as assistive tools see it: the window, and under it one element for each painted
// control the view lists (Voice Check, settings, level icon, lock, source button, or the level
// slider while the picker is open), with its role, name, value, hint and actions.

namespace vvx::app {

class PopoverPanel;

// Makes Qt build the popover's accessible tree; safe to call more than once.
void installPopoverAccessible();
// Tells assistive tools that the controls, or their names and values, may have changed.
void announcePopoverChange(PopoverPanel& panel);

} // namespace vvx::app
