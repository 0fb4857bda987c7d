#pragma once
// The lock glyph's geometry without a toolkit: a padlock whose body sits in a microphone holder.
// Paths live in a design space with y growing downwards; angles turn from +x towards +y. The
// drawing code maps them into its own rectangle (designToRect) and strokes them 4 units wide.

#include <vector>

namespace vvx::ui {

struct Point {
    double x = 0, y = 0;
};

// One step of a path: move, line, arc (centre, radius, start angle and sweep in radians) or
// close. An arc joins the current point to its start with a line.
struct PathStep {
    enum class Kind { move, line, arc, close } kind;
    Point point;  // move, line
    Point centre; // arc
    double radius = 0, start = 0, sweep = 0;
    Point arcEnd() const;
};
using GlyphPath = std::vector<PathStep>;

// The design box: x 4 to 44, y -9 to 60; its centre (24, 25.5) maps to the rectangle's centre.
inline constexpr double kGlyphLeft = 4, kGlyphTop = -9, kGlyphWidth = 40, kGlyphHeight = 69;
inline constexpr double kGlyphLineWidth = 4;

const GlyphPath& lockBodyPath();    // filled even-odd: the keyhole stays empty
const GlyphPath& micHolderPath();   // stroked, round caps
const GlyphPath& shackleStemPath(); // stroked, butt caps
GlyphPath shacklePath(double lift); // stroked, butt caps

// Width of the status image for a height: ceil(40 / 69 × height).
int lockImageWidth(int height);

// Where design point p lands in a rectangle (top-left origin, y down) of the given size.
Point designToRect(Point p, double left, double top, double width, double height);

} // namespace vvx::ui
