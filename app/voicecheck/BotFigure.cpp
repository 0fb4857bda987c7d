/*
 * Draws the bot figure. BotShape::path builds the head, antenna and eyes as one vector path in the
 * largest square centred in a rect, adding the eyes wound opposite to the head. BotIcon::motion
 * cycles through four motion segments, mixing each into the next at its handover. BotIcon::scene
 * scales that motion by strength, applies shake, tilt and offset as one transform, and adds glow,
 * smoke puffs and spark bolts, with colour and opacity that follow strength.
 */
#include "app/voicecheck/BotFigure.h"

#include "app/voicecheck/FigureMath.h"

#include <cmath>
#include <numbers>

namespace vvx::voicecheck {

namespace {

using ui::Point;
constexpr double kTau = 2 * std::numbers::pi;

// A closed polygon wound against the head (negative shoelace area on a y-down screen).
void addHole(ui::VectorPath& path, std::vector<Point> points) {
    // Twice the signed shoelace area: the y-down square (0,0),(1,0),(1,1),(0,1) sums to +2, so its
    // points are reversed.
    double area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point a = points[i], b = points[(i + 1) % points.size()];
        area += a.x * b.y - b.x * a.y;
    }
    if (area > 0) std::reverse(points.begin(), points.end());
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.close();
}

void addRoundEye(ui::VectorPath& path, Point centre, double width, double height) {
    ui::VectorPath circle;
    circle.arc({0, 0}, 1, 0, -kTau); // against the head's winding
    circle.close();
    path.addPath(circle.mapped({width / 2, 0, 0, height / 2, centre.x, centre.y}));
}

// Morphs a squashed circle (a = 0) into the angry triangle (a = 1), point for point.
void addAngryEye(ui::VectorPath& path, Point c, double r, double e, double a, double d) {
    // The triangle in unit space; d is 1 or -1 and mirrors it in x for the two eyes.
    const std::array<Point, 3> v{{{-1.25 * d, -0.6}, {1.15 * d, 0.2}, {-0.55 * d, 1.0}}};
    std::array<double, 3> edge{};
    double perimeter = 0;
    for (int i = 0; i < 3; ++i) {
        const Point p = v[static_cast<std::size_t>(i)],
                    q = v[static_cast<std::size_t>((i + 1) % 3)];
        edge[static_cast<std::size_t>(i)] = std::hypot(q.x - p.x, q.y - p.y);
        perimeter += edge[static_cast<std::size_t>(i)];
    }
    // The point a given distance along the triangle's edges; the last edge clamps, so a distance
    // past the perimeter stops at its end.
    const auto along = [&](double dist) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (dist <= edge[i] || i == 2) {
                const Point p = v[i], q = v[(i + 1) % 3];
                const double f = std::min(dist / edge[i], 1.0);
                return Point{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f};
            }
            dist -= edge[i];
        }
        return v[0];
    };
    // Point 0 of the circle starts in the direction of the first vertex, and d sets the direction
    // of travel, so circle and triangle points pair up.
    const double theta0 = std::atan2(-0.6, -1.25 * d);
    std::vector<Point> points;
    for (int i = 0; i < 36; ++i) {
        const Point t = along(perimeter * i / 36);
        const double theta = theta0 + d * kTau * i / 36;
        // Each of the 36 points moves from the circle point toward the triangle point by a: a = 0
        // gives an ellipse of radius r and height r·e, a = 1 the triangle scaled by r.
        points.push_back({c.x + r * (std::cos(theta) + (t.x - std::cos(theta)) * a),
                          c.y + r * e * (std::sin(theta) + (t.y - std::sin(theta)) * a)});
    }
    addHole(path, std::move(points));
}

// Drops the whole part toward zero, so -1.3 gives -0.3.
double frac(double x) {
    return x - std::trunc(x);
}

// Segment 0 shakes between 0.1 and 1.0; 1 looks side to side with a tilt of five times the look; 2
// kicks 1.4 times a second, each kick decaying as exp(-7·phase); any other bounces and smokes.
BotMotion curve(int segment, double t) {
    BotMotion m;
    switch (segment) {
    case 0:
        m.shake = 0.55 + 0.45 * std::sin(kTau * 0.9 * t);
        break;
    case 1: {
        const double x = std::sin(kTau * 0.42 * t);
        m.look = x;
        m.tilt = 5 * x;
        m.dx = 0.03 * x;
        break;
    }
    case 2: {
        const double z = std::exp(-7 * frac(1.4 * t));
        m.shake = 0.35 * z;
        m.dy = -0.035 * z;
        m.sparks = z;
        break;
    }
    default:
        m.dy = 0.025 * std::abs(std::sin(kTau * 1.1 * t));
        m.smoke = 1;
        break;
    }
    return m;
}

BotMotion blend(const BotMotion& a, const BotMotion& b, double f) {
    const auto mix = [f](double x, double y) { return x + (y - x) * f; };
    return {mix(a.shake, b.shake), mix(a.look, b.look),     mix(a.tilt, b.tilt),  mix(a.dx, b.dx),
            mix(a.dy, b.dy),       mix(a.sparks, b.sparks), mix(a.smoke, b.smoke)};
}

BotMotion scaled(const BotMotion& m, double v) {
    return {m.shake * v, m.look * v, m.tilt * v, m.dx * v, m.dy * v, m.sparks * v, m.smoke * v};
}

} // namespace

ui::VectorPath BotShape::path(const ui::Rect& in) const {
    const double s = std::min(in.width, in.height);
    const double x0 = in.x + (in.width - s) / 2, y0 = in.y + (in.height - s) / 2;
    // The eyes never squash below 0.08 of their height.
    const double e = std::max(eyes, 0.08);
    const double k = 0.075 * look;

    ui::VectorPath path;
    path.addRoundedRect({x0 + 0.05 * s, y0 + 0.344 * s, 0.9 * s, 0.656 * s}, 0.2 * s);
    const double t = 0.0875 + 0.08 * bob;
    // At bob 0 the ball's centre is 0.0875 down, equal to its radius, so its top touches the
    // square's top; the stalk ends at 0.364, overlapping the body, which starts at 0.344.
    path.addRoundedRect({x0 + 0.4655 * s, y0 + t * s, 0.069 * s, (0.364 - t) * s}, 0.03 * s);
    path.addCircle({x0 + 0.5 * s, y0 + t * s}, 0.0875 * s);

    const Point left{x0 + (0.306 + k) * s, y0 + 0.672 * s};
    const Point right{x0 + (0.694 + k) * s, y0 + 0.672 * s};
    // Round eyes are 0.175 wide, twice the angry eyes' 0.0875 radius at anger 0, so the switch at
    // 0.01 barely shows; at anger 1 the radius grows by a quarter.
    if (anger < 0.01) {
        addRoundEye(path, left, 0.175 * s, 0.175 * e * s);
        addRoundEye(path, right, 0.175 * s, 0.175 * e * s);
    } else {
        const double r = (1 + 0.25 * anger) * 0.0875 * s;
        addAngryEye(path, left, r, e, anger, 1);
        addAngryEye(path, right, r, e, anger, -1);
    }
    return path;
}

BotMotion BotIcon::motion(double t) {
    static constexpr std::array<double, 4> durations{3.2, 3.8, 3.2, 3.6};
    // When a blend is given, the next segment (3 wraps to 0) is mixed in by that fraction; with no
    // place, segment 0 is used.
    const auto at = cyclePlace(durations, t, 0.5);
    if (!at) return curve(0, t);
    const BotMotion here = curve(at->segment, t);
    return at->blend == 0 ? here : blend(here, curve((at->segment + 1) % 4, t), at->blend);
}

BotIcon::Scene BotIcon::scene(double width, double height, double strength, double now) {
    const double S = strength, t = now;
    // The input to smoothstep is 0 at strength 0.25 or below and 1 at 0.8 or above, so a quiet bot
    // stays still.
    const double v = smoothstep(clamp01((S - 0.25) / 0.55));
    const BotMotion m = scaled(motion(t), v);

    // The figure fills 90% of the shorter side at strength 0 and 98% at strength 1.
    const double w = std::min(width, height) * (0.9 + 0.08 * S);
    const double x0 = (width - w) / 2, y0 = (height - w) / 2;
    const double q = std::sin(kTau * (1.1 + 2.4 * v) * t);
    const double bob = 0.45 * S * q;
    const double b = std::fmod(t, 3.1);
    // A blink of 0.2 s every 3.1 s, only at strength above 0.35 and less as v rises; negative time
    // gives a negative remainder and so no blink.
    const double h = b >= 0 && b < 0.2 ? std::sin(std::numbers::pi * b / 0.2) : 0;
    const double eyes = 1 - (1 - v) * clamp01((S - 0.35) / 0.3) * h;

    const double J = 0.04 * w * m.shake;
    // Rotation about the window's centre: shake wobbles at 11 per second plus tilt, jitter moves
    // 4% of w at 14 and 19 per second, and dx, dy are fractions of w.
    const ui::Affine T =
        ui::Affine::translation(-width / 2, -height / 2)
            .then(ui::Affine::rotation(4 * m.shake * std::sin(kTau * 11 * t) + m.tilt))
            .then(ui::Affine::translation(width / 2 + J * std::sin(kTau * 14 * t) + w * m.dx,
                                          height / 2 + J / 2 * std::sin(kTau * (19 * t + 0.16)) +
                                              w * m.dy));

    Scene scene;
    scene.body = BotShape{eyes, bob, v, m.look}.path({x0, y0, w, w}).mapped(T);
    // The antenna ball's centre, by the same height as in path, moved with the body.
    const Point A = T({x0 + w / 2, y0 + w * (0.0875 + 0.08 * bob)});
    if (S > 0.01)
        scene.glow =
            Glow{A, 0.32 * w, std::min(0.55 * S * (0.65 + 0.35 * q) * (1 + 1.5 * m.sparks), 1.0)};
    if (m.smoke > 0.01) {
        const double p = 0.75 * v * m.smoke;
        // Three puffs on each side, a third of a cycle apart; as z rises they move out and up and
        // grow, fading in over the first fifth and out toward 1.
        for (int i = 0; i < 3; ++i) {
            const double z = frac(0.9 * t + i / 3.0);
            const double ox = w * (0.36 + 0.14 * z), oy = w * (0.38 - 0.32 * z);
            const double radius = w * (0.05 + 0.08 * z);
            const double alpha = p * (1 - z) * std::min(5 * z, 1.0);
            scene.puffs.push_back({T({x0 + w / 2 - ox, y0 + oy}), radius, alpha});
            scene.puffs.push_back({T({x0 + w / 2 + ox, y0 + oy}), radius, alpha});
        }
    }
    if (m.sparks > 0.02) {
        const double y1 = A.y + 0.03 * w, yu = y1 - 0.1 * w, yd = y1 + 0.01 * w;
        ui::VectorPath bolts;
        for (const double side : {-1.0, 1.0}) {
            bolts.moveTo({A.x + side * 0.1 * w, y1});
            bolts.lineTo({A.x + side * 0.2 * w, yu});
            bolts.lineTo({A.x + side * 0.24 * w, yd});
            bolts.lineTo({A.x + side * 0.36 * w, yu});
        }
        scene.bolts = std::move(bolts);
        scene.spark = v * m.sparks;
        scene.boltWidth = 0.065 * w;
        scene.sparkGlow = 0.06 * w;
    }
    // Strength 0 is white at 0.45 opacity; strength 1 is (1, 0.27, 0.23) at full opacity.
    scene.rgb = {1, 1 - 0.73 * S, 1 - 0.77 * S};
    scene.alpha = 0.45 + 0.55 * S;
    return scene;
}

} // namespace vvx::voicecheck
