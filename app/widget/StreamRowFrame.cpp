/*
 * Computes one frame of the stream row from the phase, the lock and the times since the epoch, the
 * last lock change and the popover's showing: trackFrame reads the lock's keyframe curves and the
 * entrance timings, and ripples phases the two microphone rings.
 */
#include "app/widget/StreamRowFrame.h"

#include "app/motion/Keyframes.h"
#include "app/widget/WaveBars.h"

#include <cmath>
#include <numbers>

namespace vvx::ui {

TrackFrame trackFrame(const TrackInputs& in) {
    TrackFrame f;
    switch (in.phase) {
    case TrackInputs::Phase::off:
        f.tintTarget = 0;
        break;
    case TrackInputs::Phase::starting:
        // Starting pulses around 0.3 by 0.15 with a 1.2 s period, so the tint swings between 0.15
        // and 0.45.
        f.tintTarget = 0.3 + 0.15 * std::sin(2 * std::numbers::pi * in.sinceEpoch / 1.2);
        break;
    case TrackInputs::Phase::protecting:
        f.tintTarget = 1;
        break;
    }
    // Before any lock change, 1e9 s reads the curve at its settled end; unlocked with no change
    // keeps the lift at 9.
    if (in.locked)
        f.lift = lockCloseKeyframes().value(in.sinceLockChange.value_or(1e9));
    else
        f.lift = in.sinceLockChange ? lockOpenKeyframes().value(*in.sinceLockChange) : 9;
    // With reduced motion the popover counts as shown 10 s ago, so every entrance is already
    // complete.
    const double shown = in.reduceMotion ? 10 : in.sinceShown;
    const double bump = in.locked ? lockBumpKeyframes().value(in.sinceLockChange.value_or(1e9)) : 1;
    f.scale = bump * lockPopKeyframes().value(shown - 0.12);
    // The reveal runs from 0.1 s to 0.6 s: at 0.35 s, (0.25 × 2) = 0.5 eases to 0.5. The chip
    // fades in between 0.12 s and 0.24 s.
    const double reveal = smoothstep(clamp01((shown - 0.1) * 2));
    f.revealLimitShare = reveal;
    f.chipOpacity = clamp01((shown - 0.12) / 0.12);
    return f;
}

std::array<Ring, 2> ripples(double tau, double level) {
    const auto ring = [level](double p) {
        // Eased out: the ring grows from scale 1 to 1.75 while fading to 0, starting at opacity
        // 0.24 at level 0 and 0.8 at level 1.
        const double e = 1 - (1 - p) * (1 - p);
        return Ring{1 + 0.75 * e, (0.3 + 0.7 * level) * 0.8 * (1 - e)};
    };
    // One ring cycle lasts 1.8 s.
    const double cycles = tau / 1.8;
    // Both phases wrap inside [0, 1): the second ring runs half a period behind, never jumping.
    return {ring(cycles - std::floor(cycles)), ring(cycles + 0.5 - std::floor(cycles + 0.5))};
}

} // namespace vvx::ui
