/*
 * Models a mass on a spring with damping, released towards the target. displacement chooses the
 * underdamped, critical or overdamped closed form from the damping ratio. velocity is a numeric
 * derivative of displacement. The constructor scans displacement once and keeps the settling time.
 */
#include "app/motion/Spring.h"

#include <cmath>
#include <numbers>

namespace vvx::ui {

Spring::Spring(double stiffness, double damping, double mass)
    : k_(stiffness), c_(damping), m_(mass) {
    // The last moment the motion is farther than the tolerance, scanned at a fine step: exact
    // enough for every damping, where envelope formulas hold for one regime only.
    constexpr double step = 1.0 / 600, limit = 10, epsilon = 0.001;
    double last = 0;
    // This takes 6000 samples over 10 s. A spring still outside the tolerance at 10 s reports
    // about 10.
    for (double t = 0; t < limit; t += step)
        if (std::abs(displacement(t, 1, 0)) > epsilon) last = t + step;
    settle_ = last;
}

Spring Spring::response(double seconds, double dampingFraction) {
    const double omega = 2 * std::numbers::pi / seconds;
    // Omega makes the undamped period equal to seconds. With unit mass, c / (2√k) equals
    // dampingFraction. For example, 0.5 s gives omega ≈ 12.57 and stiffness ≈ 158.
    return Spring(omega * omega, 2 * dampingFraction * omega, 1);
}

double Spring::dampingRatio() const {
    return c_ / (2 * std::sqrt(k_ * m_));
}

double Spring::displacement(double t, double x0, double v0) const {
    const double w0 = std::sqrt(k_ / m_);
    const double zeta = dampingRatio();
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        return std::exp(-zeta * w0 * t) *
               (x0 * std::cos(wd * t) + (v0 + zeta * w0 * x0) / wd * std::sin(wd * t));
    }
    // This is an exact comparison, so ratios merely close to 1 take one of the other two forms.
    if (zeta == 1) return std::exp(-w0 * t) * (x0 + (v0 + w0 * x0) * t);
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
    // a and x0 - a are chosen so that position and velocity at t = 0 equal x0 and v0.
    const double a = (v0 - r2 * x0) / (r1 - r2);
    return a * std::exp(r1 * t) + (x0 - a) * std::exp(r2 * t);
}

double Spring::velocity(double t, double x0, double v0) const {
    const double h = 1e-5;
    // Near t = 0 the earlier sample is taken at 0 rather than at negative time. span is the true
    // gap between the two samples, h + t there.
    const double before = t > h ? displacement(t - h, x0, v0) : displacement(0, x0, v0);
    const double span = t > h ? 2 * h : h + std::min(t, h);
    return (displacement(t + h, x0, v0) - before) / span;
}

} // namespace vvx::ui
