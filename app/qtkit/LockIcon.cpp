/*
 * Paints the lock glyph, whose shapes come as design-space paths from LockGlyph, with Qt. toPath
 * maps a path into a target rectangle, and strokeGlyph fills the body and strokes the mic holder
 * and shackle, optionally widened into a halo. On top of these sit a plain glyph painter, a
 * transparent image of it, the tray's multi-size icon with a contrasting halo and the
 * application's icon on a violet rounded square.
 */
#include "app/qtkit/LockIcon.h"

#include "app/qtkit/WidgetPalette.h"

#include <QLinearGradient>

#include "app/motion/LockGlyph.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::app {

namespace {

QPainterPath toPath(const ui::GlyphPath& glyph, const QRectF& rect) {
    // Pixels per design unit, taken from the height; it scales arc radii and the line width.
    const double s = rect.height() / ui::kGlyphHeight;
    const auto map = [&](ui::Point p) {
        const auto q = ui::designToRect(p, rect.left(), rect.top(), rect.width(), rect.height());
        return QPointF(q.x, q.y);
    };
    QPainterPath path;
    for (const auto& step : glyph) {
        switch (step.kind) {
        case ui::PathStep::Kind::move:
            path.moveTo(map(step.point));
            break;
        case ui::PathStep::Kind::line:
            path.lineTo(map(step.point));
            break;
        case ui::PathStep::Kind::arc: {
            const QPointF centre = map(step.centre);
            const double r = step.radius * s;
            // Qt turns counter-clockwise on screen for positive angles; the design turns
            // towards +y (clockwise on screen).
            const double degrees = 180 / std::numbers::pi;
            // Design angles are radians turning towards +y; Qt takes degrees with positive
            // counter-clockwise, so both are negated: a sweep of pi/2 becomes -90, a clockwise
            // quarter turn on screen.
            path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -step.start * degrees,
                       -step.sweep * degrees);
            break;
        }
        case ui::PathStep::Kind::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

// The glyph's shapes in one colour, every edge pushed out by widen pixels (0: the glyph itself).
void strokeGlyph(QPainter& painter, const QRectF& rect, double lift, const QColor& colour,
                 double widen) {
    const double s = rect.height() / ui::kGlyphHeight;
    QPainterPath body = toPath(ui::lockBodyPath(), rect);
    // Odd-even filling turns subpaths nested inside the body's outline into holes.
    body.setFillRule(Qt::OddEvenFill);
    painter.fillPath(body, colour);
    QPen pen(colour, ui::kGlyphLineWidth * s + 2 * widen, Qt::SolidLine, Qt::RoundCap,
             widen > 0 ? Qt::RoundJoin : Qt::MiterJoin);
    // Stroking the body's edge at 2 * widen adds widen outside the filled shape, growing it by
    // widen on every side.
    if (widen > 0) {
        QPen edge = pen;
        edge.setWidthF(2 * widen);
        painter.strokePath(body, edge);
    }
    painter.strokePath(toPath(ui::micHolderPath(), rect), pen);
    // The glyph's shackle ends flat, while the halo keeps round caps that reach past those ends.
    if (widen == 0) pen.setCapStyle(Qt::FlatCap);
    QPainterPath shackle = toPath(ui::shackleStemPath(), rect);
    shackle.addPath(toPath(ui::shacklePath(lift), rect));
    painter.strokePath(shackle, pen);
}

} // namespace

bool drawLockGlyph(QPainter& painter, const QRectF& rect, double lift, const QColor& colour) {
    // Returns false and draws nothing when the painter has no device.
    if (!painter.isActive()) return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    strokeGlyph(painter, rect, lift, colour, 0);
    painter.restore();
    return true;
}

QImage lockImage(double lift, int height, const QColor& colour) {
    // The width follows from the height through lockImageWidth, so the image fits the glyph's
    // proportions.
    QImage image(ui::lockImageWidth(height), height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawLockGlyph(painter, QRectF(0, 0, image.width(), image.height()), lift, colour);
    return image;
}

QIcon lockIcon(double lift, bool dark) {
    QIcon icon;
    // Both ends of the grey scale: whatever the panel's shade, one of the two stands out from it.
    const QColor glyph = dark ? QColor::fromRgbF(0, 0, 0, 0.85f) : QColor::fromRgbF(1, 1, 1, 0.92f);
    const QColor halo = dark ? QColor::fromRgbF(1, 1, 1, 0.9f) : QColor::fromRgbF(0, 0, 0, 0.75f);
    // Several sizes let the tray pick the one closest to its own without scaling the glyph.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // Trays show square icons: the glyph stands centred in a square, inside a halo of the
        // opposite shade so that it shows on a panel of its own shade too.
        QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.setRenderHint(QPainter::Antialiasing);
        // At least one pixel, else a sixteenth of the size: 16 gives 1, 22 gives 1.375, 64 gives
        // 4; the glyph is then size - 2 * widen tall, 19.25 at 22.
        const double widen = std::max(1.0, size / 16.0);
        const double height = size - 2 * widen, width = height * ui::kGlyphWidth / ui::kGlyphHeight;
        const QRectF rect((size - width) / 2, widen, width, height);
        // Halo first in the opposite shade, then the glyph over it in its own colour.
        strokeGlyph(painter, rect, lift, halo, widen);
        strokeGlyph(painter, rect, lift, glyph, 0);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(square));
    }
    return icon;
}

QImage appIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient gradient(0, 0, 0, s);
    // The application's violet, lighter at the top.
    gradient.setColorAt(0, palette::violet);
    gradient.setColorAt(1, palette::deepViolet);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    // Inset 4% on every side with corners of 22%: at 128 px the square starts at 5.12, spans
    // 117.76 and has a 28.16 radius.
    painter.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.22 * s, 0.22 * s);
    const double height = 0.6 * s, width = height * 40 / 69;
    // The glyph is 60% of the size tall and starts at 20%, leaving 20% below it as well, with the
    // shackle shut.
    drawLockGlyph(painter, QRectF((s - width) / 2, 0.2 * s, width, height), 0, Qt::white);
    return image;
}

QIcon appIcon() {
    QIcon icon;
    // Sizes up to 256 cover both small title bars and large task-bar or launcher icons.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}

} // namespace vvx::app
