#pragma once
// The easing shared by Voice Check's figures, gauge and meter.

#include <algorithm>

namespace vvx::voicecheck {

inline double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
inline double smoothstep(double x) {
    return x * x * (3 - 2 * x);
}
// How decided a lean is on one side: 0 up to 0.08, 1 from 0.6, smooth between.
inline double leanWeight(double side) {
    return smoothstep(clamp01((side - 0.08) / 0.52));
}

} // namespace vvx::voicecheck
