#pragma once
// The rule every window opens by: wholly inside one screen's free area, moved, and made smaller
// where it must be. Pure geometry, shared by the shell's placing of windows and the views'
// fitting of them.

#include <optional>
#include <vector>

namespace vvx::ui {

struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

// What the window manager's frame adds around a window's content, in pixels.
struct FrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A window (its outer frame's corner, as placed, and its content's size) moved, and made smaller
// where it must be, so that the outer frame lies wholly inside one screen: the screen it covers
// most, or the first one when it covers none. None without any screen.
std::optional<WindowFrame> fitOnScreen(const WindowFrame& frame, const FrameMargins& margins,
                                       const std::vector<WindowFrame>& screens);

} // namespace vvx::ui
