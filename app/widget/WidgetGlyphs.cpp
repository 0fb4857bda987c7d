/*
 * Builds each glyph path once, on first call, into a function-local static, and computes the level
 * gauge's arcs, hub and needle for a box and fraction. Glyphs sit in a 24-unit box centred on (12,
 * 12); the gauge scales with the smaller side of its box.
 */
#include "app/widget/WidgetGlyphs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::ui {

namespace {

constexpr double kDegree = std::numbers::pi / 180;

} // namespace

const VectorPath& micGlyphPath() {
    static const VectorPath path = [] {
        VectorPath p;
        // The capsule: a half circle of radius 3 on top, the left side down to y 12, a half circle
        // below and the right side back up, spanning x 9 to 15.
        p.moveTo({12, 3});
        p.arc({12, 6}, 3, -90 * kDegree, -90 * kDegree);
        p.lineTo({9, 12});
        p.arc({12, 12}, 3, 180 * kDegree, -180 * kDegree);
        p.lineTo({15, 6});
        p.arc({12, 6}, 3, 0, -90 * kDegree);
        p.close();
        VectorPath holder;
        // The holder is a half circle of radius 7 round (12, 11) meeting the stem at (12, 18).
        holder.arc({12, 11}, 7, 180 * kDegree, -180 * kDegree);
        p.addPath(holder);
        p.moveTo({12, 18});
        p.lineTo({12, 21});
        return p;
    }();
    return path;
}

const VectorPath& cameraGlyphPath() {
    static const VectorPath path = [] {
        VectorPath p;
        // A 13 × 12 body, with the lens as an open trapezoid from x 16 to 21.
        p.addRoundedRect({3, 6, 13, 12}, 2);
        p.moveTo({16, 10});
        p.lineTo({21, 7});
        p.lineTo({21, 17});
        p.lineTo({16, 14});
        return p;
    }();
    return path;
}

const VectorPath& gearGlyphPath() {
    static const VectorPath path = [] {
        // Eight square teeth on a ring; the outline alternates between the two radii.
        constexpr int teeth = 8;
        constexpr double outer = 10.5, inner = 8, hole = 3.6;
        // With 8 teeth each takes 45°: the tip spans ±9.9° about its centre and the base ±13.5°,
        // leaving 18° of inner arc to the next tooth.
        const double tooth = 2 * std::numbers::pi / teeth;
        VectorPath p;
        for (int i = 0; i < teeth; ++i) {
            // The first tooth points straight up, at -90°.
            const double a = i * tooth - std::numbers::pi / 2;
            const double half = tooth * 0.22, flank = tooth * 0.3;
            const auto at = [](double r, double angle) {
                return Point{12 + r * std::cos(angle), 12 + r * std::sin(angle)};
            };
            if (i == 0)
                p.moveTo(at(inner, a - flank));
            else
                p.lineTo(at(inner, a - flank));
            p.lineTo(at(outer, a - half));
            p.lineTo(at(outer, a + half));
            p.lineTo(at(inner, a + flank));
            p.arc({12, 12}, inner, a + flank, tooth - 2 * flank);
        }
        p.close();
        VectorPath centre;
        // The hole is a separate subpath of radius 3.6 inside the outline.
        centre.addCircle({12, 12}, hole);
        p.addPath(centre);
        return p;
    }();
    return path;
}

const VectorPath& chevronGlyphPath() {
    static const VectorPath path = [] {
        VectorPath p;
        p.moveTo({7, 9.5});
        p.lineTo({12, 4.5});
        p.lineTo({17, 9.5});
        p.moveTo({7, 14.5});
        p.lineTo({12, 19.5});
        p.lineTo({17, 14.5});
        return p;
    }();
    return path;
}

GaugeShape gaugeShape(double width, double height, double fraction) {
    GaugeShape g;
    // The stroke is 12% of the smaller side and the radius is inset by half of it, so the ring
    // stays inside the box: 40 × 30 gives a stroke of 3.6 and a radius of 13.2.
    const double m = std::min(width, height);
    g.lineWidth = 0.12 * m;
    const Point c{width / 2, height / 2};
    const double r = m / 2 - g.lineWidth / 2;
    // Not a number and negative values draw as an empty gauge; the spring may overshoot to 1.15.
    g.angleDegrees = fraction >= 0 ? 135 + 270 * std::min(fraction, 1.15) : 135;
    const double theta = g.angleDegrees * kDegree;
    // The unfilled arc runs from the needle to 405°; from 404° on it is left empty, so a needle at
    // or past the end draws none.
    if (g.angleDegrees < 404) g.remaining.arc(c, r, theta, 405 * kDegree - theta);
    g.filled.arc(c, r, 135 * kDegree, theta - 135 * kDegree);
    g.hub.addCircle(c, 0.1 * m);
    g.hubLineWidth = 0.85 * g.lineWidth;
    const Point dir{std::cos(theta), std::sin(theta)};
    // The needle starts at the hub's edge, 0.1 of the side, and reaches 62% of the radius.
    g.needle.moveTo({c.x + 0.1 * m * dir.x, c.y + 0.1 * m * dir.y});
    g.needle.lineTo({c.x + 0.62 * r * dir.x, c.y + 0.62 * r * dir.y});
    return g;
}

} // namespace vvx::ui
