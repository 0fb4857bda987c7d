#pragma once
// The toolkit-free geometry at the drawing edge: our paths and rectangles as Qt's.

#include "app/motion/VectorPath.h"

#include <QPainterPath>
#include <QRectF>

namespace vvx::app {

QPainterPath toPainterPath(const ui::VectorPath& path, Qt::FillRule rule = Qt::WindingFill);
inline QRectF toRectF(const ui::Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

} // namespace vvx::app
