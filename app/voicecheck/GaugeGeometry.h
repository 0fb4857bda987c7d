#pragma once
// One frame of the Dock gauge as numbers: the six values that make it, and what they draw in the
// gauge's unit square (origin at the lower left, y up): the icons' cross-over and the sound bars.

#include "app/motion/VectorPath.h"

#include <array>
#include <optional>

namespace vvx::voicecheck {

enum class GaugeIcon { wave, human, ai };

struct GaugeFrame {
    double lean = 0;  // -1 machine … +1 human
    double voice = 0; // 0 … 1
    GaugeIcon from = GaugeIcon::wave, to = GaugeIcon::wave;
    double progress = 1; // through the change from `from` to `to`
    double now = 0;      // the figures' animation time
};

namespace gauge {

inline constexpr ui::Point arcCentre{0.5, 0.385};
inline constexpr double arcRadius = 0.26, arcWidth = 0.068;
inline constexpr ui::Point iconCentre{0.5, 0.405};
inline constexpr ui::Rect plate{0.09765625, 0.09765625, 0.8046875, 0.8046875};
inline constexpr double plateRadius = 0.2;

// The arc's sweep from the top of the ring (radians, y up: negative turns right); nothing for
// a lean too small to show.
std::optional<double> leanSweep(double lean);

// A figure's placement during a cross-over: scale about the icon centre, a drop, and alpha.
struct IconPlacement {
    double scale = 1, drop = 0, alpha = 1;
};
// The icon being left (while `progress` < 0.45) and the one being entered (from 0.4 on).
std::optional<IconPlacement> leaving(double progress);
std::optional<IconPlacement> entering(double progress);
// The weights behind them: f of the leaving icon, b of the entering one.
double leavingWeight(double progress);
double enteringWeight(double progress);

struct SoundBar {
    ui::Rect rect; // y up: rect.y is the bottom edge
    double alpha = 0;
};
// The five sound bars at stage t of their entrance or exit; nothing while invisible.
std::optional<std::array<SoundBar, 5>> soundBars(double voice, double t, bool entering);

// The figures' strength on each side of the lean.
double humanStrength(double lean);
double machineStrength(double lean);

// Below this voice level the gauge counts as quiet: nobody is talking.
inline constexpr double heardVoice = 0.1;
// The gauge as the progress bar that task bars draw on an application's entry: the lean's human
// share, 0 when the voice is all machine-made, 1 when all human, ½ undecided; nothing while
// quiet, since a half-full bar would read as a verdict.
std::optional<double> taskBarProgress(const GaugeFrame& frame);

} // namespace gauge

} // namespace vvx::voicecheck
