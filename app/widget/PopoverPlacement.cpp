/*
 * Computes where the popover's body and window go for an anchor on a screen. placePopover centres
 * the body under the anchor, clamps it into the free area and flips it above when it would
 * overflow the bottom. It also returns the window from windowFor and the arrow's offset for
 * openOutline.
 */
#include "app/widget/PopoverPlacement.h"

#include <algorithm>
#include <cmath>

namespace vvx::ui {

Placement placePopover(const Rect& anchor, const Rect& visible, double width, double height) {
    double x = anchor.midX() - width / 2;
    x = std::max(x, visible.x + kScreenInset);
    // The right edge wins on a screen narrower than the body.
    x = std::round(std::min(visible.right() - kScreenInset - width, x));
    double y = std::round(anchor.bottom() + kAnchorGap);
    // A tray along the bottom edge: the body opens upwards, ending above the anchor.
    if (y + height > visible.bottom() && anchor.y - kAnchorGap - height >= visible.y)
        y = std::round(anchor.y - kAnchorGap - height);
    const Rect body{x, y, width, height};
    // The offset can lie outside the body (375 in the example above); openOutline clamps it.
    return {body, windowFor(body), anchor.midX() - x};
}

Rect edgeAnchor(const Rect& screen, const Rect& visible) {
    const double top = visible.y - screen.y, bottom = screen.bottom() - visible.bottom();
    const double left = visible.x - screen.x, right = screen.right() - visible.right();
    const double most = std::max({top, bottom, left, right});
    // When several panels are equally large, the checks' order decides: top, then bottom, then
    // left, then right.
    if (most <= 0 || most == top) return {screen.midX(), visible.y, 0, 0};
    if (most == bottom) return {screen.midX(), visible.bottom(), 0, 0};
    if (most == left) return {visible.x, visible.y, 0, 0};
    return {visible.right(), visible.y, 0, 0};
}

Rect windowFor(const Rect& body) {
    // The window has no margin above, so the body's top is the window's top, as bodyInWindow also
    // assumes.
    return {body.x - kSideMargin, body.y, body.width + 2 * kSideMargin,
            body.height + kBottomMargin};
}

Rect bodyInWindow(double width, double height) {
    return {kSideMargin, 0, width, height};
}

} // namespace vvx::ui
