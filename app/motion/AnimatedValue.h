#pragma once
// A number that moves towards a target over time and can be sent to a new target at any moment:
// the motion then starts from where it is now (and, for a spring, at its current speed), so a
// reversed animation turns around without a jump. Time is seconds on a steady clock.

#include "app/motion/Keyframes.h"
#include "app/motion/Spring.h"

#include <optional>

namespace vvx::ui {

// How a change is animated: a spring, or a timing curve over a duration; both after a delay.
struct Motion {
    std::optional<Spring> spring;
    UnitCurve curve;
    double duration = 0;
    double delay = 0;

    static Motion springy(Spring s, double delay = 0) { return {s, {}, 0, delay}; }
    static Motion timed(UnitCurve c, double seconds, double delay = 0) {
        return {std::nullopt, c, seconds, delay};
    }
    static Motion easeOut(double seconds, double delay = 0) {
        return timed(UnitCurve::easeOut(), seconds, delay);
    }
    static Motion easeIn(double seconds) { return timed({0.42, 0, 1, 1}, seconds); }
    // The length of the motion after its delay.
    double length() const;
};

// Moves value towards target by the share a first-order lag of time constant tau covers in dt.
void approach(double& value, double target, double dt, double tau);

class AnimatedValue {
  public:
    explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

    // Animates from the current value at `now` to `target`.
    void animate(double target, double now, const Motion& motion);
    // Sets the value at once, dropping any motion.
    void jump(double value);

    double value(double now) const;
    double target() const { return to_; }
    // The motion has reached its target for good.
    bool settled(double now) const;

  private:
    double velocity(double now) const;
    double from_, to_;
    double start_ = 0, velocity0_ = 0;
    Motion motion_;
    bool moving_ = false;
};

} // namespace vvx::ui
