/*
 * Computes the level slider's geometry and drag state: stops sit on a track inset from the
 * slider's box, a drag keeps its clamped x and maps it to the nearest stop, and the knob follows
 * that x until ended() clears it.
 */
#include "app/widget/LevelSlider.h"

#include <algorithm>
#include <cmath>

namespace vvx::ui {

using control::ProtectionLevel;

// The track is inset by 15% of the height on every side; at 218.4 × 31.2 the inset is 4.68, giving
// {4.68, 4.68, 209.04, 21.84}.
Rect LevelTrackLayout::inner() const {
    const double i = 0.15 * height;
    return {i, i, width - 2 * i, height - 2 * i};
}

// Stops sit a further 0.35 × height inside the track, so 0.5 × height from the box's edges; at
// 218.4 × 31.2 the three stops fall at 15.6, 109.2 and 202.8.
double LevelTrackLayout::stopX(int level) const {
    const Rect r = inner();
    const double first = r.x + 0.35 * height, last = r.right() - 0.35 * height;
    return first + (last - first) * level / 2;
}

// The strict < keeps the lower level when two stops are equally far.
int LevelTrackLayout::nearest(double x) const {
    int best = 0;
    for (int n = 1; n <= 2; ++n)
        if (std::abs(stopX(n) - x) < std::abs(stopX(best) - x)) best = n;
    return best;
}

// The bounds equal stopX(0) and stopX(2), because 0.15 + 0.35 of the height is the same 0.5 used
// here.
double LevelTrackLayout::clampToStops(double x) const {
    return std::clamp(x, 0.5 * height, width - 0.5 * height);
}

std::optional<ProtectionLevel> LevelDrag::moved(double x, ProtectionLevel current) {
    dragX_ = layout_.clampToStops(x);
    const auto n = control::protectionLevel(layout_.nearest(*dragX_));
    if (n && *n != current) return n;
    return std::nullopt;
}

double LevelDrag::knobX(ProtectionLevel level) const {
    return dragX_.value_or(layout_.stopX(static_cast<int>(control::rawValue(level))));
}

std::optional<ProtectionLevel> adjustedLevel(ProtectionLevel level, int step) {
    return control::protectionLevel(control::rawValue(level) + step);
}

// Raw values 0, 1 and 2 map to 1/3, 2/3 and 1.
double gaugeValue(ProtectionLevel level) {
    return static_cast<double>(control::rawValue(level) + 1) / 3;
}

} // namespace vvx::ui
