#pragma once
// Where the popover goes for an anchor (the tray icon's rectangle) on a screen: the body under
// the anchor, centred on it but kept 8 px inside the screen's free area, the arrow pointing back
// at the anchor's centre, and the window around the body with room for the shadow. Screen
// coordinates grow downwards, as on X11.

#include "app/motion/VectorPath.h"

namespace vvx::ui {

// Room around the body inside the window: the sides and below hold the shadow.
inline constexpr double kSideMargin = 36, kBottomMargin = 64;
inline constexpr double kAnchorGap = 2, kScreenInset = 8;
inline constexpr double kContentWidth = 377, kContentMaxHeight = 2000;

struct Placement {
    Rect body;   // the popover's box in screen coordinates
    Rect window; // the window around it
    double nubX; // the anchor's centre from the body's left edge
};

Placement placePopover(const Rect& anchor, const Rect& visible, double width, double height);
// Where to open without a tray icon to point at: at the edge of the screen whose panel takes the
// most room from the free area (where the task bar, and our entry in it, most likely sit), the
// top edge when no panel takes any. An empty rectangle on the free area's edge, centred along it
// for a top or bottom panel, at its top corner for a side one.
Rect edgeAnchor(const Rect& screen, const Rect& visible);
// The window for a body at `body` and the body's place inside that window.
Rect windowFor(const Rect& body);
Rect bodyInWindow(double width, double height);

} // namespace vvx::ui
