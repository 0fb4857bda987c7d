/*
 * Value and speed are computed in closed form from the stored start, target, start time and
 * motion, so they depend only on the time asked; animate samples both before retargeting.
 */
#include "app/motion/AnimatedValue.h"

#include <cmath>

namespace vvx::ui {

double Motion::length() const {
    return spring ? spring->settlingTime() : duration;
}

void approach(double& value, double target, double dt, double tau) {
    // Covers 1 − e^(−dt/tau) of the gap: with dt equal to tau, about 63%.
    value += (target - value) * (1 - std::exp(-dt / tau));
}

void AnimatedValue::animate(double target, double now, const Motion& motion) {
    const double current = value(now);
    // Read before start_ and motion_ are replaced, since it uses the old motion.
    velocity0_ = motion.spring ? velocity(now) : 0;
    from_ = current;
    to_ = target;
    start_ = now + motion.delay;
    motion_ = motion;
    moving_ = true;
}

void AnimatedValue::jump(double value) {
    from_ = to_ = value;
    moving_ = false;
}

double AnimatedValue::value(double now) const {
    if (!moving_) return to_;
    const double t = now - start_;
    if (t <= 0) return from_;
    if (motion_.spring) {
        if (t >= motion_.spring->settlingTime()) return to_;
        // The spring moves the offset from the target, starting at from_ − to_.
        return to_ + motion_.spring->displacement(t, from_ - to_, velocity0_);
    }
    // A duration of zero or less jumps straight to the target.
    if (t >= motion_.duration || motion_.duration <= 0) return to_;
    return from_ + (to_ - from_) * motion_.curve(t / motion_.duration);
}

double AnimatedValue::velocity(double now) const {
    if (!moving_ || !motion_.spring) return 0;
    const double t = now - start_;
    if (t <= 0 || t >= motion_.spring->settlingTime()) return 0;
    return motion_.spring->velocity(t, from_ - to_, velocity0_);
}

bool AnimatedValue::settled(double now) const {
    return !moving_ || now - start_ >= motion_.length();
}

} // namespace vvx::ui
