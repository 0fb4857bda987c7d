#pragma once
// A window's remembered place: stored as "x y width height" under a key of the settings, and
// put back only where it still lies on one of the screens (a screen may have gone since, or
// the scale changed).

#include "app/motion/WindowGeometry.h"
#include "platform/settings/SettingsStore.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vvx::shell {

using ui::FrameMargins;
using ui::WindowFrame;

std::optional<WindowFrame> storedFrame(const platform::SettingsStore& settings,
                                       std::string_view key);
void storeFrame(platform::SettingsStore& settings, std::string_view key, const WindowFrame& frame);

// Where a window of the given size opens: at the stored place when its title strip (the top 40
// pixels) lies on a screen, otherwise centred on the first screen. None without any screen.
std::optional<WindowFrame> placeWindow(const std::optional<WindowFrame>& stored, int width,
                                       int height, const std::vector<WindowFrame>& screens);

using ui::fitOnScreen;

} // namespace vvx::shell
