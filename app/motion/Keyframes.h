#pragma once
// Keyframe timelines: stops in normalised time, shaped inside each segment by a timing curve,
// and the four timelines of the lock (shackle close and open, the lock's pop and bump).

#include <vector>

namespace vvx::ui {

// A cubic timing curve from (0, 0) to (1, 1) with two control points: output for input progress.
struct UnitCurve {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    double operator()(double progress) const;
    static UnitCurve bezier(double x1, double y1, double x2, double y2) { return {x1, y1, x2, y2}; }
    static UnitCurve easeOut() { return {0, 0, 0.58, 1}; }
};

struct Keyframes {
    struct Stop {
        double at;
        double value;
    };
    std::vector<Stop> stops; // first at 0, last at 1, increasing
    UnitCurve curve;
    double duration = 0; // seconds
    // The value at t seconds since the start; the first value before, the last one from duration.
    double value(double t) const;
};

// Shackle lift in glyph units (0 closed, 9 fully open).
const Keyframes& lockCloseKeyframes();
const Keyframes& lockOpenKeyframes();
// Scale of the stream row's lock.
const Keyframes& lockPopKeyframes();
const Keyframes& lockBumpKeyframes();

} // namespace vvx::ui
