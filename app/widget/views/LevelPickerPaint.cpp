// The level picker: the level's name, the three-stop slider and the delay caption, opening out
// of the header's gauge; drawn over the frosted rows with a soft shadow.
#include "app/control/ProtectionLevel.h"
#include "app/qtkit/Blur.h"
#include "app/qtkit/WidgetPalette.h"
#include "app/widget/WidgetTexts.h"
#include "app/widget/views/WidgetView.h"

#include <QFontMetricsF>
#include <QPainterPath>

namespace vvx::app {

namespace {

QRectF lerp(const QRectF& a, const QRectF& b, double t) {
    const auto m = [t](double x, double y) { return x + (y - x) * t; };
    return {m(a.x(), b.x()), m(a.y(), b.y()), m(a.width(), b.width()), m(a.height(), b.height())};
}

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The slider's groove, fill, ticks and knob in a box of w × h at the origin.
void paintSliderTrack(QPainter& p, double w, double h, double knobX) {
    const ui::LevelTrackLayout layout{w, h};
    const ui::Rect inner = layout.inner();
    const QPainterPath groove = capsule(QRectF(0, 0, w, h));
    p.fillPath(groove.translated(0, 0.03 * h), palette::black(0.35 * 0.6));
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, palette::white(0.3));
    fill.setColorAt(1, palette::white(0.22));
    p.fillPath(groove, fill);
    const double border = std::max(0.028 * h, 0.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::white(0.1), border));
    p.drawPath(capsule(QRectF(border / 2, border / 2, w - border, h - border)));
    p.setPen(Qt::NoPen);
    p.fillPath(capsule(QRectF(inner.x, inner.y, knobX - inner.x + 0.35 * h, 0.7 * h)),
               palette::white(1));
    for (int n = 0; n < 3; ++n) {
        const double x = layout.stopX(n);
        // Balanced is the recommended level: its tick stays violet.
        const QColor colour = n == 0       ? palette::violet
                              : x <= knobX ? QColor::fromRgbF(0.78f, 0.78f, 0.78f)
                                           : palette::white(0.35);
        p.setBrush(colour);
        p.drawEllipse(QPointF(x, h / 2), 0.08 * h, 0.08 * h);
    }
    p.setBrush(QColor::fromRgbF(0.06f, 0.06f, 0.06f));
    p.drawEllipse(QPointF(knobX, h / 2), 0.28 * h, 0.28 * h);
}

} // namespace

void WidgetView::paintPicker(QPainter& p, double now, double open) {
    const double shown = std::clamp(open, 0.0, 1.0);
    const QRectF slider = lerp(levelIconRect(), sliderRect(), open);
    const auto level = model_.level();
    // The knob follows the finger during a drag and springs to the level's stop after it.
    const double wanted = drag_.knobX(level);
    if (drag_.dragging())
        knob_.jump(wanted);
    else if (knob_.target() != wanted)
        knob_.animate(wanted, now, ui::Motion::springy(ui::Spring::response(0.32, 0.82)));
    const double knob = knob_.value(now) * slider.width() / ui::kSliderWidth;

    // Drawn apart, for its shadow: just the picker's area and the morph's start.
    const QRect area = pickerArea().united(levelIconRect()).adjusted(-8, -8, 8, 8).toAlignedRect();
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter q(&layer);
        q.setRenderHint(QPainter::Antialiasing);
        q.translate(-area.topLeft());
        q.setOpacity(shown);
        q.setFont(pickerTitle_);
        q.setPen(palette::white(0.92));
        const QFontMetricsF titleMetrics(pickerTitle_);
        const QString name =
            QString::fromUtf8(control::displayName(level).data(),
                              static_cast<qsizetype>(control::displayName(level).size()));
        const QRectF final = sliderRect();
        q.drawText(QPointF(final.center().x() - titleMetrics.horizontalAdvance(name) / 2,
                           final.top() - 5.2 - titleMetrics.descent()),
                   name);
        q.setFont(caption_);
        q.setPen(palette::white(0.8));
        const QFontMetricsF captionMetrics(caption_);
        q.drawText(QPointF(final.left() + 4.55, final.bottom() + 6.5 + captionMetrics.ascent()),
                   QString::fromStdString(control::levelCaption(150, level)));
        q.setOpacity(1);
        q.translate(slider.topLeft());
        paintSliderTrack(q, slider.width(), slider.height(), knob);
    }
    // A soft shadow under the picker's parts.
    QImage shadow = layer;
    {
        QPainter s(&shadow);
        s.setCompositionMode(QPainter::CompositionMode_SourceIn);
        s.fillRect(shadow.rect(), palette::black(0.3));
    }
    p.drawImage(area.topLeft(), blurred(shadow, 5));
    p.drawImage(area.topLeft(), layer);
}

} // namespace vvx::app
