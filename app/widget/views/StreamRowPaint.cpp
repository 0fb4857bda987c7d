// The stream row of the popover: the microphone end with its rings, the waveform track with the
// lock chip in its middle, and the virtual-microphone end. The track advances the wave stream
// once per drawn frame.
#include "app/motion/LockGlyph.h"
#include "app/qtkit/Blur.h"
#include "app/qtkit/QtPaths.h"
#include "app/qtkit/WidgetPalette.h"
#include "app/widget/StreamRowFrame.h"
#include "app/widget/WaveBars.h"
#include "app/widget/WidgetGlyphs.h"
#include "app/widget/views/WidgetView.h"

#include <QPainterPath>

#include <cmath>
#include <limits>

namespace vvx::app {

namespace {

using Phase = control::WidgetModel::Phase;

void drawBars(QPainter& p, const std::vector<ui::BarShape>& bars) {
    for (const auto& bar : bars) {
        const QColor colour =
            QColor::fromRgbF(static_cast<float>(bar.red), static_cast<float>(bar.green),
                             static_cast<float>(bar.blue), static_cast<float>(bar.opacity));
        if (bar.stroked) {
            p.setBrush(Qt::NoBrush);
            QPen pen(colour, bar.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            p.setPen(pen);
            p.drawPath(toPainterPath(bar.path));
        } else {
            p.fillPath(toPainterPath(bar.path), colour);
        }
    }
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    ui::VectorPath path;
    path.addRoundedRect({r.x(), r.y(), r.width(), r.height()}, radius);
    return toPainterPath(path);
}

} // namespace

void WidgetView::paintEnd(QPainter& p, QPointF centre, const ui::VectorPath& glyph,
                          double highlight) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette::white(0.14 + 0.08 * highlight));
    p.drawEllipse(centre, 14.3, 14.3);
    palette::strokeGlyph(p, glyph, centre, 14.3, palette::rgb(214, 214, 214), 1.8);
}

void WidgetView::paintStreamRow(QPainter& p, double now) {
    const QRectF mic = micEndRect();
    // The rings pulse with the microphone's level, over the track's end.
    const auto rings = ui::ripples(now, model_.wave().micLevel());
    paintTrack(p, now);
    p.save();
    p.setBrush(Qt::NoBrush);
    for (const auto& ring : rings) {
        p.setPen(QPen(palette::white(0.3 * ring.opacity), 1.5));
        const double r = 14.3 * ring.scale;
        p.drawEllipse(mic.center(), r, r);
    }
    p.restore();
    paintEnd(p, mic.center(), ui::micGlyphPath(), micHover_.value(now));
    paintEnd(p, mic.center() + QPointF(377 - 2 * 14.95 - 28.6, 0), ui::cameraGlyphPath(), 0);
    p.fillRect(QRectF(13, mic.center().y() + 23.4 + 16.9 - 1, 377 - 26, 1), palette::white(0.12));
}

void WidgetView::paintTrack(QPainter& p, double now) {
    const QRectF chip = chipRect();
    const QRectF track(chip.center().x() - 143, chip.center().y() - 23.4, 286, 46.8);
    auto& wave = model_.wave();
    const bool protecting = model_.phase() == Phase::protecting;
    ui::TrackInputs in;
    in.phase = static_cast<ui::TrackInputs::Phase>(model_.phase());
    in.sinceEpoch = now;
    in.locked = model_.locked();
    if (model_.lockChangedAt() != 0)
        in.sinceLockChange = now - static_cast<double>(model_.lockChangedAt()) / 1e9;
    in.sinceShown = now - presenter_.presentedAt();
    in.reduceMotion = hooks_.reduceMotion && hooks_.reduceMotion();
    const ui::TrackFrame frame = ui::trackFrame(in);
    const bool live = interactive();
    wave.advance(now, protecting, hoverChip_ && live, pressingChip_ && live, track.width(),
                 track.height(), frame.tintTarget);
    const double reveal = frame.revealLimitShare >= 1
                              ? std::numeric_limits<double>::infinity()
                              : (track.width() + 28) * frame.revealLimitShare;
    const auto bars = ui::waveBars(wave, now, reveal);

    p.save();
    p.translate(track.topLeft());
    const double s = (1 + 0.045 * wave.hover() - 0.07 * wave.press()) * frame.scale;
    const QRectF local(track.width() / 2 - 20.8, track.height() / 2 - 20.8, 41.6, 41.6);
    const QRectF scaled(local.center().x() - 20.8 * s, local.center().y() - 20.8 * s, 41.6 * s,
                        41.6 * s);
    const double radius = ui::kChipCorner * s;
    const QPainterPath chipPath = roundedRect(scaled, radius);

    // Bars outside the chip.
    p.save();
    QPainterPath outside;
    outside.addRect(QRectF(-20, -20, track.width() + 40, track.height() + 40));
    outside.addPath(chipPath);
    outside.setFillRule(Qt::OddEvenFill);
    p.setClipPath(outside);
    drawBars(p, bars);
    p.restore();

    p.setOpacity(p.opacity() * frame.chipOpacity);
    const double tint = wave.tint(), hover = wave.hover();
    if (hover > 0.01) {
        const double l = 2.86 * hover;
        const QPainterPath halo = roundedRect(scaled.adjusted(-l, -l, l, l), radius + l) - chipPath;
        p.fillPath(halo, palette::white(0.1 * hover * (1 - tint)));
    }
    if (tint > 0.01) {
        const double g = protecting ? 13 * (0.2 + 0.55 * wave.chipLevel()) : 2.6;
        const QPainterPath glow = roundedRect(scaled.adjusted(-g, -g, g, g), radius + g) - chipPath;
        QColor violet = palette::deepViolet;
        violet.setAlphaF(static_cast<float>(0.26 * tint));
        p.fillPath(glow, violet);
    }

    // The chip's body: frosted bars behind a tinted glass.
    p.save();
    p.setClipPath(chipPath);
    {
        const QRect area = scaled.adjusted(-8, -8, 8, 8).toAlignedRect();
        QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter q(&layer);
        q.setRenderHint(QPainter::Antialiasing);
        q.translate(-area.topLeft());
        drawBars(q, bars);
        q.end();
        p.drawImage(area.topLeft(), blurred(layer, 3.9));
    }
    const auto f = [tint](double k) { return static_cast<float>(1 - k * tint / 255); };
    QLinearGradient glass(scaled.center().x(), scaled.top(), scaled.center().x(), scaled.bottom());
    glass.setColorAt(
        0, QColor::fromRgbF(f(116), f(173), f(10), static_cast<float>(0.2 + 0.62 * tint)));
    glass.setColorAt(
        1, QColor::fromRgbF(f(131), f(197), f(18), static_cast<float>(0.1 + 0.68 * tint)));
    p.fillPath(chipPath, glass);
    QPainterPathStroker rim;
    rim.setWidth(2);
    rim.setCapStyle(Qt::FlatCap);
    rim.setJoinStyle(Qt::MiterJoin);
    p.fillPath(rim.createStroke(chipPath).intersected(chipPath),
               palette::white(0.18 + 0.04 * tint + 0.14 * hover));
    p.fillPath(chipPath - chipPath.translated(0, 1), palette::white(0.22 + 0.08 * tint));
    p.restore();

    // The lock.
    const double q = 29.9 * s / 69;
    p.translate(scaled.center().x() - 24 * q, scaled.center().y() - 25.5 * q);
    p.scale(q, q);
    const QColor ink = palette::white(std::min(0.85 + 0.15 * tint + 0.15 * hover, 1.0));
    p.fillPath(toPainterPath(ui::VectorPath::fromGlyph(ui::lockBodyPath()), Qt::OddEvenFill), ink);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(toPainterPath(ui::VectorPath::fromGlyph(ui::micHolderPath())));
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    QPainterPath shackle = toPainterPath(ui::VectorPath::fromGlyph(ui::shackleStemPath()));
    shackle.addPath(toPainterPath(ui::VectorPath::fromGlyph(ui::shacklePath(frame.lift))));
    p.drawPath(shackle);
    p.restore();
}

} // namespace vvx::app
