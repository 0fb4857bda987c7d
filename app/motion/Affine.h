#pragma once
// Affine maps of the plane, for placing, turning and fitting toolkit-free paths. A map sends
// (x, y) to (a·x + c·y + tx, b·x + d·y + ty); Bézier paths map exactly, point by point.

#include "app/motion/LockGlyph.h"

#include <cmath>
#include <numbers>

namespace vvx::ui {

struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    Point operator()(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // This map, then `next`.
    Affine then(const Affine& next) const {
        return {next.a * a + next.c * b,
                next.b * a + next.d * b,
                next.a * c + next.c * d,
                next.b * c + next.d * d,
                next.a * tx + next.c * ty + next.tx,
                next.b * tx + next.d * ty + next.ty};
    }

    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Turns from +x towards +y (clockwise on a y-down screen).
    static Affine rotation(double degrees) {
        const double r = degrees * std::numbers::pi / 180;
        return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    }
};

} // namespace vvx::ui
