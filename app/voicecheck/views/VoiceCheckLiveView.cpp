/*
 * Draws the live layer of the Voice Check window in two phases. updateFrame lays out each part the
 * pane reported (meter bars, track, bot, person, chart) from the lean spring and the feed, and
 * stores the result in members; paintEvent only draws those stored layouts. A QTimer calls tick,
 * which asks LiveFrames for the next step from the feed's calm flag, retunes the timer when the
 * rate changes and lays out a frame, with the chart only on full frames. setRunning and setParts
 * each lay out a frame at once.
 */
#include "app/voicecheck/views/VoiceCheckLiveView.h"

#include "app/qtkit/QtPaths.h"
#include "app/voicecheck/FigureMath.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <utility>

namespace vvx::voicecheck::views {

namespace {

QColor gray(double white, double alpha) {
    return QColor::fromRgbF(static_cast<float>(white), static_cast<float>(white),
                            static_cast<float>(white), static_cast<float>(alpha));
}

QRectF rectOf(const ui::Rect& r) {
    return app::toRectF(r);
}

// A soft glow under a stroke: wider, fainter strokes of the glow colour.
void strokeGlowing(QPainter& p, const QPainterPath& path, const QColor& line, const QColor& glow,
                   double width, double radius) {
    // Three halo passes run from widest to narrowest, each at 18% of the glow's alpha, so the
    // overlaps build up towards the line. With width 1.6 and radius 4 the pens are 9.6, about 6.9
    // and about 4.3 wide, then 1.6 for the line itself.
    for (int i = 3; i >= 1; --i) {
        QColor c = glow;
        c.setAlphaF(glow.alphaF() * 0.18f);
        p.setPen(QPen(c, width + radius * i * 2 / 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.setPen(QPen(line, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

} // namespace

VoiceCheckLiveView::VoiceCheckLiveView(const VoiceCheckFeed& feed, std::function<double()> now,
                                       QWidget* parent)
    : QWidget(parent), feed_(feed), now_(std::move(now)) {
    // Mouse events pass through this layer to the pane beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void VoiceCheckLiveView::setRunning(bool running) {
    // A repeated call with the same state returns early, so a second start does not reset the
    // frame pacing.
    if (running == running_) return;
    running_ = running;
    if (!running) {
        timer_.stop();
        return;
    }
    // Pacing restarts from the feed's calm state. The interval is the rounded number of
    // milliseconds per frame: a rate of 50 gives 20 ms, and 25 gives 40 ms.
    frames_.start(feed_.calm());
    timer_.start(static_cast<int>(std::lround(1000 / frames_.rate())));
    updateFrame(true, now_());
}

void VoiceCheckLiveView::setParts(const LiveParts& parts) {
    parts_ = parts;
    updateFrame(true, now_());
}

void VoiceCheckLiveView::tick() {
    // The interval is reset only when LiveFrames reports a rate change.
    const auto t = frames_.tick(feed_.calm());
    if (t.rateChanged) timer_.setInterval(static_cast<int>(std::lround(1000 / frames_.rate())));
    updateFrame(t.full, now_());
}

void VoiceCheckLiveView::updateFrame(bool full, double now) {
    // With no areas nothing is laid out, and the previous layout members stay as they were.
    if (parts_.empty()) return;
    motion_.step(feed_.current(), now);
    const auto& s = motion_.state();
    // The clamped lean is split by sign. At lean -0.5 the person gets leanWeight(0) and the bot
    // gets leanWeight(0.5).
    lean_ = std::clamp(s.lean, -1.0, 1.0);
    const double humanStrength = leanWeight(std::max(lean_, 0.0));
    const double machineStrength = leanWeight(std::max(-lean_, 0.0));

    // Gives null when the pane reported no such area, so each part below is laid out only where it
    // has a place.
    const auto part = [&](LivePart which) -> const ui::Rect* {
        const auto it = parts_.find(which);
        return it == parts_.end() ? nullptr : &it->second;
    };
    if (const auto* r = part(LivePart::meter))
        bars_ = levelBars(feed_.levels(), r->width, r->height, now);
    if (const auto* r = part(LivePart::track))
        track_ = trackLayout(*r, lean_, s.voice, s.velocity, trackScale(width(), height()));
    if (const auto* r = part(LivePart::bot))
        bot_ = BotIcon::scene(r->width, r->height, machineStrength, now);
    if (const auto* r = part(LivePart::human))
        human_ = HumanIcon::scene(r->width, r->height, humanStrength, machineStrength, now);
    // The chart reads the whole sample history, so it is rebuilt only on full frames; other frames
    // redraw the previous chart geometry.
    if (const auto* r = part(LivePart::chart); r && full)
        chart_ = ChartGeometry::scene(feed_.samples(), r->width, r->height, now);
    update();
}

void VoiceCheckLiveView::paintEvent(QPaintEvent*) {
    if (parts_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintMeter(p);
    paintTrack(p);
    if (bot_) {
        const auto& r = parts_.at(LivePart::bot);
        p.save();
        // Bot and person scenes are in their area's own coordinates, so the painter moves to the
        // area's corner and is restored afterwards.
        p.translate(r.x, r.y);
        paintBot(p, *bot_, 1, bot_->sparkGlow);
        p.restore();
    }
    if (human_) {
        const auto& r = parts_.at(LivePart::human);
        p.save();
        p.translate(r.x, r.y);
        paintHuman(p, *human_, 1);
        p.restore();
    }
    paintChart(p);
}

void VoiceCheckLiveView::paintMeter(QPainter& p) const {
    const auto it = parts_.find(LivePart::meter);
    if (it == parts_.end()) return;
    // Every bar takes the same lean tint and differs only in alpha. A corner radius of half its
    // width rounds it into a pill.
    const LeanTint tint = leanTint(lean_);
    p.save();
    p.translate(it->second.x, it->second.y);
    p.setPen(Qt::NoPen);
    for (const auto& bar : bars_) {
        p.setBrush(qcolor(tint.rgb, bar.alpha));
        p.drawRoundedRect(rectOf(bar.rect), bar.rect.width / 2, bar.rect.width / 2);
    }
    p.restore();
}

void VoiceCheckLiveView::paintTrack(QPainter& p) const {
    if (!track_) return;
    const TrackLayout& t = *track_;
    // k ties the knob's shadow to the rail's thickness. A rail radius of 6 gives k = 2, a shadow
    // drop of 3 and a widest growth of 7.
    const double k = t.railRadius / 3;
    p.save();
    // The rail with its faint red-to-green tint.
    const QRectF rail = rectOf(t.rail);
    QPainterPath railPath;
    railPath.addRoundedRect(rail, t.railRadius, t.railRadius);
    p.fillPath(railPath, gray(1, 0.1));
    // Red fades out over the left 30% of the rail and green fades in over the right 30%, which
    // leaves the middle 40% untinted.
    QLinearGradient tintGradient(rail.left(), 0, rail.right(), 0);
    tintGradient.setColorAt(0, qcolor(aiRed, 0.32));
    tintGradient.setColorAt(0.3, qcolor(aiRed, 0));
    tintGradient.setColorAt(0.7, qcolor(humanGreen, 0));
    tintGradient.setColorAt(1, qcolor(humanGreen, 0.32));
    p.fillPath(railPath, tintGradient);
    p.setPen(QPen(gray(0, 0.25), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(railPath);
    p.setPen(Qt::NoPen);
    p.setBrush(gray(1, 0.32));
    p.drawRoundedRect(rectOf(t.tick), 1, 1);

    // The fill from the centre to the knob, opaque at the knob's end.
    const QRectF fill = rectOf(t.fill);
    QLinearGradient fillGradient(fill.left(), 0, fill.right(), 0);
    // opaqueEndLeft picks which end of the fill is fully opaque; the other end stays at 0.55
    // alpha.
    fillGradient.setColorAt(0, qcolor(t.tint.rgb, t.opaqueEndLeft ? 1 : 0.55));
    fillGradient.setColorAt(1, qcolor(t.tint.rgb, t.opaqueEndLeft ? 0.55 : 1));
    p.setBrush(fillGradient);
    p.drawRoundedRect(fill, t.railRadius, t.railRadius);

    if (t.glow) {
        const QRectF g = rectOf(*t.glow);
        QRadialGradient glow(g.center(), g.width() / 2);
        glow.setColorAt(0, qcolor(t.tint.rgb, t.glowIntensity));
        glow.setColorAt(0.5, qcolor(t.tint.rgb, 0.35 * t.glowIntensity));
        glow.setColorAt(1, qcolor(t.tint.rgb, 0));
        p.setBrush(glow);
        p.drawEllipse(g);
    }

    // The knob: a soft shadow below, then its face.
    const QRectF knob = rectOf(t.knob);
    // Three dark ellipses, each at a third of 0.4 alpha, are drawn from the largest down. They
    // stack into a shadow that is darkest close to the knob and sits 1.5 k below it.
    for (int i = 3; i >= 1; --i) {
        p.setBrush(gray(0, 0.4 / 3));
        const double grow = 3.5 * k * i / 3;
        p.drawEllipse(
            knob.translated(0, 1.5 * k).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2));
    }
    QLinearGradient face(0, knob.top(), 0, knob.bottom());
    face.setColorAt(0, gray(1, 1));
    face.setColorAt(1, gray(0.88, 1));
    p.setBrush(face);
    // A radius of half the shorter side makes the knob a pill or a circle, whatever its
    // proportions.
    const double radius = std::min(knob.width(), knob.height()) / 2;
    p.drawRoundedRect(knob, radius, radius);
    p.setBrush(qcolor(t.tint.rgb, t.dotAlpha));
    p.drawEllipse(rectOf(t.dot));
    p.restore();
}

void VoiceCheckLiveView::paintChart(QPainter& p) const {
    const auto it = parts_.find(LivePart::chart);
    if (it == parts_.end()) return;
    const ui::Rect& r = it->second;
    const double W = r.width, H = r.height;
    // An area under one pixel in either direction draws nothing, which also avoids building an
    // empty image below.
    if (W < 1 || H < 1) return;

    p.save();
    p.translate(r.x, r.y);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, W, H), 12, 12);
    // Clipping to the rounded frame keeps the grid and the curves inside the corners.
    p.setClipPath(frame);
    p.setPen(Qt::NoPen);
    // Three faint lines split the chart into quarters; W = 200 centres them on 50, 100 and 150.
    for (int i = 1; i <= 3; ++i)
        p.fillRect(QRectF(std::round(W * i / 4) - 0.5, 0, 1, H), gray(1, 0.05));

    if (chart_) {
        // The content goes into a picture of its own so the oldest part can fade out.
        const qreal dpr = p.device()->devicePixelRatioF();
        // The image is sized in device pixels and tagged with the ratio, so all drawing uses
        // logical coordinates. For example, 200 × 80 at ratio 2 becomes a 400 × 160 image.
        QImage content(static_cast<int>(std::ceil(W * dpr)), static_cast<int>(std::ceil(H * dpr)),
                       QImage::Format_ARGB32_Premultiplied);
        content.setDevicePixelRatio(dpr);
        content.fill(Qt::transparent);
        {
            QPainter c(&content);
            c.setRenderHint(QPainter::Antialiasing);
            c.setPen(Qt::NoPen);
            // A lighter band spans x0 to x1 behind the curves. The red area is strongest at the
            // top and the green area strongest at the bottom.
            c.fillRect(QRectF(chart_->x0, 0, chart_->x1 - chart_->x0, H), gray(1, 0.07));
            QLinearGradient red(0, 0, 0, H);
            red.setColorAt(0, qcolor(aiRed, 0.85));
            red.setColorAt(1, qcolor(aiRed, 0.4));
            c.fillPath(app::toPainterPath(chart_->red), red);
            QLinearGradient green(0, 0, 0, H);
            green.setColorAt(0, qcolor(humanGreen, 0.4));
            green.setColorAt(1, qcolor(humanGreen, 0.85));
            c.fillPath(app::toPainterPath(chart_->green), green);
            c.setBrush(Qt::NoBrush);
            strokeGlowing(c, app::toPainterPath(chart_->low), qcolor({1, 0.45, 0.42}),
                          qcolor(aiRed, 0.9), 1.6, 4);
            strokeGlowing(c, app::toPainterPath(chart_->high), qcolor({0.42, 0.92, 0.55}),
                          qcolor(humanGreen, 0.9), 1.6, 4);
            QLinearGradient fade(0, 0, W, 0);
            fade.setColorAt(0, gray(0, 0));
            fade.setColorAt(0.14, gray(0, 1));
            fade.setColorAt(1, gray(0, 1));
            // DestinationIn keeps the content only as far as the fade's alpha allows. It is
            // transparent at the left edge and at full strength from 14% of the width onwards.
            c.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            c.fillRect(QRectF(0, 0, W, H), fade);
        }
        p.drawImage(QPointF(0, 0), content);
    }
    p.restore();
}

} // namespace vvx::voicecheck::views
