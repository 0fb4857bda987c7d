#pragma once
// The live view's two data shapes, as pure geometry of the feed's histories and the time: the
// scrolling level meter and the one-minute history chart. Points, y down, in the area's own
// coordinates; times on the feed's clock.

#include "app/motion/VectorPath.h"
#include "app/voicecheck/VoiceCheckFeed.h"

#include <optional>
#include <span>
#include <vector>

namespace vvx::voicecheck {

struct LevelBar {
    ui::Rect rect;
    double alpha = 0;
};

// One bar per 0.1 s bucket of levels, newest (rightmost) first.
std::vector<LevelBar> levelBars(std::span<const VoiceCheckFeed::Level> levels, double width,
                                double height, double now);

namespace ChartGeometry {

struct Scene {
    double x0 = 0, x1 = 0; // the oldest and the newest sample
    ui::VectorPath low;    // the machine share's line
    ui::VectorPath high;   // the human share's line
    ui::VectorPath red;    // below `low`
    ui::VectorPath green;  // above `high`
};

// Nothing with fewer than two samples.
std::optional<Scene> scene(std::span<const VoiceCheckFeed::Sample> samples, double width,
                           double height, double now);
// An open path through the points, rounding each corner with a quadratic curve.
ui::VectorPath smooth(std::span<const ui::Point> points);

} // namespace ChartGeometry

} // namespace vvx::voicecheck
