#pragma once
// The two verdict colours of every Voice Check drawing and the tint of a lean between them.

#include "app/voicecheck/FigureMath.h"

#include <array>

namespace vvx::voicecheck {

using Rgb = std::array<double, 3>; // sRGB components

inline constexpr Rgb humanGreen{0.19, 0.82, 0.35};
inline constexpr Rgb aiRed{1.0, 0.27, 0.23};

struct LeanTint {
    Rgb rgb;       // white near the centre, the verdict colour from |lean| 0.6 on
    double weight; // how far it has gone towards the verdict colour, 0 … 1
};

inline LeanTint leanTint(double lean) {
    const double w = leanWeight(lean < 0 ? -lean : lean);
    const Rgb& to = lean >= 0 ? humanGreen : aiRed;
    return {{1 - (1 - to[0]) * w, 1 - (1 - to[1]) * w, 1 - (1 - to[2]) * w}, w};
}

} // namespace vvx::voicecheck
