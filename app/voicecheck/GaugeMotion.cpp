/*
 * Keeps the spring, voice and icon state between ticks and drives the host's frame timer through
 * `setTimer_`. `show` seeds the state, `retarget` sets new targets and starts the timer, each
 * `step` advances everything, and `frame` reports it. `runTimer` and `stopTimer` call the host
 * only when the rate actually changes.
 */
#include "app/voicecheck/GaugeMotion.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vvx::voicecheck {

namespace {

double leanOf(const Reading& r) {
    return std::clamp(static_cast<double>(r.human) - static_cast<double>(r.ai), -1.0, 1.0);
}

double voiceOf(const Reading& r) {
    // The voice level is whatever is not the other share, clamped to 0…1.
    return std::clamp(1.0 - static_cast<double>(r.other), 0.0, 1.0);
}

double frameRate(GaugeIcon icon) {
    return icon == GaugeIcon::wave ? 24 : 15;
}

} // namespace

GaugeMotion::GaugeMotion(std::function<void(std::optional<double>)> setTimer)
    : setTimer_(std::move(setTimer)) {}

void GaugeMotion::show(const Reading& current, double now) {
    if (shown_) return;
    shown_ = true;
    target_ = position_ = leanOf(current);
    velocity_ = 0;
    voice_ = voiceTarget_ = voiceOf(current);
    // No hold band on showing, and no cross-over.
    icon_ = previousIcon_ = position_ > 0.32    ? GaugeIcon::human
                            : position_ < -0.32 ? GaugeIcon::ai
                                                : GaugeIcon::wave;
    iconChanged_.reset();
    lastTick_ = now;
}

void GaugeMotion::hide() {
    if (!shown_) return;
    shown_ = false;
    stopTimer();
}

void GaugeMotion::retarget(const Reading& reading, double now) {
    if (!shown_) return;
    target_ = leanOf(reading);
    voiceTarget_ = voiceOf(reading);
    runTimer(frameRate(icon_), now);
}

void GaugeMotion::step(double now) {
    // dt is capped at 0.1 s, so a late tick cannot throw the spring far past its target.
    const double dt = std::min(now - lastTick_, longestStep);
    lastTick_ = now;
    const double acceleration = (target_ - position_) * stiffness - damping * velocity_;
    velocity_ += dt * acceleration;
    // Voice closes 4·dt of its gap per tick (about 17% at 24 fps) and never more than the whole
    // gap.
    voice_ += std::min(4 * dt, 1.0) * (voiceTarget_ - voice_);
    position_ += dt * velocity_;

    GaugeIcon icon = icon_;
    // Hysteresis: the figures appear past ±0.32, but the bars return only within ±0.16; in
    // between, the current icon stays.
    if (position_ > 0.32)
        icon = GaugeIcon::human;
    else if (position_ < -0.32)
        icon = GaugeIcon::ai;
    else if (std::abs(position_) < 0.16)
        icon = GaugeIcon::wave;
    if (icon != icon_) {
        previousIcon_ = icon_;
        icon_ = icon;
        iconChanged_ = now;
        runTimer(60, now);
    }
    // During a cross-over the 60 fps rate holds and settling waits; after it, the rate drops to
    // the icon's.
    if (!iconChanged_ || now - *iconChanged_ >= crossOver) {
        runTimer(frameRate(icon_), now);
        if (std::abs(target_ - position_) < 0.004 && std::abs(velocity_) < 0.01 &&
            std::abs(voiceTarget_ - voice_) < 0.02) {
            position_ = target_;
            velocity_ = 0;
            voice_ = voiceTarget_;
            // The figures keep animating; only the bars rest.
            if (icon_ == GaugeIcon::wave) stopTimer();
        }
    }
}

GaugeFrame GaugeMotion::frame(double now) const {
    const double progress = iconChanged_ ? std::min((now - *iconChanged_) / crossOver, 1.0) : 1.0;
    return {position_, voice_, previousIcon_, icon_, progress, now};
}

void GaugeMotion::runTimer(double fps, double now) {
    // Rates are compared by period within a millisecond, so repeats do not reach the host.
    // lastTick_ restarts only on a real change.
    if (rate_ && std::abs(1 / *rate_ - 1 / fps) < 0.001) return;
    rate_ = fps;
    lastTick_ = now;
    setTimer_(rate_);
}

void GaugeMotion::stopTimer() {
    if (!rate_) return;
    rate_.reset();
    setTimer_(std::nullopt);
}

} // namespace vvx::voicecheck
