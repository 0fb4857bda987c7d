/*
 * Builds fonts in the pinned typeface and strokes 24-unit glyphs into a square, saving and
 * restoring the painter's state around each glyph.
 */
#include "app/qtkit/WidgetPalette.h"

#include "app/qtkit/QtPaths.h"

#include <QPen>

namespace vvx::app::palette {

QFont font(double pixels, QFont::Weight weight) {
    QFont f(family);
    f.setPixelSize(static_cast<int>(pixels + 0.5));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void strokeGlyph(QPainter& p, const ui::VectorPath& glyph, QPointF centre, double side,
                 const QColor& colour, double lineWidth) {
    // k scales the 24-unit box to side: a side of 48 gives k = 2, so a line width of 1.5 strokes 3
    // pixels wide.
    const double k = side / 24;
    p.save();
    p.setBrush(Qt::NoBrush);
    QPen pen(colour, lineWidth * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPath(toPainterPath(glyph.transformed(k, centre.x() - 12 * k, centre.y() - 12 * k)));
    p.restore();
}

} // namespace vvx::app::palette
