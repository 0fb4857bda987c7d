/*
 * Builds paths as lists of move, line, cubic and close elements. Each builder appends elements and
 * updates the current point. Arcs become cubics of at most a quarter turn, quadratics are raised
 * to cubics, and glyph paths are replayed through the same builders. mapped, transformed and
 * interpolate return new paths that change coordinates only. Element kinds and counts stay the
 * same, which is what lets interpolate pair elements by index.
 */
#include "app/motion/VectorPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::ui {

namespace {

Point lerp(Point a, Point b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

} // namespace

Rect Rect::scaled(double s) const {
    return {midX() - width * s / 2, midY() - height * s / 2, width * s, height * s};
}

void VectorPath::moveTo(Point p) {
    // hasCurrent_ makes a later arc join with a line instead of starting a figure.
    elements_.push_back({PathElement::Kind::move, p, {}, {}});
    current_ = p;
    hasCurrent_ = true;
}

void VectorPath::lineTo(Point p) {
    elements_.push_back({PathElement::Kind::line, p, {}, {}});
    current_ = p;
    hasCurrent_ = true;
}

void VectorPath::cubicTo(Point c1, Point c2, Point to) {
    elements_.push_back({PathElement::Kind::cubic, to, c1, c2});
    current_ = to;
    hasCurrent_ = true;
}

void VectorPath::quadTo(Point control, Point to) {
    const Point from = current_;
    // The cubic's controls lie two thirds of the way from each end towards the quadratic control.
    // This reads current_, which stays at the origin if nothing was drawn yet.
    cubicTo(lerp(from, control, 2.0 / 3), lerp(to, control, 2.0 / 3), to);
}

void VectorPath::close() {
    // current_ and hasCurrent_ are left as they are; fromGlyph and addCircle clear hasCurrent_
    // themselves.
    elements_.push_back({PathElement::Kind::close, {}, {}, {}});
}

void VectorPath::arc(Point centre, double radius, double start, double sweep) {
    const auto at = [&](double a) {
        return Point{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
    };
    if (hasCurrent_)
        lineTo(at(start));
    else
        moveTo(at(start));
    // Pieces of at most a quarter turn keep the cubic within a hair of the circle.
    const int pieces =
        std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / pieces;
    // For a quarter turn, 4/3 × tan(π/8) ≈ 0.5523, which is kQuarterHandle.
    const double handle = 4.0 / 3 * std::tan(step / 4) * radius;
    for (int i = 0; i < pieces; ++i) {
        const double a0 = start + step * i, a1 = a0 + step;
        const Point p0 = at(a0), p1 = at(a1);
        // Handles follow the tangent (-sin, cos) scaled by a signed handle, so a negative sweep
        // reverses them.
        cubicTo({p0.x - handle * std::sin(a0), p0.y + handle * std::cos(a0)},
                {p1.x + handle * std::sin(a1), p1.y - handle * std::cos(a1)}, p1);
    }
}

void VectorPath::addRoundedRect(const Rect& r, double radius) {
    // For example, a 10×4 rectangle with radius 5 gets radius 2, so the corners meet without
    // overlapping.
    const double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    const double k = kQuarterHandle * rad;
    moveTo({r.x + rad, r.y});
    lineTo({r.right() - rad, r.y});
    cubicTo({r.right() - rad + k, r.y}, {r.right(), r.y + rad - k}, {r.right(), r.y + rad});
    lineTo({r.right(), r.bottom() - rad});
    cubicTo({r.right(), r.bottom() - rad + k}, {r.right() - rad + k, r.bottom()},
            {r.right() - rad, r.bottom()});
    lineTo({r.x + rad, r.bottom()});
    cubicTo({r.x + rad - k, r.bottom()}, {r.x, r.bottom() - rad + k}, {r.x, r.bottom() - rad});
    lineTo({r.x, r.y + rad});
    cubicTo({r.x, r.y + rad - k}, {r.x + rad - k, r.y}, {r.x + rad, r.y});
    close();
}

void VectorPath::addCircle(Point centre, double radius) {
    // Clearing the current point makes the circle open its own figure with a move, not a line from
    // the previous shape.
    hasCurrent_ = false;
    arc(centre, radius, 0, 2 * std::numbers::pi);
    close();
}

void VectorPath::addPath(const VectorPath& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    // Taking the other path's current point lets a later arc join from where the appended path
    // ends.
    current_ = other.current_;
    hasCurrent_ = other.hasCurrent_;
}

VectorPath VectorPath::transformed(double s, double dx, double dy) const {
    return mapped({s, 0, 0, s, dx, dy});
}

VectorPath VectorPath::mapped(const Affine& map) const {
    VectorPath out = *this;
    for (auto& e : out.elements_) {
        e.to = map(e.to);
        // All three points are mapped whatever the kind, so elements without controls carry mapped
        // default points.
        e.c1 = map(e.c1);
        e.c2 = map(e.c2);
    }
    // hasCurrent_ is copied unchanged with the rest of the path.
    out.current_ = map(out.current_);
    return out;
}

VectorPath VectorPath::fromGlyph(const GlyphPath& glyph) {
    VectorPath path;
    for (const auto& step : glyph) {
        switch (step.kind) {
        case PathStep::Kind::move:
            path.moveTo(step.point);
            break;
        case PathStep::Kind::line:
            path.lineTo(step.point);
            break;
        case PathStep::Kind::arc:
            path.arc(step.centre, step.radius, step.start, step.sweep);
            break;
        case PathStep::Kind::close:
            path.close();
            // After a close, a following arc opens a new figure with a move.
            path.hasCurrent_ = false;
            break;
        }
    }
    return path;
}

VectorPath interpolate(const VectorPath& a, const VectorPath& b, double t) {
    VectorPath out = a;
    auto& elements = out.elements_;
    const auto& other = b.elements();
    // Only the shorter count of elements is blended. Kinds, and any extra elements of a, come from
    // a unchanged.
    for (std::size_t i = 0; i < elements.size() && i < other.size(); ++i) {
        elements[i].to = lerp(elements[i].to, other[i].to, t);
        elements[i].c1 = lerp(elements[i].c1, other[i].c1, t);
        elements[i].c2 = lerp(elements[i].c2, other[i].c2, t);
    }
    return out;
}

} // namespace vvx::ui
