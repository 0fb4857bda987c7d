#pragma once
// The human figure, the face of a human voice: a line-drawn person that stands idly, waves,
// sways and cheers more as the human share rises, turning green, and throws its hands to its
// head as the machine share rises. Pure functions of the two strengths and the time; posed in a
// unit space (y down, the ground at 0.93) and fitted into the drawing area at the end.

#include "app/motion/VectorPath.h"

#include <array>

namespace vvx::voicecheck {

struct HumanIcon {
    // Degrees from hanging straight down, positive away from the body; the elbow bends further.
    struct Arm {
        double shoulder = 0, elbow = 0;
    };
    struct Pose {
        Arm left, right;
        double tilt = 0, headTilt = 0; // degrees
        double shift = 0, dip = 0, lift = 0, droop = 0;
        ui::Point leftFoot, rightFoot; // x added to the foot, y raises it
    };
    struct Scene {
        ui::VectorPath legs; // stroked
        double legWidth = 0;
        ui::VectorPath torso; // filled
        ui::VectorPath limbs; // stroked: the shoulder bar and both arms
        double armWidth = 0;
        ui::VectorPath head; // filled
        std::array<double, 3> rgb{};
        double opacity = 0;
    };

    static Scene scene(double width, double height, double human, double ai, double now);
    static Pose idlePose(double t);
    // Wave, sway, wave, cheer, repeating every 15 s.
    static Pose cyclePose(double t);
    // The idle head turn, -1 … 1 over 7 s.
    static double headTurn(double t);
};

} // namespace vvx::voicecheck
