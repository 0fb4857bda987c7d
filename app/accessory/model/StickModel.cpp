#include "app/accessory/model/StickModel.h"

#include "app/motion/Keyframes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::accessory {
namespace {

// The stick's size in metres: 25 × 54 × 13.5 mm with rounded corners.
constexpr double kWidth = 0.025;
constexpr double kHeight = 0.054;
constexpr double kDepth = 0.0135;
constexpr double kCorner = 0.004;
constexpr double kBevel = 0.0012;
constexpr int kCornerSteps = 6;
// The screen (135 × 240 pixels) and what surrounds it, on the upper part of the front.
constexpr double kScreenWidth = 0.0139;
constexpr double kScreenHeight = kScreenWidth * 240.0 / 135.0;
constexpr double kScreenCentreY = 0.0085;
constexpr double kBezelMargin = 0.0026;
constexpr double kButtonWidth = 0.011;
constexpr double kButtonHeight = 0.0075;
constexpr double kButtonCentreY = -0.0165;
// Front parts sit just above the body's face, so they are never hidden by it.
constexpr double kLift = 0.00005;

// The scene: the model grown 9 times, a camera 1.1 away with a 30° vertical field of view.
constexpr double kModelScale = 9.0;
constexpr double kCameraDistance = 1.1;
constexpr double kHalfFieldOfView = 15.0 * std::numbers::pi / 180.0;

struct Light {
    ModelPoint towards; // unit vector from the model to the light
    double intensity;
};
constexpr double kAmbient = 0.45;
// The lights together light a face turned to both of them a little over full: the front keeps
// its colour instead of washing out.
constexpr double kExposure = 1.0 / 1.15;

ModelPoint unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

const std::array<Light, 2>& lights() {
    static const std::array<Light, 2> all = {Light{unit(0.6, 0.8, 1.0), 0.9},
                                             Light{unit(-0.8, 0.2, 0.6), 0.35}};
    return all;
}

double dot(const ModelPoint& a, const ModelPoint& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A rounded rectangle in the x-y plane, counter-clockwise seen from +z.
std::vector<ModelPoint> roundedOutline(double width, double height, double radius, double centreY,
                                       double z) {
    std::vector<ModelPoint> outline;
    const double halfW = width / 2 - radius, halfH = height / 2 - radius;
    const std::array<std::array<double, 2>, 4> centres = {
        {{halfW, -halfH}, {halfW, halfH}, {-halfW, halfH}, {-halfW, -halfH}}};
    for (std::size_t corner = 0; corner < centres.size(); ++corner) {
        for (int step = 0; step <= kCornerSteps; ++step) {
            const double angle =
                std::numbers::pi / 2 *
                (static_cast<double>(corner) - 1 + static_cast<double>(step) / kCornerSteps);
            outline.push_back({centres[corner][0] + radius * std::cos(angle),
                               centreY + centres[corner][1] + radius * std::sin(angle), z});
        }
    }
    return outline;
}

void ring(std::vector<ModelFace>& faces, const std::vector<ModelPoint>& from,
          const std::vector<ModelPoint>& to) {
    for (std::size_t i = 0; i < from.size(); ++i) {
        const std::size_t next = (i + 1) % from.size();
        faces.push_back({{from[i], to[i], to[next], from[next]}, ModelPart::body});
    }
}

std::vector<ModelFace> buildFaces() {
    std::vector<ModelFace> faces;
    // The body: flat front and back, bevelled into the rounded sides.
    const auto front =
        roundedOutline(kWidth - 2 * kBevel, kHeight - 2 * kBevel, kCorner - kBevel, 0, kDepth / 2);
    const auto frontEdge = roundedOutline(kWidth, kHeight, kCorner, 0, kDepth / 2 - kBevel);
    const auto backEdge = roundedOutline(kWidth, kHeight, kCorner, 0, -kDepth / 2 + kBevel);
    auto back =
        roundedOutline(kWidth - 2 * kBevel, kHeight - 2 * kBevel, kCorner - kBevel, 0, -kDepth / 2);
    ring(faces, front, frontEdge);
    ring(faces, frontEdge, backEdge);
    ring(faces, backEdge, back);
    faces.push_back({front, ModelPart::body});
    std::reverse(back.begin(), back.end());
    faces.push_back({back, ModelPart::body});

    const double z = kDepth / 2 + kLift;
    faces.push_back({roundedOutline(kScreenWidth + 2 * kBezelMargin,
                                    kScreenHeight + 2 * kBezelMargin, 0.0015, kScreenCentreY, z),
                     ModelPart::bezel});
    const double w = kScreenWidth / 2, top = kScreenCentreY + kScreenHeight / 2,
                 bottom = kScreenCentreY - kScreenHeight / 2;
    faces.push_back({{{-w, top, z + kLift},
                      {w, top, z + kLift},
                      {w, bottom, z + kLift},
                      {-w, bottom, z + kLift}},
                     ModelPart::screen});
    faces.push_back(
        {roundedOutline(kButtonWidth, kButtonHeight, 0.002, kButtonCentreY, z), ModelPart::button});
    return faces;
}

// The outward normal: Newell's normal, turned away from the body's centre.
ModelPoint outwardNormal(const std::vector<ModelPoint>& points, const ModelPoint& centre) {
    ModelPoint n;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& a = points[i];
        const auto& b = points[(i + 1) % points.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    if (dot(n, centre) < 0) n = {-n.x, -n.y, -n.z};
    const double length = std::sqrt(dot(n, n));
    return length > 0 ? ModelPoint{n.x / length, n.y / length, n.z / length} : n;
}

// One turn that overshoots a little and settles: 0 at the start, 1 at the end.
double settle(double progress) {
    return (1 - std::exp(-5.5 * progress) * std::cos(5 * progress)) / 0.99884075;
}

} // namespace

const std::vector<ModelFace>& stickModelFaces() {
    static const std::vector<ModelFace> faces = buildFaces();
    return faces;
}

ModelColour partColour(ModelPart part) {
    switch (part) {
    case ModelPart::body:
        return {0.96, 0.40, 0.10};
    case ModelPart::bezel:
        return {0.06, 0.06, 0.07};
    case ModelPart::screen:
        return {0, 0, 0};
    case ModelPart::button:
        return {0.93, 0.92, 0.90};
    }
    return {};
}

std::vector<ProjectedFace> projectStick(const ModelPose& pose, double width, double height) {
    const double scale = kModelScale * pose.scale;
    const double c = std::cos(pose.turn), s = std::sin(pose.turn);
    const auto place = [&](const ModelPoint& p) {
        return ModelPoint{scale * (c * p.x + s * p.z), scale * p.y, scale * (-s * p.x + c * p.z)};
    };
    const double focal = height / 2 / std::tan(kHalfFieldOfView);
    const ModelPoint camera{0, 0, kCameraDistance};

    std::vector<ProjectedFace> visible;
    for (const auto& face : stickModelFaces()) {
        std::vector<ModelPoint> world;
        ModelPoint centre;
        for (const auto& p : face.points) {
            world.push_back(place(p));
            centre.x += world.back().x;
            centre.y += world.back().y;
            centre.z += world.back().z;
        }
        const double count = static_cast<double>(world.size());
        centre = {centre.x / count, centre.y / count, centre.z / count};
        const ModelPoint normal = outwardNormal(world, centre);
        const ModelPoint toCamera{camera.x - centre.x, camera.y - centre.y, camera.z - centre.z};
        if (dot(normal, toCamera) <= 0) continue;

        ProjectedFace out{{}, partColour(face.part), face.part, std::sqrt(dot(toCamera, toCamera))};
        for (const auto& p : world) {
            const double distance = kCameraDistance - p.z;
            out.points.push_back(
                {width / 2 + focal * p.x / distance, height / 2 - focal * p.y / distance});
        }
        if (face.part != ModelPart::screen) {
            double light = kAmbient;
            for (const auto& l : lights())
                light += l.intensity * std::max(0.0, dot(normal, l.towards));
            light *= kExposure;
            out.colour = {std::min(1.0, out.colour.r * light), std::min(1.0, out.colour.g * light),
                          std::min(1.0, out.colour.b * light)};
        }
        visible.push_back(std::move(out));
    }
    // The body is convex, so its visible faces never overlap: only the parts on its front must
    // follow it, the bezel before the screen and the button.
    std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
        const auto layer = [](ModelPart p) {
            return p == ModelPart::body ? 0 : p == ModelPart::bezel ? 1 : 2;
        };
        if (layer(a.part) != layer(b.part)) return layer(a.part) < layer(b.part);
        return a.depth > b.depth;
    });
    return visible;
}

EntranceFrame entranceAt(double seconds) {
    const auto progress = [seconds](double duration) {
        return std::clamp(seconds / duration, 0.0, 1.0);
    };
    const ui::UnitCurve easeOut = ui::UnitCurve::easeOut();
    EntranceFrame frame;
    frame.opacity = easeOut(progress(0.6));
    frame.pose.scale = 0.9 + 0.1 * easeOut(progress(0.9));
    frame.pose.turn = -2 * std::numbers::pi * (1 - settle(progress(kEntranceSeconds)));
    return frame;
}

} // namespace vvx::accessory
