/*
 * Turns a vector path into polylines, one per figure, with each cubic sampled at 32 points, and
 * answers bounds and winding questions on them. flatten does the work, and winding and bounds each
 * call it afresh. A line, cubic or close is appended to the last figure, so a path must begin with
 * a move. A close repeats the figure's first point and makes it the current point again.
 */
#pragma once
// Reading toolkit-free paths in tests: their points, bounds and the winding number around a
// point (curves flattened finely), so a test can ask what a fill would cover.

#include "app/motion/VectorPath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vvx::voicecheck::test {

inline std::vector<std::vector<ui::Point>> flatten(const ui::VectorPath& path) {
    std::vector<std::vector<ui::Point>> figures;
    // The current point, which is the cubic's start point in the Bernstein form below.
    ui::Point at;
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case ui::PathElement::Kind::move:
            figures.push_back({e.to});
            break;
        case ui::PathElement::Kind::line:
            figures.back().push_back(e.to);
            break;
        case ui::PathElement::Kind::cubic:
            // t runs from 1/32 to 1 and leaves out t = 0, because the start point is already in
            // the figure.
            for (int i = 1; i <= 32; ++i) {
                const double t = i / 32.0, u = 1 - t;
                figures.back().push_back({u * u * u * at.x + 3 * u * u * t * e.c1.x +
                                              3 * u * t * t * e.c2.x + t * t * t * e.to.x,
                                          u * u * u * at.y + 3 * u * u * t * e.c1.y +
                                              3 * u * t * t * e.c2.y + t * t * t * e.to.y});
            }
            break;
        case ui::PathElement::Kind::close:
            figures.back().push_back(figures.back().front());
            break;
        }
        if (e.kind != ui::PathElement::Kind::close)
            at = e.to;
        else
            at = figures.back().front();
    }
    return figures;
}

// Winding number of the closed figures around p (each figure closed implicitly).
inline int winding(const ui::VectorPath& path, ui::Point p) {
    int w = 0;
    for (const auto& f : flatten(path))
        for (std::size_t i = 0; i < f.size(); ++i) {
            const ui::Point a = f[i], b = f[(i + 1) % f.size()];
            const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
            // Half-open crossing test: an edge counts only if it goes from at or below p's height
            // to above it, or back, so a vertex at p's height is counted once. An upward edge with
            // p to its left adds 1, and a downward edge with p to its right takes 1 away. An
            // explicit close leaves a zero-length last edge, which never straddles p and adds
            // nothing.
            if (a.y <= p.y && b.y > p.y && cross > 0) ++w;
            if (a.y > p.y && b.y <= p.y && cross < 0) --w;
        }
    return w;
}

inline ui::Rect bounds(const ui::VectorPath& path) {
    // The extremes start at plus and minus the largest double, so a path with no points gives a
    // rectangle at that extreme with a negative size.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto& f : flatten(path))
        for (const auto p : f) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace vvx::voicecheck::test
