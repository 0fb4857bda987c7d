#pragma once
// The bot figure, the face of machine-made voice: a rounded robot head with an antenna and two
// eyes that grows red, angry and agitated as its strength rises. Pure functions of a strength
// (0 … 1) and the time (seconds since the reference date); y grows downwards.

#include "app/motion/VectorPath.h"

#include <array>
#include <optional>
#include <vector>

namespace vvx::voicecheck {

// The head's outline: head, stem and ball wound one way and the eyes the other, so the non-zero
// rule fills their union with the eyes cut out (the parts overlap: never fill it even-odd).
struct BotShape {
    double eyes = 1;  // openness; below 0.08 drawn as a slit
    double bob = 0;   // antenna bounce, -1 … 1
    double anger = 0; // 0 round eyes, 1 angry triangles
    double look = 0;  // sideways glance, -1 … 1

    ui::VectorPath path(const ui::Rect& in) const;
};

struct BotMotion {
    double shake = 0, look = 0, tilt = 0, dx = 0, dy = 0, sparks = 0, smoke = 0;
};

struct BotIcon {
    struct Glow {
        ui::Point center;
        double radius = 0, alpha = 0;
    };
    struct Puff {
        ui::Point center;
        double radius = 0, alpha = 0;
    };
    struct Scene {
        ui::VectorPath body; // filled with the non-zero rule
        std::array<double, 3> rgb{};
        double alpha = 0;
        std::optional<Glow> glow;
        std::vector<Puff> puffs; // none or six
        std::optional<ui::VectorPath> bolts;
        double spark = 0, boltWidth = 0, sparkGlow = 0;
    };

    static Scene scene(double width, double height, double strength, double now);
    // The idle motion: shaking, glancing, spark bursts and smoke, repeating every 13.8 s.
    static BotMotion motion(double t);
};

} // namespace vvx::voicecheck
