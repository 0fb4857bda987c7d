#pragma once
// The Voice Check window's geometry without a toolkit: its remembered frame, the default place,
// the frames of its show and hide animations, and resizing from its edges and corners. Screen
// coordinates with the origin at the top left and y down (the desktop's own).

#include "app/motion/Keyframes.h"
#include "app/motion/VectorPath.h"
#include "platform/settings/SettingsStore.h"

#include <optional>
#include <vector>

namespace vvx::voicecheck {

enum class WindowDrag { changed, ended };
enum class WindowMotion { appear, dock, close };

inline constexpr double minWindowWidth = 452, minWindowHeight = 234;
inline constexpr double maxWindowWidth = 1052, maxWindowHeight = 472;
inline constexpr double defaultWindowWidth = 552, defaultWindowHeight = 262;
inline constexpr double cardMargin = 6, cardRadius = 18;
inline constexpr const char* windowFrameKey = "voiceCheckWindowFrame2";

// The stored frame when it is exactly four numbers, its size clamped to the limits.
std::optional<ui::Rect> savedWindowFrame(const platform::SettingsStore& settings);
void saveWindowFrame(platform::SettingsStore& settings, const ui::Rect& frame);

// Centred on the first screen's visible area, 22 below its top; a 1440 × 900 screen without any.
ui::Rect defaultWindowFrame(const std::vector<ui::Rect>& visibleScreens);
// `home`, or the default frame when it overlaps none of the screens.
ui::Rect frameOnScreen(const ui::Rect& home, const std::vector<ui::Rect>& visibleScreens);

struct WindowAnimation {
    ui::Rect from, to;
    double fromAlpha = 0, toAlpha = 1;
    double duration = 0;
    ui::UnitCurve curve;
};
// Rising into place and fading in (from 56 lower for the dock, 10 otherwise).
WindowAnimation showAnimation(const ui::Rect& home, WindowMotion motion);
// Fading out; the dock motion also slides 72 down.
WindowAnimation hideAnimation(const ui::Rect& frame, WindowMotion motion);

// The sides a point of the window (its own coordinates, y down) grabs: an option set of
// left 1, right 2, top 4, bottom 8; 0 for the pane's surface.
namespace sides {
inline constexpr int left = 1, right = 2, top = 4, bottom = 8;
}
int resizeSides(ui::Point at, double width, double height);
// The frame after dragging `sides` by `delta` from `start`, the opposite edges staying.
ui::Rect resizedFrame(const ui::Rect& start, int grabbed, ui::Point delta);

} // namespace vvx::voicecheck
