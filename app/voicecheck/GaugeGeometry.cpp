/*
 * Pure functions from gauge values to unit-square geometry: the lean arc's sweep, the leaving and
 * entering icons' weights and placements during a cross-over, the five sound bars, and each side's
 * figure strength.
 */
#include "app/voicecheck/GaugeGeometry.h"

#include "app/voicecheck/FigureMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::voicecheck::gauge {

std::optional<double> leanSweep(double lean) {
    if (std::abs(lean) <= 0.004) return std::nullopt;
    // A full lean of ±1 sweeps a quarter turn, with a human lean turning right.
    return -lean * std::numbers::pi / 2;
}

double leavingWeight(double progress) {
    if (progress >= 1) return 0;
    // The leaving icon is gone at 0.45 and the entering one starts at 0.4, so they overlap
    // briefly.
    return 1 - std::clamp(progress / 0.45, 0.0, 1.0);
}

double enteringWeight(double progress) {
    return progress >= 1 ? 1 : std::clamp((progress - 0.4) / 0.6, 0.0, 1.0);
}

std::optional<IconPlacement> leaving(double progress) {
    const double f = leavingWeight(progress);
    if (f <= 0.001) return std::nullopt;
    const double g = 1 - f;
    // As f falls, the scale eases from 1 to 0.55, the drop grows to 0.03, and alpha follows f^1.5.
    return IconPlacement{0.55 + 0.45 * (1 - g * g * g), 0.03 * g, std::pow(f, 1.5)};
}

std::optional<IconPlacement> entering(double progress) {
    const double b = enteringWeight(progress);
    if (b <= 0.001) return std::nullopt;
    const double u = b - 1;
    // The scale is an overshooting ease from 0.35 to 1. For example, b = 0.8 gives u = -0.2 and 1
    // - 0.0192 + 0.056 = 1.0368, so the scale is about 1.024. Alpha is full once 1.6·b reaches 1.
    const double shown = 1 - std::min(1.6 * b, 1.0);
    return IconPlacement{0.35 + 0.65 * (1 + 2.4 * u * u * u + 1.4 * u * u), 0,
                         1 - shown * shown * shown};
}

std::optional<std::array<SoundBar, 5>> soundBars(double voice, double t, bool enteringBars) {
    static constexpr std::array<double, 5> factors{0.38, 0.72, 1.0, 0.62, 0.32};
    std::array<SoundBar, 5> bars{};
    const double peak = (voice * 0.4 + 0.6) * 0.16;
    // Over the first 0.4 s, spread moves the bars from the centre out to their columns, while
    // alpha reaches 0.9 by t = 0.25.
    const double spread = std::pow(1 - std::clamp(t / 0.4, 0.0, 1.0), 3);
    const double alpha = 0.9 * std::min(4 * t, 1.0);
    if (t < 0 || alpha <= 0.01) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) {
        // d is the distance from the middle bar: 0, 0.5 or 1. Entering bars grow from the middle
        // outwards and exiting ones shrink from the outside in, each starting 0.25·d s later.
        double d = std::abs(static_cast<double>(i) - 2) * 0.5;
        if (!enteringBars) d = 1 - d;
        const double u = std::clamp((t - 0.3 - 0.25 * d) / 0.45, 0.0, 1.0);
        const double k = enteringBars ? 1 + 2.4 * std::pow(u - 1, 3) + 1.4 * (u - 1) * (u - 1)
                                      : 1 - std::pow(1 - u, 3);
        // Heights never drop below 0.024, the bar width; k carries each bar between that floor and
        // its voice-scaled peak.
        const double h = (std::max(peak * factors[i], 0.024) - 0.024) * k + 0.024;
        const double x = 0.5 - 0.012 + (0.042 * static_cast<double>(i) - 0.084) * (1 - spread);
        bars[i] = {{x, iconCentre.y - h / 2, 0.024, h}, alpha};
    }
    return bars;
}

double humanStrength(double lean) {
    return lean >= 0 ? leanWeight(lean) : 0;
}

double machineStrength(double lean) {
    return lean < 0 ? leanWeight(-lean) : 0;
}

std::optional<double> taskBarProgress(const GaugeFrame& frame) {
    if (frame.voice < heardVoice) return std::nullopt;
    return (std::clamp(frame.lean, -1.0, 1.0) + 1) / 2;
}

} // namespace vvx::voicecheck::gauge
