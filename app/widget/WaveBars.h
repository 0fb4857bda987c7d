#pragma once
// How the wave stream's bars look at a moment, as shapes to draw: plain bars in light grey,
// bars stamped while protection was on turning violet and restless as they cross the chip, new
// bars entering as a bowed string near the microphone and old ones fading at the right end.

#include "app/control/WaveStream.h"
#include "app/motion/VectorPath.h"

#include <vector>

namespace vvx::ui {

struct BarShape {
    VectorPath path;
    bool stroked = false; // a stroke of the bar's width with round caps, else a fill
    double lineWidth = 0;
    double red = 0, green = 0, blue = 0, opacity = 1; // sRGB, 0 to 1
};

// `time`: seconds since the stream's epoch; `revealLimit`: bars right of it are not drawn yet
// (infinite once the row is fully revealed).
std::vector<BarShape> waveBars(const control::WaveStream& wave, double time, double revealLimit);

double smoothstep(double u);
double clamp01(double u);

} // namespace vvx::ui
