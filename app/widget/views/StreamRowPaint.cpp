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

// A bar made ready to draw: its path, colour and the area its ink may cover.
struct PaintedBar {
    QPainterPath path;
    QColor colour;
    bool stroked = false;
    double lineWidth = 0;
    QRectF reach;
};

std::vector<PaintedBar> paintedBars(const std::vector<ui::BarShape>& bars) {
    std::vector<PaintedBar> out;
    out.reserve(bars.size());
    for (const auto& bar : bars) {
        PaintedBar b{toPainterPath(bar.path),
                     QColor::fromRgbF(static_cast<float>(bar.red), static_cast<float>(bar.green),
                                      static_cast<float>(bar.blue),
                                      static_cast<float>(bar.opacity)),
                     bar.stroked,
                     bar.lineWidth,
                     {}};
        // A stroke reaches half its width beyond the path, a round cap as far; one more point
        // covers the antialiased edge.
        const double margin = (bar.stroked ? bar.lineWidth / 2 : 0) + 1;
        b.reach = b.path.controlPointRect().adjusted(-margin, -margin, margin, margin);
        out.push_back(std::move(b));
    }
    return out;
}

void drawBar(QPainter& p, const PaintedBar& bar) {
    if (bar.stroked) {
        p.setBrush(Qt::NoBrush);
        QPen pen(bar.colour, bar.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawPath(bar.path);
    } else {
        p.fillPath(bar.path, bar.colour);
    }
}

// The bars whose ink may fall in `area`, in order: the others would draw nothing there.
void drawBars(QPainter& p, const std::vector<PaintedBar>& bars, const QRectF& area) {
    for (const auto& bar : bars)
        if (bar.reach.intersects(area)) drawBar(p, bar);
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
    for (const auto& ring : rings) {
        // A line 1.5 wide around the circle, filled as the space between two circles: the
        // same ink without building a stroke every frame.
        const double r = 14.3 * ring.scale;
        QPainterPath line;
        line.addEllipse(mic.center(), r + 0.75, r + 0.75);
        line.addEllipse(mic.center(), r - 0.75, r - 0.75);
        line.setFillRule(Qt::OddEvenFill);
        p.fillPath(line, palette::white(0.3 * ring.opacity));
    }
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
    double reveal = frame.revealLimitShare >= 1 ? std::numeric_limits<double>::infinity()
                                                : (track.width() + 28) * frame.revealLimitShare;
    // A lock that can't act lets nothing through: the voice fades out before it reaches the chip.
    if (!live && !protecting)
        reveal = std::min(reveal, track.width() / 2 - control::WaveStream::chipSize / 2);
    const auto bars = paintedBars(ui::waveBars(wave, now, reveal));

    p.save();
    p.translate(track.topLeft());
    const double s = (1 + 0.045 * wave.hover() - 0.07 * wave.press()) * frame.scale;
    const QRectF local(track.width() / 2 - 20.8, track.height() / 2 - 20.8, 41.6, 41.6);
    const QRectF scaled(local.center().x() - 20.8 * s, local.center().y() - 20.8 * s, 41.6 * s,
                        41.6 * s);
    const double radius = ui::kChipCorner * s;
    const QPainterPath chipPath = roundedRect(scaled, radius);

    // Bars outside the chip: only those that reach its square need cutting around it.
    const QRectF chipReach = chipPath.controlPointRect();
    for (const auto& bar : bars)
        if (!bar.reach.intersects(chipReach)) drawBar(p, bar);
    p.save();
    QPainterPath outside;
    outside.addRect(QRectF(-20, -20, track.width() + 40, track.height() + 40));
    outside.addPath(chipPath);
    outside.setFillRule(Qt::OddEvenFill);
    p.setClipPath(outside);
    for (const auto& bar : bars)
        if (bar.reach.intersects(chipReach)) drawBar(p, bar);
    p.restore();

    p.setOpacity(p.opacity() * frame.chipOpacity);
    const double tint = wave.tint(), hover = wave.hover();
    // A grown chip around the chip, filled even-odd: the ring between them.
    const auto ring = [&](double grow) {
        QPainterPath r = roundedRect(scaled.adjusted(-grow, -grow, grow, grow), radius + grow);
        r.addPath(chipPath);
        r.setFillRule(Qt::OddEvenFill);
        return r;
    };
    if (hover > 0.01) {
        const QPainterPath halo = ring(2.86 * hover);
        p.fillPath(halo, palette::white(0.1 * hover * (1 - tint)));
    }
    if (tint > 0.01) {
        QColor violet = palette::deepViolet;
        violet.setAlphaF(static_cast<float>(0.26 * tint));
        const QPainterPath glow = ring(protecting ? 13 * (0.2 + 0.55 * wave.chipLevel()) : 2.6);
        p.fillPath(glow, violet);
    }

    // The chip's body: frosted bars behind a tinted glass.
    const QRect area = scaled.adjusted(-8, -8, 8, 8).toAlignedRect();
    QImage frosted;
    {
        const double ratio = ratioOf(p);
        QImage layer = clearLayer(area.size(), ratio);
        QPainter q(&layer);
        q.setRenderHint(QPainter::Antialiasing);
        q.translate(-area.topLeft());
        drawBars(q, bars, QRectF(area));
        q.end();
        frosted = blurred(layer, 3.9 * ratio);
    }
    const auto f = [tint](double k) { return static_cast<float>(1 - k * tint / 255); };
    QLinearGradient glass(scaled.center().x(), scaled.top(), scaled.center().x(), scaled.bottom());
    glass.setColorAt(
        0, QColor::fromRgbF(f(116), f(173), f(10), static_cast<float>(0.2 + 0.62 * tint)));
    glass.setColorAt(
        1, QColor::fromRgbF(f(131), f(197), f(18), static_cast<float>(0.1 + 0.68 * tint)));
    // The rim and the top highlight follow the chip's size alone, which rests with the pointer.
    if (!chipEdges_ || chipEdges_->chip != scaled) {
        QPainterPathStroker rim;
        rim.setWidth(2);
        rim.setCapStyle(Qt::FlatCap);
        rim.setJoinStyle(Qt::MiterJoin);
        chipEdges_ = ChipEdges{scaled, rim.createStroke(chipPath).intersected(chipPath),
                               chipPath - chipPath.translated(0, 1)};
    }
    p.save();
    p.setClipPath(chipPath, Qt::IntersectClip);
    p.drawImage(area.topLeft(), frosted);
    p.fillPath(chipPath, glass);
    p.fillPath(chipEdges_->rim, palette::white(0.18 + 0.04 * tint + 0.14 * hover));
    p.fillPath(chipEdges_->highlight, palette::white(0.22 + 0.08 * tint));
    p.restore();

    // The lock.
    const double q = 29.9 * s / 69;
    const QColor ink = palette::white(std::min(0.85 + 0.15 * tint + 0.15 * hover, 1.0));
    const QPainterPath body =
        toPainterPath(ui::VectorPath::fromGlyph(ui::lockBodyPath()), Qt::OddEvenFill);
    const QPainterPath holder = toPainterPath(ui::VectorPath::fromGlyph(ui::micHolderPath()));
    QPainterPath shackle = toPainterPath(ui::VectorPath::fromGlyph(ui::shackleStemPath()));
    shackle.addPath(toPainterPath(ui::VectorPath::fromGlyph(ui::shacklePath(frame.lift))));
    p.save();
    p.translate(scaled.center().x() - 24 * q, scaled.center().y() - 25.5 * q);
    p.scale(q, q);
    p.fillPath(body, ink);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(holder);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(shackle);
    p.restore();
    p.restore();
}

} // namespace vvx::app
