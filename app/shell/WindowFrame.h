#pragma once
// A window's remembered place: stored as "x y width height" under a key of the settings, and
// put back only where it still lies on one of the screens (a screen may have gone since, or
// the scale changed). And the rule every window opens by: wholly inside one screen's free area.

#include "platform/settings/SettingsStore.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vvx::shell {

struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

std::optional<WindowFrame> storedFrame(const platform::SettingsStore& settings,
                                       std::string_view key);
void storeFrame(platform::SettingsStore& settings, std::string_view key, const WindowFrame& frame);

// Where a window of the given size opens: at the stored place when its title strip (the top 40
// pixels) lies on a screen, otherwise centred on the first screen. None without any screen.
std::optional<WindowFrame> placeWindow(const std::optional<WindowFrame>& stored, int width,
                                       int height, const std::vector<WindowFrame>& screens);

// What the window manager's frame adds around a window's content, in pixels.
struct FrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A window (its outer frame's corner, as placed, and its content's size) moved, and made smaller
// where it must be, so that the outer frame lies wholly inside one screen: the screen it covers
// most, or the first one when it covers none. None without any screen.
std::optional<WindowFrame> fitOnScreen(const WindowFrame& frame, const FrameMargins& margins,
                                       const std::vector<WindowFrame>& screens);

} // namespace vvx::shell
