/*
 * Fits a window onto one screen. fitOnScreen adds the margins to get the outer frame and picks the
 * screen that frame overlaps most. It then shrinks the content so the outer frame fits that
 * screen, and clamps the corner so the whole frame lies inside it.
 */
#include "app/motion/WindowGeometry.h"

#include <algorithm>

namespace vvx::ui {
namespace {

long long overlap(const WindowFrame& a, const WindowFrame& b) {
    // long long keeps the width times height product from overflowing int.
    const long long w =
        std::min(a.x + a.width, b.x + b.width) - static_cast<long long>(std::max(a.x, b.x));
    const long long h =
        std::min(a.y + a.height, b.y + b.height) - static_cast<long long>(std::max(a.y, b.y));
    // Frames that are disjoint or only touch give 0.
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

std::optional<WindowFrame> fitOnScreen(const WindowFrame& frame, const FrameMargins& margins,
                                       const std::vector<WindowFrame>& screens) {
    if (screens.empty()) return std::nullopt;
    const int extraWidth = margins.left + margins.right;
    const int extraHeight = margins.top + margins.bottom;
    const WindowFrame outer{frame.x, frame.y, frame.width + extraWidth, frame.height + extraHeight};
    const WindowFrame* screen = &screens.front();
    // Starting at 0 with a strict comparison, a frame overlapping nothing keeps the first screen,
    // and ties keep the earlier one.
    long long most = 0;
    for (const auto& candidate : screens)
        if (const long long area = overlap(outer, candidate); area > most) {
            most = area;
            screen = &candidate;
        }
    // The content keeps at least 1 pixel even when the margins alone exceed the screen.
    const int width = std::max(1, std::min(outer.width, screen->width) - extraWidth);
    const int height = std::max(1, std::min(outer.height, screen->height) - extraHeight);
    const auto clamp = [](int at, int size, int start, int length) {
        // For example, x 1900, size 400 on a screen from 0 to 1920 gives min(1900, 1520) = 1520.
        // The outer max pins a too-wide window to the screen's left edge.
        return std::max(start, std::min(at, start + length - size));
    };
    return WindowFrame{clamp(outer.x, width + extraWidth, screen->x, screen->width),
                       clamp(outer.y, height + extraHeight, screen->y, screen->height), width,
                       height};
}

} // namespace vvx::ui
