#pragma once
// The easing shared by Voice Check's figures, gauge and meter.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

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

// Where time t falls in a cycle of segments laid end to end and repeating: the segment, and how
// far it has blended into the next one during its last `blendSeconds`. Nothing should rounding
// put t past the last segment.
struct CyclePlace {
    int segment;
    double blend;
};
template <std::size_t N>
std::optional<CyclePlace> cyclePlace(const std::array<double, N>& durations, double t,
                                     double blendSeconds) {
    double period = 0;
    for (const double d : durations)
        period += d;
    double u = std::fmod(t, period);
    if (u < 0) u += period;
    double start = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (u < start + durations[k]) {
            const double into = u - start - (durations[k] - blendSeconds);
            return CyclePlace{static_cast<int>(k), smoothstep(clamp01(into / blendSeconds))};
        }
        start += durations[k];
    }
    return std::nullopt;
}

} // namespace vvx::voicecheck
