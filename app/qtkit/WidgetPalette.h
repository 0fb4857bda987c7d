#pragma once
// Colours and type of the popover's content, and small drawing helpers its parts share.

#include "app/motion/VectorPath.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace vvx::app::palette {

inline QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}
inline QColor black(double opacity) {
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity));
}
inline QColor rgb(int r, int g, int b, double opacity = 1) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
inline const QColor violet = rgb(167, 139, 250);
inline const QColor amber = rgb(251, 191, 36);
inline const QColor deepViolet = rgb(124, 58, 237);

// The pinned typeface: every surface's, the set-up page's too.
inline const QString family = QStringLiteral("Inter");
// The pinned typeface at a size in pixels (the popover's points are pixels at scale 1).
QFont font(double pixels, QFont::Weight weight = QFont::Normal);

// A glyph drawn from its 24-unit box into a square of `side` centred on `centre`.
void strokeGlyph(QPainter& p, const ui::VectorPath& glyph, QPointF centre, double side,
                 const QColor& colour, double lineWidth);

} // namespace vvx::app::palette
