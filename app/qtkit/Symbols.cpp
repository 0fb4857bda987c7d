/*
 * paintSymbol draws a named symbol into a square. It saves the painter, translates and scales so
 * the square becomes the unit square, draws, and restores, so the caller's pen, brush and
 * transform come back unchanged. Names not handled here go on to paintStickSymbol. Many symbols
 * are filled shapes with cut-outs made by path subtraction, so their holes show the background
 * beneath rather than a colour.
 */
#include "app/qtkit/Symbols.h"

#include "app/qtkit/StickSymbols.h"

#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace vvx::settings {
namespace {

// Each symbol is drawn in a 1 × 1 square; outlined symbols use a line of `line` units.
constexpr double line = 0.09;

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// The dot and the bar of the "i" are cut out of a disc of radius 0.46.
void info(QPainter& p, const QColor& c) {
    QPainterPath cut;
    cut.addEllipse(QPointF(0.5, 0.3), 0.07, 0.07);
    cut.addRoundedRect(QRectF(0.44, 0.42, 0.12, 0.34), 0.05, 0.05);
    p.fillPath(circle(0.5, 0.5, 0.46).subtracted(cut), c);
}

// Each tooth is rotated i × 45° about the centre, by moving the centre to the origin, rotating and
// moving back. The teeth run from 0.03 to 0.23, so they reach past the body's edge at 0.16. After
// the union, a hole of radius 0.13 is cut out of the middle.
void gear(QPainter& p, const QColor& c) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform turn;
        turn.translate(0.5, 0.5).rotate(i * 45.0).translate(-0.5, -0.5);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(0.42, 0.03, 0.16, 0.2), 0.03, 0.03);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body = circle(0.5, 0.5, 0.34).united(teeth);
    p.fillPath(body.subtracted(circle(0.5, 0.5, 0.13)), c);
}

// Seven bars 0.08 wide start every 0.14 from x = 0.08, so the last one ends at exactly 1.0. Each
// bar is centred on y = 0.5.
void waveform(QPainter& p, const QColor& c) {
    const double heights[] = {0.2, 0.45, 0.75, 0.5, 0.9, 0.55, 0.3};
    for (int i = 0; i < 7; ++i) {
        const double x = 0.08 + i * 0.14, h = heights[i];
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, 0.5 - h / 2, 0.08, h), 0.04, 0.04);
        p.fillPath(bar, c);
    }
}

// The head is a triangle with its tip at the origin, pointing along +x. It is rotated by
// angleDegrees (clockwise on screen, since y points down) and then moved to tip.
void arrowHead(QPainter& p, const QColor& c, QPointF tip, double angleDegrees) {
    QTransform t;
    t.translate(tip.x(), tip.y()).rotate(angleDegrees);
    QPolygonF head({QPointF(0, 0), QPointF(-0.2, -0.12), QPointF(-0.2, 0.12)});
    QPainterPath path;
    path.addPolygon(t.map(head));
    path.closeSubpath();
    p.fillPath(path, c);
}

// Two arcs on a ring of radius 0.36 run from 30° to 160° and from 210° to 340°. The heads sit at
// the 30° and 210° points, the start of each arc, turned 60° and 240° so that the arrows chase
// each other around the ring.
void circularArrows(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, line, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(0.14, 0.14, 0.72, 0.72);
    p.drawArc(ring, 30 * 16, 130 * 16);
    p.drawArc(ring, 210 * 16, 130 * 16);
    arrowHead(p, c,
              QPointF(0.5 + 0.36 * std::cos(std::numbers::pi / 6),
                      0.5 - 0.36 * std::sin(std::numbers::pi / 6)),
              60);
    arrowHead(p, c,
              QPointF(0.5 - 0.36 * std::cos(std::numbers::pi / 6),
                      0.5 + 0.36 * std::sin(std::numbers::pi / 6)),
              240);
}

void counterclockwise(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, line, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 100 * 16, 300 * 16);
    // The arc runs from 100° through 300° and ends at 40°. The head sits at 1.745 rad, about 100°,
    // which is the arc's start.
    arrowHead(p, c, QPointF(0.5 + 0.36 * std::cos(1.745), 0.5 - 0.36 * std::sin(1.745)), 190);
}

void bubble(QPainter& p, const QColor& c) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0.06, 0.12, 0.88, 0.62), 0.26, 0.26);
    QPainterPath tail;
    tail.moveTo(0.2, 0.6);
    tail.lineTo(0.14, 0.92);
    tail.lineTo(0.42, 0.7);
    tail.closeSubpath();
    p.fillPath(path.united(tail), c);
}

// A tapered can joined with a lid bar and a small handle on top. The filled and outlined trash
// symbols share this shape.
QPainterPath trashShape() {
    QPainterPath can;
    can.moveTo(0.22, 0.3);
    can.lineTo(0.78, 0.3);
    can.lineTo(0.72, 0.92);
    can.lineTo(0.28, 0.92);
    can.closeSubpath();
    QPainterPath lid;
    lid.addRoundedRect(QRectF(0.12, 0.17, 0.76, 0.09), 0.04, 0.04);
    lid.addRoundedRect(QRectF(0.38, 0.08, 0.24, 0.1), 0.03, 0.03);
    return can.united(lid);
}

void trash(QPainter& p, const QColor& c, bool filled) {
    if (filled) {
        QPainterPath grooves;
        for (const double x : {0.4, 0.6})
            grooves.addRoundedRect(QRectF(x - 0.025, 0.4, 0.05, 0.4), 0.02, 0.02);
        p.fillPath(trashShape().subtracted(grooves), c);
        return;
    }
    p.setPen(QPen(c, line * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trashShape());
}

void microphone(QPainter& p, const QColor& c, bool slashed) {
    p.setPen(QPen(c, line * 0.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.36, 0.06, 0.28, 0.52), 0.14, 0.14);
    // The lower half-circle, from 180° to 360°, is the holder around the capsule. Below it come
    // the stem and the base.
    p.drawArc(QRectF(0.22, 0.24, 0.56, 0.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(0.5, 0.74), QPointF(0.5, 0.9));
    p.drawLine(QPointF(0.36, 0.92), QPointF(0.64, 0.92));
    if (slashed) p.drawLine(QPointF(0.14, 0.08), QPointF(0.86, 0.92));
}

// The tick is turned into a 0.1-wide outline with round ends and cut out of the disc, so the check
// shows the background.
void checkmarkCircle(QPainter& p, const QColor& c) {
    QPainterPathStroker stroker;
    stroker.setWidth(0.1);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath tick;
    tick.moveTo(0.3, 0.52);
    tick.lineTo(0.45, 0.67);
    tick.lineTo(0.71, 0.36);
    p.fillPath(circle(0.5, 0.5, 0.46).subtracted(stroker.createStroke(tick)), c);
}

void warning(QPainter& p, const QColor& c) {
    QPainterPath triangle;
    triangle.moveTo(0.5, 0.06);
    triangle.lineTo(0.96, 0.9);
    triangle.lineTo(0.04, 0.9);
    triangle.closeSubpath();
    QPainterPath cut;
    cut.addRoundedRect(QRectF(0.455, 0.32, 0.09, 0.32), 0.04, 0.04);
    cut.addEllipse(QPointF(0.5, 0.76), 0.055, 0.055);
    // The exclamation mark's bar and dot are cut out of the triangle.
    p.fillPath(triangle.subtracted(cut), c);
}

} // namespace

bool paintSymbol(QPainter& painter, std::string_view name, const QRectF& square,
                 const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    painter.scale(square.width(), square.height());
    // Stays true when a drawing here matched. Otherwise it takes paintStickSymbol's answer, which
    // is false for an unknown name, with nothing drawn.
    bool known = true;
    if (name == "info.circle.fill")
        info(painter, colour);
    else if (name == "gearshape.fill")
        gear(painter, colour);
    else if (name == "waveform")
        waveform(painter, colour);
    else if (name == "arrow.triangle.2.circlepath")
        circularArrows(painter, colour);
    else if (name == "bubble.left.fill")
        bubble(painter, colour);
    else if (name == "trash.fill")
        trash(painter, colour, true);
    else if (name == "trash")
        trash(painter, colour, false);
    else if (name == "mic")
        microphone(painter, colour, false);
    else if (name == "mic.slash")
        microphone(painter, colour, true);
    else if (name == "arrow.counterclockwise")
        counterclockwise(painter, colour);
    else if (name == "checkmark.circle.fill")
        checkmarkCircle(painter, colour);
    else if (name == "exclamationmark.triangle.fill")
        warning(painter, colour);
    else
        known = paintStickSymbol(painter, name, colour);
    painter.restore();
    return known;
}

} // namespace vvx::settings
