/*
 * Builds the popover's outline path and the shapes it is drawn from. openOutline fits the body
 * into a W × H box and clamps the arrow away from the corners. collapsedOutline and shadowOutline
 * are derived from an outline, and interpolate mixes every field of two outlines, so any
 * in-between shape goes through the same path builder.
 */
#include "app/widget/PopoverOutline.h"

#include <algorithm>

namespace vvx::ui {

VectorPath popoverOutlinePath(const OutlineGeometry& g) {
    const double minX = g.rect.x, maxX = g.rect.right(), top = g.rect.y, maxY = g.rect.bottom();
    const double r = g.cornerRadius, k = kQuarterHandle * r, c = g.nubCentre;
    // The arrow is laid out in 26 units of u across its width, so its tip at c lies at left + 13u;
    // with nubWidth or nubHeight at 0 the arrow flattens into the top edge.
    const double tip = top - g.nubHeight, left = c - g.nubWidth / 2, u = g.nubWidth / 26;
    VectorPath p;
    // The path starts just after the top-left corner and runs along the top, through the arrow,
    // then clockwise round the body; each corner is one cubic whose handles sit k in from its
    // ends.
    p.moveTo({minX + r, top});
    p.lineTo({left, top});
    p.cubicTo({left + 5.5 * u, top}, {left + 8.6 * u, tip}, {c, tip});
    p.cubicTo({left + 17.4 * u, tip}, {left + 20.5 * u, top}, {left + 26 * u, top});
    p.lineTo({maxX - r, top});
    p.cubicTo({maxX - r + k, top}, {maxX, top + r - k}, {maxX, top + r});
    p.lineTo({maxX, maxY - r});
    p.cubicTo({maxX, maxY - r + k}, {maxX - r + k, maxY}, {maxX - r, maxY});
    p.lineTo({minX + r, maxY});
    p.cubicTo({minX + r - k, maxY}, {minX, maxY - r + k}, {minX, maxY - r});
    p.lineTo({minX, top + r});
    p.cubicTo({minX, top + r - k}, {minX + r - k, top}, {minX + r, top});
    p.close();
    return p;
}

OutlineGeometry openOutline(double width, double height, double nubX) {
    // The body is inset 1 px at the sides, and its top at kOutlineTop leaves room for the arrow;
    // the height subtracts kOutlineTop + 1, so the bottom ends 1 px above the box's bottom.
    const Rect rect{1, kOutlineTop, width - 2, height - 11.75};
    // The right limit is applied last, so it wins on a body too narrow for both.
    const double c = std::min(rect.right() - kNubMargin, std::max(nubX, rect.x + kNubMargin));
    return {rect, 13, c, 23.4, 9.75};
}

OutlineGeometry collapsedOutline(double width, double height, double nubX) {
    const double c = openOutline(width, height, nubX).nubCentre;
    // A radius of 11 on a 22 px height rounds each short end fully; the zero arrow size drops the
    // nub.
    return {{c - 20, 1, 40, 22}, 11, c, 0, 0};
}

OutlineGeometry shadowOutline(const OutlineGeometry& g, double inset) {
    // Each inset is capped at half the rectangle's size so the shrunk box cannot turn inside out,
    // and the radius is floored at 0.
    const double dx = std::min(g.rect.width / 2, inset), dy = std::min(g.rect.height / 2, inset);
    return {g.rect.grown(-dx, -dy), std::max(g.cornerRadius - inset, 0.0), g.nubCentre, 0, 0};
}

OutlineGeometry interpolate(const OutlineGeometry& a, const OutlineGeometry& b, double t) {
    // No clamping, so a t outside [0, 1] extrapolates every field.
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return {{mix(a.rect.x, b.rect.x), mix(a.rect.y, b.rect.y), mix(a.rect.width, b.rect.width),
             mix(a.rect.height, b.rect.height)},
            mix(a.cornerRadius, b.cornerRadius),
            mix(a.nubCentre, b.nubCentre),
            mix(a.nubWidth, b.nubWidth),
            mix(a.nubHeight, b.nubHeight)};
}

} // namespace vvx::ui
