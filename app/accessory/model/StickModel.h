#pragma once
// The stick as a small 3-D model of our own: a rounded orange body with a black screen bezel,
// the screen and the front button, seen by a perspective camera and lit by an ambient light and
// two directional lights. Projection and shading are done here, so a view only fills the
// polygons it is given, back to front, and maps the live screen onto the screen's quad.

#include <array>
#include <vector>

namespace vvx::accessory {

struct ModelPoint {
    double x = 0, y = 0, z = 0;
};

struct ModelColour {
    double r = 0, g = 0, b = 0; // 0...1
};

enum class ModelPart { body, bezel, screen, button };

struct ModelFace {
    std::vector<ModelPoint> points; // counter-clockwise seen from outside
    ModelPart part;
};

// The stick's faces in metres, centred on the origin, its screen facing +z.
const std::vector<ModelFace>& stickModelFaces();
// The surface colour of each part before lighting.
ModelColour partColour(ModelPart part);

struct ProjectedFace {
    std::vector<std::array<double, 2>> points; // view pixels, y down
    ModelColour colour;                        // lit; the screen is unlit (it shines)
    ModelPart part;
    double depth; // distance from the camera of the face's centre
};

struct ModelPose {
    double turn = 0;  // radians about the vertical axis
    double scale = 1; // the holder's scale (the entrance grows it from 0.9)
};

// The visible faces for a view of `width` × `height` pixels, farthest first; the screen's four
// points run top-left, top-right, bottom-right, bottom-left.
std::vector<ProjectedFace> projectStick(const ModelPose& pose, double width, double height);

// The entrance: a fade-in over 0.6 s, a growth from 0.9 to 1 over 0.9 s (both easing out) and
// one full turn that overshoots slightly and settles over 2.4 s.
struct EntranceFrame {
    double opacity;
    ModelPose pose;
};
EntranceFrame entranceAt(double seconds);
inline constexpr double kEntranceSeconds = 2.4;

} // namespace vvx::accessory
