/*
 * Describes the lock glyph as lists of PathStep in design units. The body, holder and stem never
 * change, so each is built once in a function-local static. The shackle is rebuilt for each lift.
 * The helpers fill one PathStep per kind, and only arc converts degrees to radians. lockImageWidth
 * and designToRect scale design units by height over kGlyphHeight, so the glyph keeps its
 * proportions in any rectangle.
 */
#include "app/motion/LockGlyph.h"

#include <cmath>
#include <numbers>

namespace vvx::ui {

namespace {

constexpr double kDegree = std::numbers::pi / 180;

PathStep move(double x, double y) {
    return {PathStep::Kind::move, {x, y}, {}, 0, 0, 0};
}
PathStep line(double x, double y) {
    return {PathStep::Kind::line, {x, y}, {}, 0, 0, 0};
}
PathStep arc(double cx, double cy, double r, double startDegrees, double sweepDegrees) {
    // Degrees become radians here, so every arc step holds radians, as arcRadians does.
    return {PathStep::Kind::arc, {}, {cx, cy}, r, startDegrees * kDegree, sweepDegrees * kDegree};
}
PathStep arcRadians(double cx, double cy, double r, double start, double sweep) {
    return {PathStep::Kind::arc, {}, {cx, cy}, r, start, sweep};
}
PathStep close() {
    return {PathStep::Kind::close, {}, {}, 0, 0, 0};
}

} // namespace

Point PathStep::arcEnd() const {
    // For example, arc(30, 25, 5, -90, 90) ends at angle 0, at (35, 25).
    return {centre.x + radius * std::cos(start + sweep),
            centre.y + radius * std::sin(start + sweep)};
}

const GlyphPath& lockBodyPath() {
    static const GlyphPath path = [] {
        // (25.4, 31.65) is (24 + 1.4, 29 + 2.65), about 3 from the keyhole centre. So alpha is
        // that point's angle, and the second keyhole arc starts exactly where the last line ends.
        const double alpha = std::atan2(2.65, 1.4);
        const double quarter = std::numbers::pi / 2;
        // The outline has top corners of radius 5 and a half-circle bottom of radius 11 from (35,
        // 33) to (13, 33). The keyhole's first arc runs from the top (24, 26) to (22.6, 31.65),
        // the mirror of the second arc's start.
        return GlyphPath{move(18, 20), line(30, 20), arc(30, 25, 5, -90, 90), line(35, 33),
                         arc(24, 33, 11, 0, 180), line(13, 25), arc(18, 25, 5, 180, 90), close(),
                         // The keyhole, a second figure that the even-odd rule leaves empty.
                         move(24, 26), arcRadians(24, 29, 3, -quarter, -(alpha + quarter)),
                         line(21.6, 37), line(26.4, 37), line(25.4, 31.65),
                         arcRadians(24, 29, 3, alpha, -(alpha + quarter)), close()};
    }();
    return path;
}

const GlyphPath& micHolderPath() {
    static const GlyphPath path{move(8, 27),  line(8, 33),  arc(24, 33, 16, 180, -180),
                                line(40, 27), move(24, 49), line(24, 57),
                                move(16, 57), line(32, 57)};
    return path;
}

const GlyphPath& shackleStemPath() {
    static const GlyphPath path{move(17, 22), line(17, 13)};
    return path;
}

GlyphPath shacklePath(double lift) {
    // The lift raises every point. At 0 the legs end at y 22, and the arc's top, at angle 270°,
    // sits at y 7.
    return {move(17, 22 - lift), line(17, 14 - lift), arc(24, 14 - lift, 7, 180, 180),
            line(31, 22 - lift)};
}

int lockImageWidth(int height) {
    // For example, height 58 gives ceil(33.62) = 34, the popover's 34×58 icon.
    return static_cast<int>(std::ceil(kGlyphWidth / kGlyphHeight * height));
}

Point designToRect(Point p, double left, double top, double width, double height) {
    const double s = height / kGlyphHeight;
    // At height 69 the scale is 1, and the design centre (24, 25.5) lands on the rectangle's
    // centre.
    return {left + width / 2 + (p.x - 24) * s, top + height / 2 + (p.y - 25.5) * s};
}

} // namespace vvx::ui
