#pragma once
// The level picker's three-stop slider without a toolkit: where the stops lie on a track of a
// given size, which stop is nearest a position (ties go to the lower level), and a drag that
// snaps to the nearest stop and reports each change of level once.

#include "app/control/ProtectionLevel.h"
#include "app/motion/VectorPath.h"

#include <optional>

namespace vvx::ui {

struct LevelTrackLayout {
    double width, height;
    Rect inner() const;
    double stopX(int level) const;
    int nearest(double x) const;
    // The knob's travel: from the first stop to the last.
    double clampToStops(double x) const;
};

// Size of the picker's slider.
inline constexpr double kSliderWidth = 218.4, kSliderHeight = 31.2;

class LevelDrag {
  public:
    explicit LevelDrag(LevelTrackLayout layout) : layout_(layout) {}
    // A drag moved to x (a press counts as its first move); the level to switch to, when the
    // nearest stop is another level than `current`.
    std::optional<control::ProtectionLevel> moved(double x, control::ProtectionLevel current);
    void ended() { dragX_.reset(); }
    // Where the knob is drawn: under the finger during a drag, else at the level's stop.
    double knobX(control::ProtectionLevel level) const;
    bool dragging() const { return dragX_.has_value(); }

  private:
    LevelTrackLayout layout_;
    std::optional<double> dragX_;
};

// The accessibility adjust actions: one step up or down, nothing past either end.
std::optional<control::ProtectionLevel> adjustedLevel(control::ProtectionLevel level, int step);
// The gauge's share for a level: 1/3, 2/3, 1.
double gaugeValue(control::ProtectionLevel level);

} // namespace vvx::ui
