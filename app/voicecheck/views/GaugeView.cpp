/*
 * Draws the gauge in a unit square with y up, mapped onto the centred square of the target. paint
 * first draws the plate image that renderBackground caches, rebuilt only when the square's side
 * changes, and then paintForeground draws the lean arc and the centre icon from the public frame.
 * During a change the leaving icon lies under the entering one, and each is either the sound bars
 * or a figure. image and exportGaugeSnapshots render frames to pictures, and samePicture lets
 * callers skip redraws.
 */
#include "app/voicecheck/views/GaugeView.h"

#include "app/qtkit/Blur.h"
#include "app/qtkit/QtPaths.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainterPathStroker>

#include <cmath>
#include <numbers>

namespace vvx::voicecheck::views {

namespace {

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

QPainterPath platePath() {
    QPainterPath path;
    path.addRoundedRect(app::toRectF(gauge::plate), gauge::plateRadius, gauge::plateRadius);
    return path;
}

// The unit square, y up, on the square of `side` at (ox, oy) of a y-down surface.
void toUnitSquare(QPainter& p, double ox, double oy, double side) {
    // With side 100 at (0, 0), unit (0, 0) lands at (0, 100), the bottom left, and (1, 1) lands at
    // (100, 0).
    p.translate(ox, oy + side);
    p.scale(side, -side);
}

QLinearGradient topToBottom(std::initializer_list<std::pair<double, double>> stops) {
    // In the y-up unit square, bottom() is the plate's highest edge, so stop 0 is at the top of
    // the plate.
    const double top = gauge::plate.bottom(), bottom = gauge::plate.y; // y up
    QLinearGradient g(0.5, top, 0.5, bottom);
    for (const auto& [at, alpha] : stops)
        g.setColorAt(at, white(alpha));
    return g;
}

QPen arcPen(const QColor& colour) {
    return QPen(colour, gauge::arcWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPainterPath ringArc(double start, double sweep) {
    ui::VectorPath arc;
    arc.arc(gauge::arcCentre, gauge::arcRadius, start, sweep);
    return app::toPainterPath(arc);
}

} // namespace

QColor leanColor(double lean) {
    const LeanTint tint = leanTint(lean);
    // Alpha runs from 0.9 at weight 0 to 1 at full weight.
    return qcolor(tint.rgb, 0.9 + 0.1 * tint.weight);
}

QImage GaugeView::renderBackground(double side, double scale) {
    // Side 128 at scale 2 gives 256 pixels.
    const int pixels = static_cast<int>(std::lround(side * scale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double unit = side * scale;

    // The plate's shadow: its shape, blurred, a little lower.
    QImage shadow(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter s(&shadow);
        s.setRenderHint(QPainter::Antialiasing);
        toUnitSquare(s, 0, 0, unit);
        s.fillPath(platePath(), QColor::fromRgbF(0, 0, 0, 0.16f));
    }
    // Blurred by 3.5% of the side in pixels.
    shadow = app::blurred(shadow, 0.035 * unit);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn before the unit transform, so the offset is 0.8% of the side in pixels, downwards.
    p.drawImage(QPointF(0, 0.008 * unit), shadow);
    toUnitSquare(p, 0, 0, unit);
    const QPainterPath plate = platePath();
    p.fillPath(plate, white(0.1));
    p.fillPath(plate, topToBottom({{0, 0.2}, {0.35, 0.05}, {0.7, 0}, {1, 0.04}}));
    QPainterPathStroker rim;
    rim.setWidth(0.009);
    // The rim is the outline of a 0.009-wide stroke along the plate's edge, filled with its own
    // top-to-bottom gradient.
    p.fillPath(rim.createStroke(plate),
               topToBottom({{0, 0.75}, {0.3, 0.18}, {0.75, 0.08}, {1, 0.3}}));
    // The faint track is half a turn that starts at angle π.
    p.strokePath(ringArc(std::numbers::pi, -std::numbers::pi), arcPen(white(0.22)));
    return image;
}

void GaugeView::paint(QPainter& painter, QSizeF size, double scale) {
    const double side = std::min(size.width(), size.height());
    if (side <= 0) return;
    const double ox = (size.width() - side) / 2, oy = (size.height() - side) / 2;
    // The cache is keyed on the side alone.
    if (!background_ || background_->side != side)
        background_ = Background{side, renderBackground(side, scale)};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(ox, oy, side, side), background_->image);
    toUnitSquare(painter, ox, oy, side);
    paintForeground(painter);
    painter.restore();
}

QImage GaugeView::image(int side, double scale) {
    const int pixels = static_cast<int>(std::lround(side * scale));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // With this ratio set, paint works in points while the image holds side × scale pixels.
    out.setDevicePixelRatio(scale);
    QPainter p(&out);
    paint(p, QSizeF(side, side), scale);
    return out;
}

bool GaugeView::samePicture(const GaugeFrame& a, const GaugeFrame& b) {
    if (a.lean != b.lean || a.voice != b.voice || a.from != b.from || a.to != b.to ||
        a.progress != b.progress)
        return false;
    // Only the figures change with time. A figure is visible when the target is a figure, or when
    // the source is one and the change is unfinished. For example, a change from the person to the
    // bars at progress 1 ignores the time.
    const bool figure = a.to != GaugeIcon::wave || (a.from != GaugeIcon::wave && a.progress < 1);
    return !figure || a.now == b.now;
}

void GaugeView::paintForeground(QPainter& p) const {
    if (const auto sweep = gauge::leanSweep(frame.lean))
        p.strokePath(ringArc(std::numbers::pi / 2, *sweep), arcPen(leanColor(frame.lean)));

    // The leaving icon is painted first so the entering one lies over it, and nothing is leaving
    // once progress reaches 1.
    if (frame.progress < 1) {
        const double f = gauge::leavingWeight(frame.progress);
        if (frame.from == GaugeIcon::wave) {
            // Bars weighted 0.001 or less are skipped as invisible.
            if (f > 0.001) paintBars(p, f, false);
        } else if (const auto at = gauge::leaving(frame.progress)) {
            paintFigure(p, frame.from, *at);
        }
    }
    const double b = gauge::enteringWeight(frame.progress);
    if (frame.to == GaugeIcon::wave) {
        if (b > 0.001) paintBars(p, b, true);
    } else if (const auto at = gauge::entering(frame.progress)) {
        paintFigure(p, frame.to, *at);
    }
}

void GaugeView::paintBars(QPainter& p, double t, bool entering) const {
    const auto bars = gauge::soundBars(frame.voice, t, entering);
    if (!bars) return;
    p.save();
    p.setPen(Qt::NoPen);
    for (const auto& bar : *bars) {
        p.setBrush(white(bar.alpha));
        p.drawRoundedRect(app::toRectF(bar.rect), 0.012, 0.012);
    }
    p.restore();
}

void GaugeView::paintFigure(QPainter& p, GaugeIcon icon, const gauge::IconPlacement& at) const {
    p.save();
    // Moved to the icon's centre, lowered by the placement's drop and scaled by its scale.
    p.translate(gauge::iconCentre.x, gauge::iconCentre.y - at.drop);
    p.scale(at.scale, at.scale);
    if (icon == GaugeIcon::human) {
        // The 24-unit box becomes 0.27 wide, its y running down.
        p.translate(-0.135, 0.135);
        p.scale(0.01125, -0.01125);
        paintHuman(p, HumanIcon::scene(24, 24, gauge::humanStrength(frame.lean), 0, frame.now),
                   at.alpha);
    } else {
        // The bot's 24-unit box becomes 0.24 wide and is centred and flipped the same way, with
        // its spark glow blurred twice as wide as on the icon sheet.
        p.translate(-0.12, 0.12);
        p.scale(0.01, -0.01);
        const auto scene = BotIcon::scene(24, 24, gauge::machineStrength(frame.lean), frame.now);
        paintBot(p, scene, at.alpha, 2 * scene.sparkGlow);
    }
    p.restore();
}

void exportGaugeSnapshots(const QString& directory) {
    QDir().mkpath(directory);
    struct Shot {
        QString name;
        GaugeFrame frame;
    };
    using I = GaugeIcon;
    std::vector<Shot> shots{
        {"rest", {0, 0, I::wave, I::wave, 1, 0.3}},
        {"unsure-human", {0.25, 0.8, I::wave, I::wave, 1, 0.3}},
        {"human", {0.85, 1, I::wave, I::human, 1, 0.3}},
        {"human-max", {1, 1, I::wave, I::human, 1, 0.3}},
        {"unsure-ai", {-0.3, 0.8, I::wave, I::wave, 1, 0.3}},
        {"ai", {-0.85, 1, I::wave, I::ai, 1, 0.3}},
    };
    // Each change is sampled in eight evenly spaced steps, i/7 for i = 0 to 7: one change from the
    // bars to the person and one from the bot back to the bars. With the six still frames above
    // and the six timed ones below, that makes 28 shots.
    for (int i = 0; i <= 7; ++i) {
        const double step = i / 7.0;
        shots.push_back({QStringLiteral("to-human-%1").arg(i),
                         {0.35 + 0.4 * step, 1, I::wave, I::human, step, 0.3}});
        shots.push_back({QStringLiteral("to-wave-%1").arg(i),
                         {-0.35 + 0.25 * step, 1, I::ai, I::wave, step, 0.3}});
    }
    const double humanTimes[] = {0.3, 4.6, 12.5}, aiTimes[] = {0.4, 4.6, 7.05};
    for (int i = 0; i < 3; ++i) {
        shots.push_back({QStringLiteral("human-anim-%1").arg(i),
                         {0.9, 1, I::human, I::human, 1, humanTimes[i]}});
        shots.push_back(
            {QStringLiteral("ai-anim-%1").arg(i), {-0.9, 1, I::ai, I::ai, 1, aiTimes[i]}});
    }
    for (const auto& shot : shots) {
        // Each shot gets a new view, so each picture renders its own plate.
        GaugeView view;
        view.frame = shot.frame;
        view.image(128, 1).save(QDir(directory).filePath(shot.name + ".png"), "PNG");
    }
}

} // namespace vvx::voicecheck::views
