#pragma once
// Vector paths without a toolkit: moves, lines, cubic curves and closes, with arcs and rounded
// rectangles turned into cubics, so every shape the views draw is plain data that tests can
// read and the drawing edge turns into its own path type. y grows downwards.

#include "app/motion/Affine.h"
#include "app/motion/LockGlyph.h"

#include <vector>

namespace vvx::ui {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
    Rect grown(double dx, double dy) const {
        return {x - dx, y - dy, width + 2 * dx, height + 2 * dy};
    }
    // Scaled about its centre.
    Rect scaled(double s) const;
    bool operator==(const Rect&) const = default;
};

struct PathElement {
    enum class Kind { move, line, cubic, close } kind;
    Point to;     // move, line, cubic
    Point c1, c2; // cubic
};

class VectorPath {
  public:
    void moveTo(Point p);
    void lineTo(Point p);
    void cubicTo(Point c1, Point c2, Point to);
    void quadTo(Point control, Point to);
    void close();
    // An arc of a circle (angles in radians, from +x towards +y); joins the current point with a
    // line, or starts a figure when there is none.
    void arc(Point centre, double radius, double start, double sweep);
    void addRoundedRect(const Rect& rect, double radius);
    void addCircle(Point centre, double radius);
    void addPath(const VectorPath& other);

    const std::vector<PathElement>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    // Every point scaled by s about the origin, then moved by (dx, dy).
    VectorPath transformed(double s, double dx, double dy) const;
    VectorPath mapped(const Affine& map) const;

    static VectorPath fromGlyph(const GlyphPath& glyph);

    // The path whose every point lies t of the way from a to b; a and b have the same elements.
    friend VectorPath interpolate(const VectorPath& a, const VectorPath& b, double t);

  private:
    std::vector<PathElement> elements_;
    Point current_;
    bool hasCurrent_ = false;
};

VectorPath interpolate(const VectorPath& a, const VectorPath& b, double t);

// Handle length of a quarter-circle cubic, as a share of the radius.
inline constexpr double kQuarterHandle = 0.5523;

} // namespace vvx::ui
