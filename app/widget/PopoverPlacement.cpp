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
    return {body, windowFor(body), anchor.midX() - x};
}

Rect windowFor(const Rect& body) {
    return {body.x - kSideMargin, body.y, body.width + 2 * kSideMargin,
            body.height + kBottomMargin};
}

Rect bodyInWindow(double width, double height) {
    return {kSideMargin, 0, width, height};
}

} // namespace vvx::ui
