/*
 * Builds the human figure's paths from a pose. The idle pose is blended towards a repeating wave,
 * sway, wave, cheer cycle by the human strength, and towards a scared pose by the machine
 * strength. The pose is set in body coordinates (y down) through the affine B, which tilts, shifts
 * and lifts the body, and F then scales it into the drawing area. Arms are chained from shoulder
 * and elbow angles, and legs are solved from hip to a foot target.
 */
#include "app/voicecheck/HumanFigure.h"

#include "app/voicecheck/FigureMath.h"

#include <cmath>
#include <numbers>

namespace vvx::voicecheck {

namespace {

using Pose = HumanIcon::Pose;
using ui::Point;
constexpr double kTau = 2 * std::numbers::pi;

double rad(double degrees) {
    return degrees * std::numbers::pi / 180;
}

double mix(double a, double b, double f) {
    return a + (b - a) * f;
}

Point mix(Point a, Point b, double f) {
    return {mix(a.x, b.x, f), mix(a.y, b.y, f)};
}

// Every field of `a` moved `f` of the way to `b`, the arms by their own fractions.
Pose blend(const Pose& a, const Pose& b, double f, double shoulders, double elbows) {
    // Only the arms use their own fractions, so the shoulders and the elbows can move at different
    // rates from the body.
    const auto arm = [&](HumanIcon::Arm x, HumanIcon::Arm y) {
        return HumanIcon::Arm{mix(x.shoulder, y.shoulder, shoulders),
                              mix(x.elbow, y.elbow, elbows)};
    };
    return {arm(a.left, b.left),
            arm(a.right, b.right),
            mix(a.tilt, b.tilt, f),
            mix(a.headTilt, b.headTilt, f),
            mix(a.shift, b.shift, f),
            mix(a.dip, b.dip, f),
            mix(a.lift, b.lift, f),
            mix(a.droop, b.droop, f),
            mix(a.leftFoot, b.leftFoot, f),
            mix(a.rightFoot, b.rightFoot, f)};
}

Pose blend(const Pose& a, const Pose& b, double f) {
    return blend(a, b, f, f, f);
}

Pose wave(double t) {
    // In each 3.4 s, the gain g ramps from 0.25 to 1 over the first 0.35 s and back down between
    // 2.2 and 2.7 s, so the wave pulses; c gives 2.3 waves per second.
    const double b = std::fmod(t, 3.4);
    const double g =
        0.25 + 0.75 * smoothstep(clamp01(b / 0.35)) * (1 - smoothstep(clamp01((b - 2.2) * 2)));
    const double c = 2.3 * t;
    Pose p;
    p.left = {10, -3};
    p.right = {100 - 5 * g * std::sin(kTau * (c - 0.1)), 75 + 24 * g * std::sin(kTau * c)};
    p.tilt = -2.5;
    p.headTilt = 7 + 2 * g * std::sin(kTau * c);
    p.shift = -0.012;
    p.dip = 0.012 * g * std::abs(std::sin(kTau * c));
    p.leftFoot = {-0.01, 0.02 * g * std::max(std::sin(kTau * 1.15 * t), 0.0)};
    return p;
}

Pose sway(double t) {
    // x swings ±1 at 1.1 Hz, and the arms swing in opposite directions. Only one foot is set at a
    // time, chosen by the sign of x.
    const double x = std::sin(kTau * 1.1 * t);
    Pose p;
    p.left = {68 - 22 * x, 88 + 12 * x};
    p.right = {68 + 22 * x, 88 - 12 * x};
    p.tilt = 5 * x;
    p.headTilt = -6 * x;
    p.shift = 0.02 * x;
    p.dip = 0.03 * (1 - std::abs(x));
    if (x >= 0) p.leftFoot = {-0.03 * x, 0.06 * x};
    if (x <= 0) p.rightFoot = {-0.03 * x, -0.06 * x};
    return p;
}

Pose cheer(double t) {
    const double a = std::sin(kTau * 1.5 * t);
    // up and down split the 1.5 Hz swing into its halves with different curves: the upper half
    // lifts the body and feet, the lower half dips the body.
    const double up = std::pow(std::max(a, 0.0), 0.8), down = std::pow(std::max(-a, 0.0), 1.5);
    Pose p;
    p.left = p.right = {140 + 7 * a, 8 - 6 * a};
    p.dip = 0.03 * down;
    p.lift = 0.04 * up;
    p.leftFoot = {-0.012 * up, 0.035 * up};
    p.rightFoot = {0.012 * up, 0.035 * up};
    return p;
}

// Segments 0 and 2 both wave, 1 sways and 3 cheers, matching the four durations in cyclePose.
Pose cycleSegment(int k, double t) {
    switch (k) {
    case 1:
        return sway(t);
    case 3:
        return cheer(t);
    default:
        return wave(t);
    }
}

struct Leg {
    Point hip, knee, foot;
};

// Two-segment leg from the hip towards the foot target; the knee bends outwards a quarter of the
// full bend so the figure stands with soft knees.
Leg solveLeg(Point hip, Point target, bool leftLeg) {
    const Point v{target.x - hip.x, target.y - hip.y};
    const double dist = std::max(std::hypot(v.x, v.y), 1e-6);
    const Point u{v.x / dist, v.y / dist};
    // a and h place the knee where two circles meet, one about the hip and one about the target.
    // The distance is clamped to 0.003…0.3615, and the max with 0 keeps the root real; h is then
    // cut to a quarter.
    const double d = std::min(std::max(dist, 0.003), 0.3615);
    const double a = (d * d + 0.000724) / (2 * d);
    const double h = 0.25 * std::sqrt(std::max(0.033124 - a * a, 0.0));
    const Point base{hip.x + a * u.x, hip.y + a * u.y};
    const Point k1{base.x - h * u.y, base.y + h * u.x}, k2{base.x + h * u.y, base.y - h * u.x};
    // Of the two intersections, the left leg takes the knee further left and the right leg the one
    // further right.
    const Point knee = leftLeg ? (k2.x < k1.x ? k2 : k1) : (k2.x > k1.x ? k2 : k1);
    // The foot lands at the clamped distance along the hip-to-target line, so a target out of
    // reach leaves the leg short of it.
    return {hip, knee, {hip.x + d * u.x, hip.y + d * u.y}};
}

} // namespace

double HumanIcon::headTurn(double t) {
    static constexpr std::array<Point, 7> keys{
        {{0, 0}, {0.1, -1}, {0.36, -1}, {0.48, 0}, {0.6, 1}, {0.86, 1}, {1, 0}}};
    // p is the phase in a 7 s period, eased between keys. For example, t = 3.5 gives p = 0.5,
    // between the keys at 0.48 and 0.6, so f = smoothstep(0.167) ≈ 0.074 and the turn is about
    // 0.074.
    const double p = t / 7 - std::trunc(t / 7);
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (p <= keys[i].x) {
            const Point a = keys[i - 1], b = keys[i];
            return a.y + (b.y - a.y) * smoothstep(clamp01((p - a.x) / (b.x - a.x)));
        }
    return 0;
}

HumanIcon::Pose HumanIcon::idlePose(double t) {
    // e runs a quarter period ahead of the 0.17 Hz tilt, so the weight shift peaks as the tilt
    // passes zero.
    const double e = std::sin(kTau * (0.17 * t + 0.25));
    Pose p;
    p.left = p.right = {9 + 1.2 * std::sin(kTau * t / 4.2), -3};
    p.tilt = 1.2 * std::sin(kTau * 0.17 * t);
    p.headTilt = 8 * headTurn(t);
    p.shift = 0.01 * e;
    p.dip = 0.006 * (1 + 0.5 * std::sin(kTau * 0.34 * t));
    if (e >= 0) p.leftFoot = {0.008 * e, 0.012 * e};
    if (e <= 0) p.rightFoot = {0.008 * e, -0.012 * e};
    return p;
}

HumanIcon::Pose HumanIcon::cyclePose(double t) {
    static constexpr std::array<double, 4> durations{3.6, 4.4, 3.4, 3.6};
    // With no segment found, the pose falls back to wave; blending into segment + 1 wraps the
    // cheer back into wave.
    const auto at = cyclePlace(durations, t, 0.6);
    if (!at) return wave(t);
    const Pose here = cycleSegment(at->segment, t);
    return at->blend == 0 ? here : blend(here, cycleSegment((at->segment + 1) % 4, t), at->blend);
}

HumanIcon::Scene HumanIcon::scene(double width, double height, double human, double ai,
                                  double now) {
    const double t = now;
    // Strengths below 0.25 leave the pose untouched; full weight is reached at 0.75.
    const double wh = smoothstep(clamp01((human - 0.25) * 2));
    const double wa = smoothstep(clamp01((ai - 0.25) * 2));

    Pose P = idlePose(t);
    // Shoulders reach full weight at wh = 0.8, while elbows start only at 0.2, so the arms lift
    // before they bend.
    if (wh > 0)
        P = blend(P, cyclePose(t), wh, smoothstep(std::min(wh / 0.8, 1.0)),
                  smoothstep(clamp01((wh - 0.2) / 0.8)));
    if (wa > 0) {
        const double r = std::sin(kTau * 0.7 * t);
        Pose scared;
        scared.left = scared.right = {140, 106};
        scared.tilt = 4 * r;
        scared.headTilt = 5 * std::sin(kTau * (0.7 * t - 0.12));
        scared.dip = 0.022;
        scared.droop = 1;
        scared.leftFoot = {0.005, 0.018 * std::max(r, 0.0)};
        scared.rightFoot = {-0.005, -0.018 * std::min(r, 0.0)};
        // The scared pose is blended last, so at full machine strength it overrides both the idle
        // and the human poses.
        P = blend(P, scared, wa);
    }
    // Machine strength deepens the breath up to 1.7 times and lengthens its period from 4.2 to 6
    // s.
    const double breath = (1 + 0.7 * wa) * 0.008 * std::sin(-kTau * t / (4.2 + 1.8 * wa));

    const ui::Affine B = ui::Affine::rotation(P.tilt).then(
        ui::Affine::translation(0.5 + P.shift, 0.585 + P.dip + 0.012 * P.droop - P.lift));
    // yn is the neck height in body coordinates; droop lowers it, and the shoulders sit 0.0475
    // below it.
    const double yn = breath - 0.33 + 0.014 * P.droop;
    const double ys = yn + 0.0475;
    // The head sits 0.14 from the neck, turned headTilt degrees about it, then mapped by B.
    const Point headCentre = B({0.14 * std::sin(rad(P.headTilt)),
                                yn - 0.14 * std::cos(rad(P.headTilt)) + 0.035 * P.droop});
    const Point Ls = B({-0.176, ys}), Rs = B({0.176, ys});

    const auto arm = [](Point shoulder, double alpha, double beta, double side) {
        const Point elbow{shoulder.x + side * 0.15 * std::sin(rad(alpha)),
                          shoulder.y + 0.15 * std::cos(rad(alpha))};
        const Point hand{elbow.x + side * 0.14 * std::sin(rad(beta)),
                         elbow.y + 0.14 * std::cos(rad(beta))};
        return std::array<Point, 3>{shoulder, elbow, hand};
    };
    // The tilt is added on one side and subtracted on the other because side mirrors x, so both
    // arms turn with the body.
    const double la = P.left.shoulder + P.tilt, ra = P.right.shoulder - P.tilt;
    const auto leftArm = arm(Ls, la, la + P.left.elbow, -1);
    const auto rightArm = arm(Rs, ra, ra + P.right.elbow, 1);

    // Foot targets are not mapped by B, so the feet stay planted near x 0.387 and 0.613 while the
    // hips move; only 0.3 of the shift reaches them.
    const Leg leftLeg =
        solveLeg(B({-0.073, -0.02}),
                 {0.387 + 0.3 * P.shift + P.leftFoot.x, 0.93 - P.lift - P.leftFoot.y}, true);
    const Leg rightLeg =
        solveLeg(B({0.073, -0.02}),
                 {0.613 + 0.3 * P.shift + P.rightFoot.x, 0.93 - P.lift - P.rightFoot.y}, false);

    const double s = std::min(width, height);
    // F scales by the shorter side, centres the figure horizontally and raises the unit square's
    // bottom 0.03·s above the area's bottom edge.
    const ui::Affine F{s, 0, 0, s, (width - s) / 2, height - s - 0.03 * s};

    Scene scene;
    for (const Leg& leg : {leftLeg, rightLeg}) {
        scene.legs.moveTo(F(leg.hip));
        scene.legs.lineTo(F(leg.knee));
        scene.legs.lineTo(F(leg.foot));
    }
    scene.legWidth = 0.098 * s;
    ui::VectorPath torso;
    // The torso spans from shoulder height down to 0.07 in body coordinates, so it follows the
    // breath and tilt through B, then F.
    torso.addRoundedRect({-0.122, ys, 0.244, 0.07 - ys}, 0.03);
    scene.torso = torso.mapped(B.then(F));
    scene.limbs.moveTo(F(Ls));
    scene.limbs.lineTo(F(Rs));
    for (const auto& a : {leftArm, rightArm}) {
        scene.limbs.moveTo(F(a[0]));
        scene.limbs.lineTo(F(a[1]));
        scene.limbs.lineTo(F(a[2]));
    }
    scene.armWidth = 0.095 * s;
    scene.head.addCircle(F(headCentre), 0.108 * s);
    // The colour moves from white to (0.19, 0.82, 0.35) at human 1. Opacity is 0.45 with both
    // strengths at 0, reaches 1 at full human, and reaches 0.725 at full machine.
    scene.rgb = {1 - 0.81 * human, 1 - 0.18 * human, 1 - 0.65 * human};
    scene.opacity = 0.45 + 0.55 * std::max(human, 0.5 * ai);
    return scene;
}

} // namespace vvx::voicecheck
