/*
 * Turns a toolkit-free vector path into a QPainterPath, element by element and in order, under the
 * given fill rule. Each element kind maps onto the matching QPainterPath call, so subpaths, curves
 * and closes carry over unchanged.
 */
#include "app/qtkit/QtPaths.h"

namespace vvx::app {

QPainterPath toPainterPath(const ui::VectorPath& path, Qt::FillRule rule) {
    QPainterPath out;
    out.setFillRule(rule);
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case ui::PathElement::Kind::move:
            out.moveTo(e.to.x, e.to.y);
            break;
        case ui::PathElement::Kind::line:
            out.lineTo(e.to.x, e.to.y);
            break;
        case ui::PathElement::Kind::cubic:
            out.cubicTo(e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.to.x, e.to.y);
            break;
        case ui::PathElement::Kind::close:
            out.closeSubpath();
            break;
        }
    }
    return out;
}

} // namespace vvx::app
