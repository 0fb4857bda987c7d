/*
 * Vector drawings for the stick's symbols, all in unit-square coordinates, so the caller must have
 * scaled the painter to the target square first; Symbols.cpp's paintSymbol does this and falls
 * back to this file. Each name picks one drawing function, and several share a function through a
 * flag. The functions set the painter's pen and brush without restoring them, which is why
 * paintSymbol wraps the call in save/restore.
 */
#include "app/qtkit/StickSymbols.h"

#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace vvx::settings {
namespace {

// Line width in unit-square units. The painter's scale applies to it, so on a 14 px square it
// comes to about 1.3 px.
constexpr double kLine = 0.09;

// Round caps and joins keep the ends of strokes soft at small sizes.
QPen pen(const QColor& c, double width = kLine) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The slot is subtracted from the head, so it shows whatever lies beneath rather than a painted
// colour. Below the head come a neck from 0.56 to 0.70 and a pin from 0.70 to 0.96.
void plug(QPainter& p, const QColor& c) {
    QPainterPath head;
    head.addRoundedRect(QRectF(0.27, 0.06, 0.46, 0.5), 0.1, 0.1);
    QPainterPath slot;
    slot.addRoundedRect(QRectF(0.37, 0.16, 0.26, 0.1), 0.04, 0.04);
    p.fillPath(head.subtracted(slot), c);
    p.fillRect(QRectF(0.4, 0.56, 0.2, 0.14), c);
    p.fillRect(QRectF(0.46, 0.7, 0.08, 0.26), c);
}

void radiowaves(QPainter& p, const QColor& c) {
    QPainterPath dot;
    dot.addEllipse(QPointF(0.5, 0.5), 0.1, 0.1);
    p.fillPath(dot, c);
    p.setPen(pen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    for (const double r : {0.24, 0.4}) {
        const QRectF ring(0.5 - r, 0.5 - r, 2 * r, 2 * r);
        // Angles are in 1/16 degree. This arc runs from −40° to 40° on the right, and the next
        // from 140° to 220° on the left, on rings of radius 0.24 and 0.4.
        p.drawArc(ring, -40 * 16, 80 * 16);
        p.drawArc(ring, 140 * 16, 80 * 16);
    }
}

// When charging, the fill bar grows from 0.46 to 0.64 wide. The bolt plus a 0.08-wide stroke
// around it is cut out of the bar, leaving a gap about 0.04 wide around the bolt, which is then
// filled on its own.
void battery(QPainter& p, const QColor& c, bool charging) {
    p.setPen(pen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.05, 0.3, 0.8, 0.4), 0.1, 0.1);
    p.fillRect(QRectF(0.89, 0.42, 0.06, 0.16), c);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0.13, 0.38, charging ? 0.64 : 0.46, 0.24), 0.04, 0.04);
    if (charging) {
        QPainterPath bolt;
        bolt.moveTo(0.5, 0.3);
        bolt.lineTo(0.34, 0.53);
        bolt.lineTo(0.47, 0.53);
        bolt.lineTo(0.42, 0.72);
        bolt.lineTo(0.6, 0.46);
        bolt.lineTo(0.47, 0.46);
        bolt.closeSubpath();
        QPainterPathStroker rim;
        rim.setWidth(0.08);
        p.fillPath(fill.subtracted(bolt.united(rim.createStroke(bolt))), c);
        p.fillPath(bolt, c);
        return;
    }
    p.fillPath(fill, c);
}

void phone(QPainter& p, const QColor& c, bool slashed) {
    p.setPen(pen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.28, 0.05, 0.44, 0.9), 0.1, 0.1);
    p.drawLine(QPointF(0.44, 0.14), QPointF(0.56, 0.14));
    // The slash runs corner to corner, past the phone's outline.
    if (slashed) p.drawLine(QPointF(0.12, 0.1), QPointF(0.88, 0.9));
}

void lock(QPainter& p, const QColor& c, bool open) {
    QPainterPath body;
    body.addRoundedRect(QRectF(0.18, 0.44, 0.64, 0.5), 0.08, 0.08);
    p.fillPath(body, c);
    p.setPen(pen(c, 0.1));
    p.setBrush(Qt::NoBrush);
    const double shift = open ? 0.26 : 0;
    const double lift = open ? 0.06 : 0;
    QPainterPath shackle;
    shackle.moveTo(0.3 + shift, 0.46 - lift);
    shackle.lineTo(0.3 + shift, 0.3 - lift);
    shackle.arcTo(QRectF(0.3 + shift, 0.08 - lift, 0.4, 0.44), 180, -180);
    shackle.lineTo(0.7 + shift, open ? 0.32 : 0.46);
    p.drawPath(shackle);
}

void sun(QPainter& p, const QColor& c, bool large) {
    const double core = large ? 0.2 : 0.16;
    QPainterPath disc;
    disc.addEllipse(QPointF(0.5, 0.5), core, core);
    p.fillPath(disc, c);
    p.setPen(pen(c, large ? 0.08 : 0.07));
    // Eight rays, 45° apart, run from just outside the disc to the outer radius. Large: core 0.2,
    // rays from 0.28 to 0.46. Small: core 0.16, rays from 0.24 to 0.36.
    const double from = core + 0.08, to = large ? 0.46 : 0.36;
    for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        p.drawLine(QPointF(0.5 + from * std::cos(a), 0.5 + from * std::sin(a)),
                   QPointF(0.5 + to * std::cos(a), 0.5 + to * std::sin(a)));
    }
}

} // namespace

// Names must match exactly. Any other name draws nothing and returns false.
bool paintStickSymbol(QPainter& painter, std::string_view name, const QColor& colour) {
    if (name == "cable.connector")
        plug(painter, colour);
    else if (name == "dot.radiowaves.left.and.right")
        radiowaves(painter, colour);
    else if (name == "battery.75percent")
        battery(painter, colour, false);
    else if (name == "battery.100percent.bolt")
        battery(painter, colour, true);
    else if (name == "iphone")
        phone(painter, colour, false);
    else if (name == "iphone.slash")
        phone(painter, colour, true);
    else if (name == "lock.fill")
        lock(painter, colour, false);
    else if (name == "lock.open")
        lock(painter, colour, true);
    else if (name == "sun.min")
        sun(painter, colour, false);
    else if (name == "sun.max")
        sun(painter, colour, true);
    else
        return false;
    return true;
}

} // namespace vvx::settings
