/*
 * Evaluates keyframe timelines. value() turns seconds into progress from 0 to 1, finds the two
 * stops around that progress and eases between them through UnitCurve. UnitCurve finds the curve
 * parameter for an x by bisection, then reads the y at that parameter. The four lock timelines are
 * each built once, as function-local statics, and returned by reference.
 */
#include "app/motion/Keyframes.h"

#include <algorithm>
#include <cmath>

namespace vvx::ui {

namespace {

// One coordinate of a cubic from 0 to 1 with control values p1 and p2 at parameter s. For example,
// p1 = p2 = 0.3 and s = 0.5 give 0.1125 + 0.1125 + 0.125 = 0.35.
double cubic(double p1, double p2, double s) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

} // namespace

double UnitCurve::operator()(double progress) const {
    const double x = std::clamp(progress, 0.0, 1.0);
    // x(s) is monotonic for control x in [0, 1]: bisection finds s to well below a pixel.
    double lo = 0, hi = 1;
    // Sixty halvings narrow the bracket to 2^-60 of the unit interval.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (cubic(x1, x2, mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    return cubic(y1, y2, (lo + hi) / 2);
}

double Keyframes::value(double t) const {
    // A zero or negative duration jumps straight to the end. A NaN fails the next comparison and
    // falls back to 0.
    double u = duration > 0 ? t / duration : 1;
    if (!(u >= 0)) u = 0;
    if (u > 1) u = 1;
    std::size_t i = 0;
    // Stops before u are skipped, so i lands on the first stop at or after u, or on the last stop.
    while (i + 1 < stops.size() && stops[i].at < u)
        ++i;
    // stops must hold at least one entry.
    if (i == 0) return stops.front().value;
    const Stop& previous = stops[i - 1];
    const Stop& next = stops[i];
    // Two stops at the same time would otherwise divide by zero.
    const double span = std::max(next.at - previous.at, 1e-9);
    const double p = (u - previous.at) / span;
    // For example, the close timeline at t = 0.33 s gives u = 0.6 and i = 2. Then p = (0.6 - 0.55)
    // / 0.2 = 0.25, and the value is -1.5 + 2.3 × curve(0.25).
    return previous.value + (next.value - previous.value) * curve(p);
}

const Keyframes& lockCloseKeyframes() {
    // The shackle drops from 9 to 0, overshooting to -1.5, then 0.8, then -0.3, over 0.55 s.
    static const Keyframes k{{{0, 9}, {0.55, -1.5}, {0.75, 0.8}, {0.9, -0.3}, {1, 0}},
                             UnitCurve::bezier(0.3, 0.6, 0.3, 1.0),
                             0.55};
    return k;
}

const Keyframes& lockOpenKeyframes() {
    static const Keyframes k{{{0, 0}, {1, 9}}, UnitCurve::easeOut(), 0.2};
    return k;
}

const Keyframes& lockPopKeyframes() {
    static const Keyframes k{{{0, 0.6}, {0.55, 1.06}, {0.8, 0.985}, {1, 1.0}},
                             UnitCurve::bezier(0.3, 0.6, 0.3, 1.0),
                             0.5};
    return k;
}

const Keyframes& lockBumpKeyframes() {
    static const Keyframes k{{{0, 1.0}, {0.45, 1.14}, {0.7, 0.95}, {1, 1.0}},
                             UnitCurve::bezier(0.25, 0.1, 0.25, 1.0),
                             0.55};
    return k;
}

} // namespace vvx::ui
