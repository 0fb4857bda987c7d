#pragma once
// The popover's small symbols as vector paths of our own: the stream row's microphone and
// camera ends, the settings gear, the source button's up-down chevron, and the level gauge.

#include "app/motion/VectorPath.h"

namespace vvx::ui {

// In a 24-unit box, stroked.
const VectorPath& micGlyphPath();
const VectorPath& cameraGlyphPath();
// In a 24-unit box: the gear filled by the even-odd rule (its hole stays empty).
const VectorPath& gearGlyphPath();
// In a 24-unit box, stroked: one chevron up over one down.
const VectorPath& chevronGlyphPath();

// The level gauge: a 270° dial open at the bottom, its filled part and needle at `fraction`.
struct GaugeShape {
    double lineWidth = 0;
    double angleDegrees = 0; // of the needle: 135 down-left, 270 up, 405 down-right
    VectorPath remaining;    // empty once the needle reaches the end
    VectorPath filled;
    VectorPath hub;
    double hubLineWidth = 0;
    VectorPath needle;
};
GaugeShape gaugeShape(double width, double height, double fraction);

} // namespace vvx::ui
