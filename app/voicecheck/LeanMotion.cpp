/*
 * Moves the displayed lean with a damped spring and eases the voice share towards each reading,
 * then turns a lean, voice share and velocity into the track's rectangles at the scale k that
 * trackScale gives for the view's size.
 */
#include "app/voicecheck/LeanMotion.h"

#include <algorithm>
#include <cmath>

namespace vvx::voicecheck {

void LeanMotion::step(const Reading& reading, double now) {
    // Human minus machine: for example, human 0.7 and ai 0.2 give a target of 0.5.
    const double leanTarget =
        std::clamp(static_cast<double>(reading.human) - static_cast<double>(reading.ai), -1.0, 1.0);
    const double voiceTarget = std::clamp(1.0 - static_cast<double>(reading.other), 0.0, 1.0);
    // The first call only records the time; a clock that stands still or runs back moves nothing.
    if (last_ && now > *last_) {
        const double dt = std::min(now - *last_, 0.1);
        // Semi-implicit Euler in steps of at most 1/240 s: 42.25 = 6.5², 13 = 2 × 6.5.
        double remaining = dt;
        do {
            const double h = std::min(remaining, 1.0 / 240);
            state_.velocity += h * ((leanTarget - state_.lean) * 42.25 - 13 * state_.velocity);
            state_.lean += h * state_.velocity;
            remaining -= h;
        } while (remaining > 0);
        // Eased with a 0.35 s time constant over the whole gap at once, so a 0.1 s gap closes
        // about 25% of the distance.
        state_.voice += (voiceTarget - state_.voice) * (1 - std::exp(-dt / 0.35));
    }
    last_ = now;
}

double trackScale(double width, double height) {
    return std::clamp(std::min(height / 250, width / 540), 1.0, 1.3);
}

TrackLayout trackLayout(const ui::Rect& r, double lean, double voice, double velocity, double k) {
    TrackLayout t;
    t.tint = leanTint(lean);
    const double cx = r.midX(), cy = r.midY();
    t.rail = {r.x, cy - 3 * k, r.width, 6 * k};
    t.railRadius = 3 * k;
    t.tick = {cx - 1, cy - 6 * k, 2, 12 * k};
    // At lean 1 the knob's centre sits 10·k from the rail's right end.
    const double kx = cx + (r.width - 20 * k) * lean * 0.5;
    const double left = std::min(cx, kx) - 3 * k, right = std::max(cx, kx) + 3 * k;
    t.fill = {left, cy - 3 * k, right - left, 6 * k};
    t.opaqueEndLeft = lean < 0;
    const double s = t.tint.weight;
    t.glowIntensity = (0.6 * voice + 0.4) * 0.6 * s;
    if (t.glowIntensity >= 0.005) t.glow = ui::Rect{kx - 26 * k, cy - 26 * k, 52 * k, 52 * k};
    // The stretch grows to its cap of 1.16 at |velocity| 3.2; the width is multiplied by q and the
    // height divided by √q.
    const double q = 1 + std::min(std::abs(velocity) * 0.05, 0.16);
    const double kw = 20 * k * q, kh = 20 * k / std::sqrt(q);
    t.knob = {kx - kw / 2, cy - kh / 2, kw, kh};
    t.dot = {kx - 4 * k, cy - 4 * k, 8 * k, 8 * k};
    t.dotAlpha = 0.75 * s + 0.25;
    return t;
}

} // namespace vvx::voicecheck
