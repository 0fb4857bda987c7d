#pragma once
// The popover's body: a rounded rectangle with a small arrow (the nub) on its top edge pointing
// at the tray icon. One path built from a few numbers, and the two shapes the popover uses: the
// open body and the small capsule under the arrow it springs out of. Every outline has the same
// elements, so a morph between two is the interpolation of their numbers.

#include "app/motion/VectorPath.h"

namespace vvx::ui {

struct OutlineGeometry {
    Rect rect; // the body without the arrow
    double cornerRadius = 0;
    double nubCentre = 0;
    double nubWidth = 0;
    double nubHeight = 0;
    bool operator==(const OutlineGeometry&) const = default;
};

// Body metrics: the arrow's box above the body and the clamp that keeps it off the corners.
inline constexpr double kOutlineTop = 10.75;
inline constexpr double kNubMargin = 28.7;

VectorPath popoverOutlinePath(const OutlineGeometry& g);
// The open body of a W × H box with the arrow wanted at nubX (from the box's left edge).
OutlineGeometry openOutline(double width, double height, double nubX);
// The 40 × 22 capsule under the open body's arrow.
OutlineGeometry collapsedOutline(double width, double height, double nubX);
// The drop shadow's shape: the outline pulled in by `inset`, without its arrow.
OutlineGeometry shadowOutline(const OutlineGeometry& g, double inset);
// t of the way from a to b (t may leave [0, 1] while a spring overshoots).
OutlineGeometry interpolate(const OutlineGeometry& a, const OutlineGeometry& b, double t);

} // namespace vvx::ui
