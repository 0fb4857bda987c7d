/*
 * Paints the popover body with QPainter and turns pointer, tooltip and assistive requests into
 * model actions. Each paint first runs follow(), which compares the model and presenter with the
 * copies the view last saw and starts animated values on every change: the staggered row entrance,
 * the gauge sweep, the picker opening and the status colour crossfade. All positions come from the
 * constants below and the fonts, and one set of rect helpers serves painting, hit tests, tooltips
 * and accessibility alike. While the picker is opening or open, the rows are drawn into an
 * offscreen image and blurred under a soft mask so that they show frosted beneath the picker.
 */
#include "app/widget/views/WidgetView.h"

#include "app/qtkit/Blur.h"
#include "app/qtkit/QtPaths.h"
#include "app/qtkit/WidgetPalette.h"
#include "app/widget/WaveBars.h"
#include "app/widget/WidgetGlyphs.h"
#include "app/widget/WidgetTexts.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <cmath>

namespace vvx::app {

namespace {

using Tone = control::WidgetModel::Tone;
using ui::Motion;
using ui::Spring;

constexpr double kWidth = 377;
constexpr double kTopPadding = 15.3, kBottomPadding = 5.55;
constexpr double kHeaderTop = kTopPadding, kHeaderHeight = 36.4;
constexpr double kStreamTop = kHeaderTop + kHeaderHeight, kStreamHeight = 80.6;
constexpr double kInset = 14.95; // the rows' 13 plus their own 1.95
// Side of each square header button; the buttons are laid out right to left with an 8-point gap
// between them.
constexpr double kButton = 18.85;
constexpr double kFooterTopPadding = 9.1, kFooterBottomPadding = 5.85;

// Active and pending share violet; only the pulse in paintFooter tells them apart. The return
// after the switch covers a value that matches no enumerator.
QColor toneColour(Tone tone) {
    switch (tone) {
    case Tone::idle:
        return palette::white(0.35);
    case Tone::active:
    case Tone::pending:
        return palette::violet;
    case Tone::warning:
        return palette::amber;
    }
    return palette::white(0.35);
}

// Linear blend of every channel, alpha included: t = 0 gives a and t = 1 gives b. It does no
// clamping, so callers clamp t first.
QColor mix(const QColor& a, const QColor& b, double t) {
    const auto m = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(m(a.redF(), b.redF()), m(a.greenF(), b.greenF()),
                            m(a.blueF(), b.blueF()), m(a.alphaF(), b.alphaF()));
}

// A 1-point hairline inset 13 points at each side, so it is kWidth - 26 = 351 wide.
void separator(QPainter& p, double y) {
    p.fillRect(QRectF(13, y, kWidth - 26, 1), palette::white(0.12));
}

} // namespace

// The voice check button gets a click callback that forwards to the model. The knob jumps without
// animating to the starting level, so the first follow() sees no level change.
WidgetView::WidgetView(control::WidgetModel& model, const ui::PopoverPresenter& presenter,
                       const voicecheck::VoiceCheckFeed& voiceCheck, Hooks hooks)
    : model_(model), presenter_(presenter), hooks_(std::move(hooks)),
      voiceCheck_(voiceCheck,
                  [this] {
                      // The model callback is an std::function that may be empty, and calling an
                      // empty one would throw.
                      if (model_.onToggleVoiceCheck) model_.onToggleVoiceCheck();
                  }),
      title_(palette::font(13, QFont::Bold)), footer_(palette::font(13)),
      pickerTitle_(palette::font(17.55, QFont::DemiBold)), caption_(palette::font(11.05)) {
    level_ = model_.level();
    knob_.jump(drag_.knobX(level_));
}

double WidgetView::footerTop() const {
    return kStreamTop + kStreamHeight;
}

// Footer top, then padding, one line of the footer font and two bottom paddings, rounded up to
// whole points. With a 16-point line: 132.3 + 9.1 + 16 + 5.85 + 5.55 = 168.8, which becomes 169.
double WidgetView::fittingHeight() const {
    const double line = QFontMetricsF(footer_).height();
    return std::ceil(footerTop() + kFooterTopPadding + line + kFooterBottomPadding +
                     kBottomPadding);
}

// The rightmost header button, at x = 377 - 14.95 - 18.85 = 343.2, centred vertically in a
// 19.5-point strip that starts 7.15 below the header top.
QRectF WidgetView::levelIconRect() const {
    return {kWidth - kInset - kButton, kHeaderTop + 7.15 + (19.5 - kButton) / 2, kButton, kButton};
}

QRectF WidgetView::settingsRect() const {
    // One button width plus the 8-point gap to the left of the level icon.
    return levelIconRect().translated(-kButton - 8, 0);
}

QRectF WidgetView::voiceCheckRect() const {
    // Two steps left of the level icon.
    return settingsRect().translated(-kButton - 8, 0);
}

QRectF WidgetView::micEndRect() const {
    // A 28.6-point circle centred vertically in a 46.8-point track band that begins 16.9 below the
    // stream top.
    return {kInset, kStreamTop + 16.9 + (46.8 - 28.6) / 2, 28.6, 28.6};
}

QRectF WidgetView::chipRect() const {
    // Midpoint between the inner edges of the two end circles, each with an 11.7 gap. Because the
    // ends are symmetric this works out to kWidth / 2 = 188.5. The chip is centred 23.4 below the
    // track top.
    const double centreX = (kInset + 28.6 + 11.7 + (kWidth - kInset - 28.6 - 11.7)) / 2;
    return {centreX - 20.8, kStreamTop + 16.9 + 23.4 - 20.8, 41.6, 41.6};
}

QRectF WidgetView::statusRect() const {
    const auto [title, tone] = model_.statusTitle();
    // 6.5 + 6.5 reserves room for the status dot ahead of the title's advance. The result is
    // capped at the content width.
    const double width =
        6.5 + 6.5 + QFontMetricsF(footer_).horizontalAdvance(QString::fromStdString(title));
    const double line = QFontMetricsF(footer_).height();
    return {kInset, footerTop() + kFooterTopPadding, std::min(width, kWidth - 2 * kInset), line};
}

QRectF WidgetView::sourceButtonRect() const {
    // With no active input this is an empty rect, which contains no point. paintFooter's width
    // test then skips the button, so the activeInput() dereference there only runs when an input
    // exists.
    if (!model_.activeInput()) return {};
    const QFontMetricsF metrics(footer_);
    const QString name = QString::fromStdString(ui::sourceDisplayName(model_.activeInput()->name));
    // Text advance, plus a 3.9 gap, plus 8.5 for the chevron.
    const double natural = metrics.horizontalAdvance(name) + 3.9 + 8.5;
    // The button gives way first: the status takes what it needs, the button the rest.
    const double available = kWidth - kInset - (statusRect().right() + 13);
    // Clamped to [0, available]. When the status title runs long, available goes negative and the
    // button collapses to zero width.
    const double width = std::max(0.0, std::min(natural, available));
    // Right-aligned to the body's inset, on the same line as the status.
    return {kWidth - kInset - width, footerTop() + kFooterTopPadding, width, metrics.height()};
}

QRectF WidgetView::sliderRect() const {
    const double titleHeight = QFontMetricsF(pickerTitle_).height();
    // Right-aligned inside the picker's margins, just below one line of the picker title.
    return {kWidth - 7.15 - 7.8 - ui::kSliderWidth, kTopPadding + 4.55 + 7.8 + titleHeight + 5.2,
            ui::kSliderWidth, ui::kSliderHeight};
}

QRectF WidgetView::pickerArea() const {
    // A fixed rect that reaches past the body's top and right edges. It is both the frosted hole's
    // shape and the tooltip area while the picker is open.
    return {kWidth - 254.15, kTopPadding - 5.85, 260, 117};
}

bool WidgetView::interactive() const {
    // Decides whether the lock chip answers a click. pointsAt uses it to show a pointing hand.
    return model_.wantsProtection() || model_.canProtect() || model_.requiredUpdate().has_value();
}

// Each branch stores the new value before starting its motion, so repeated frames with the same
// model state never restart an animation. This runs from paint, paintStream and setShowingLevels.
void WidgetView::follow(double now) {
    // If no reduceMotion hook is set, motion is allowed.
    const bool reduce = hooks_.reduceMotion && hooks_.reduceMotion();
    // Sweeps the gauge to the model's current level, or jumps there when motion is reduced.
    const auto sweep = [&](double delay) {
        const double target = ui::gaugeValue(model_.level());
        if (reduce)
            gauge_.jump(target);
        else
            gauge_.animate(target, now, Motion::springy(Spring::response(0.6, 0.6), delay));
    };
    // On presentation, the rows spring in with a stagger of 0.07 + 0.05·i seconds, so the footer
    // starts at 0.17 s. On dismissal, all rows fade together in 0.1 s.
    if (presenter_.presented() != presented_) {
        presented_ = presenter_.presented();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (presented_)
                rows_[i].animate(1, now,
                                 Motion::springy(Spring::response(0.5, 0.86),
                                                 0.07 + 0.05 * static_cast<double>(i)));
            else
                rows_[i].animate(0, now, Motion::easeIn(0.1));
        }
        // The level icon is painted apart from the rows but is given the header row's motion, so
        // it enters and leaves with the header.
        levelIcon_ = rows_[0];
        if (presented_) {
            // Closed for longer than 0.3 s, the needle had dropped back: it sweeps up again.
            if (now - closedAt_ >= 0.3) gauge_.jump(0);
            // The sweep waits 0.3 s, until the rows are under way.
            sweep(0.3);
        } else {
            // Records when the popover closed, for the 0.3 s test on the next presentation.
            closedAt_ = now;
        }
    }
    // While hidden, a level change is only remembered; the next presentation sweeps to it.
    if (model_.level() != level_) {
        level_ = model_.level();
        if (presented_) sweep(0);
    }
    // Opening the picker uses a softer spring than closing it.
    if (model_.showingLevels() != showingLevels_) {
        showingLevels_ = model_.showingLevels();
        levels_.animate(showingLevels_ ? 1 : 0, now,
                        Motion::springy(showingLevels_ ? Spring::response(0.42, 0.84)
                                                       : Spring::response(0.3, 0.9)));
    }
    // previousTone_ keeps the old tone, and toneMix_ restarts from 0 toward 1 over 0.3 s. toneMix_
    // starts at 1, so the very first frame shows the tone fully mixed.
    const Tone tone = model_.statusTitle().second;
    if (tone != tone_) {
        previousTone_ = tone_;
        tone_ = tone;
        toneMix_.jump(0);
        toneMix_.animate(1, now, Motion::easeOut(0.3));
    }
}

// The model is written first. follow() then starts the picker's motion at this `now` instead of
// waiting for the next paint.
void WidgetView::setShowingLevels(bool open, double now) {
    model_.setShowingLevels(open);
    follow(now);
}

// The chrome: the body's tinted glass.
void WidgetView::paintChrome(QPainter& p) {
    const double height = fittingHeight();
    // The outline's nub follows the presenter's nubX. The fill is a vertical gradient from darker
    // to lighter grey at 0.8 alpha.
    const auto outline = ui::popoverOutlinePath(ui::openOutline(kWidth, height, presenter_.nubX()));
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor::fromRgbF(58.0f / 255, 58.0f / 255, 58.0f / 255, 0.8f));
    fill.setColorAt(1, QColor::fromRgbF(72.0f / 255, 72.0f / 255, 72.0f / 255, 0.8f));
    p.fillPath(toPainterPath(outline), fill);
}

QRectF WidgetView::streamBand() const {
    // The header's separator ends at the row's top and the row's own lies above its bottom.
    const double top = std::ceil(kStreamTop), bottom = std::ceil(kStreamTop + kStreamHeight);
    return {3, top, kWidth - 6, bottom - top};
}

WidgetView::RestLook WidgetView::restLook() const {
    // A snapshot of everything in the header, footer and tint that changes only with the model.
    // showsAsShown compares it against the last whole frame drawn at rest.
    const auto& input = model_.activeInput();
    return {model_.statusTitle(),   input ? std::optional(input->name) : std::nullopt,
            model_.level(),         voiceCheck_.windowOpen(),
            model_.showingLevels(), presenter_.nubX()};
}

bool WidgetView::restingApartFromStream(double now) const {
    // The picker frosts the rows under it, the stream row's too: it repaints them all.
    if (showingLevels_ || !levels_.settled(now) || levels_.value(now) > 0.001) return false;
    // The status dot breathes while something is pending.
    if (tone_ == Tone::pending || voiceCheck_.moving(now)) return false;
    for (const auto& row : rows_)
        if (!row.settled(now)) return false;
    // The header and footer motions. Any one still running means a partial repaint would leave
    // stale pixels.
    for (const ui::AnimatedValue* motion : {&levelIcon_, &gauge_, &gear_, &settingsHover_,
                                            &levelHover_, &footerHover_, &toneMix_, &knob_})
        if (!motion->settled(now)) return false;
    return true;
}

void WidgetView::paintStream(QPainter& p, double now) {
    // follow() runs first, so a stream-only frame still notices model changes.
    follow(now);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintChrome(p);
    paintRow(p, Row::stream, now);
    p.restore();
}

void WidgetView::paint(QPainter& p, double now) {
    follow(now);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintChrome(p);

    // Opening progress of the picker: 0 when closed, 1 when open. A spring may briefly overshoot,
    // hence the clamps below.
    const double open = levels_.value(now);
    // Picker closed: the rows draw straight onto the painter, and the level icon is drawn only in
    // this branch.
    if (open <= 0.001) {
        paintRow(p, Row::header, now);
        paintRow(p, Row::stream, now);
        paintRow(p, Row::footer, now);
        paintLevelIcon(p, now);
    } else {
        // The rows, drawn offscreen at the painter's device pixel ratio.
        QImage rows = rowsImage(now, ratioOf(p));
        // The rows vanish with a soft edge inside the picker's area and show there frosted.
        if (holeMask_.size() != rows.size() ||
            holeMask_.devicePixelRatio() != rows.devicePixelRatio()) {
            holeMask_ = clearLayer(rows.deviceIndependentSize().toSize(), rows.devicePixelRatio());
            QPainter m(&holeMask_);
            m.setRenderHint(QPainter::Antialiasing);
            QPainterPath hole;
            hole.addRoundedRect(pickerArea(), 26, 26);
            m.fillPath(hole, Qt::white);
            m.end();
            holeMask_ = blurred(holeMask_, 10.4 * rows.devicePixelRatio());
        }
        const QImage& mask = holeMask_;
        // DestinationIn keeps the blurred copy only where the mask is, so the frost appears only
        // inside the picker's soft-edged area.
        QImage frosted = blurred(rows, 10 * rows.devicePixelRatio());
        frosted.setDevicePixelRatio(rows.devicePixelRatio());
        {
            QPainter f(&frosted);
            f.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            f.drawImage(0, 0, mask);
        }
        {
            // DestinationOut erases the sharp rows under the mask in proportion to open, and the
            // frosted layer is drawn at the same opacity. At open = 0.5 the sharp rows there are
            // half erased and the frost is half shown.
            QPainter r(&rows);
            r.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            r.setOpacity(std::clamp(open, 0.0, 1.0));
            r.drawImage(0, 0, mask);
        }
        p.drawImage(0, 0, rows);
        p.setOpacity(std::clamp(open, 0.0, 1.0));
        p.drawImage(0, 0, frosted);
        p.setOpacity(1);
        // The picker is painted last, over both layers.
        paintPicker(p, now, open);
    }
    p.restore();
}

QImage WidgetView::rowsImage(double now, double ratio) {
    // The width and height are truncated to whole pixels; fittingHeight is already rounded up, so
    // only the width can lose a fraction.
    QImage image =
        clearLayer(QSize(static_cast<int>(kWidth), static_cast<int>(fittingHeight())), ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintRow(p, Row::header, now);
    paintRow(p, Row::stream, now);
    paintRow(p, Row::footer, now);
    return image;
}

// A row's motion value drives its opacity, a lift of up to 6.5 points upward and a blur of up to
// 6. At shown = 0.5: lift -3.25, blur 3.
void WidgetView::paintRow(QPainter& p, Row row, double now) {
    const auto index = static_cast<std::size_t>(row);
    const double shown = std::clamp(rows_[index].value(now), 0.0, 1.0);
    // A row that is not yet visible costs nothing.
    if (shown <= 0.001) return;
    const bool reduce = hooks_.reduceMotion && hooks_.reduceMotion();
    const double lift = reduce ? 0 : -6.5 * (1 - shown);
    const double blur = reduce ? 0 : 6 * (1 - shown);
    const auto draw = [&](QPainter& q) {
        switch (row) {
        case Row::header:
            paintHeader(q, now);
            break;
        case Row::stream:
            paintStreamRow(q, now);
            break;
        case Row::footer:
            paintFooter(q, now);
            break;
        }
    };
    p.save();
    p.setOpacity(shown);
    p.translate(0, lift);
    // Blur below 0.5 is drawn directly. With full motion this holds once shown exceeds 1 - 0.5/6,
    // about 0.917, and always when motion is reduced.
    if (blur < 0.5) {
        draw(p);
    } else {
        // Blurred apart: the row's band, with room for the blur and the track's reach.
        static constexpr double kBands[][2] = {{kHeaderTop, kHeaderHeight},
                                               {kStreamTop, kStreamHeight},
                                               {kStreamTop + kStreamHeight, 40}};
        // The band extends 14 points above and below the row, and the footer's nominal height is a
        // fixed 40. toAlignedRect rounds out to whole pixels; for the header, 1.3–65.7 becomes
        // 1–66.
        const QRect band =
            QRectF(0, kBands[index][0] - 14, kWidth, kBands[index][1] + 28).toAlignedRect();
        const double ratio = ratioOf(p);
        QImage layer = clearLayer(band.size(), ratio);
        {
            QPainter q(&layer);
            q.setRenderHint(QPainter::Antialiasing);
            // Shifting by the band's top-left lets the row paint in body coordinates. The blur
            // radius is scaled to device pixels.
            q.translate(-band.topLeft());
            draw(q);
        }
        p.drawImage(band.topLeft(), blurred(layer, blur * ratio));
    }
    p.restore();
}

void WidgetView::paintHeader(QPainter& p, double now) {
    // Centre of the header's 19.5-point strip: 15.3 + 7.15 + 9.75 = 32.2.
    const double centreY = kHeaderTop + 7.15 + 19.5 / 2;
    p.setFont(title_);
    p.setPen(palette::white(0.92));
    const QFontMetricsF metrics(title_);
    // Offsetting the baseline by half of (ascent - descent) centres the glyph box on centreY.
    p.drawText(QPointF(kInset, centreY + (metrics.ascent() - metrics.descent()) / 2),
               QStringLiteral("Veilvox"));
    voiceCheck_.paint(p, voiceCheckRect().center(), now);
    // The settings gear turns half a revolution on every entry of the pointer.
    const QRectF gear = settingsRect();
    p.setPen(Qt::NoPen);
    // The hover backdrop's alpha grows from 0 to 0.12 with the hover motion.
    p.setBrush(palette::white(0.12 * settingsHover_.value(now)));
    p.drawEllipse(gear);
    p.save();
    p.translate(gear.center());
    // The gear's value counts half turns: a value of 1 is 180 degrees.
    p.rotate(gear_.value(now) * 180);
    // k scales the glyph's 24-unit box down to 13 points. The -12·k offsets centre that box on the
    // origin, which after the translate is the gear's centre.
    const double k = 13.0 / 24;
    p.fillPath(toPainterPath(ui::gearGlyphPath().transformed(k, -12 * k, -12 * k), Qt::OddEvenFill),
               palette::white(1));
    p.restore();
    // The header's separator sits on the last point above the stream row.
    separator(p, kStreamTop - 1);
}

void WidgetView::paintLevelIcon(QPainter& p, double now) {
    // The icon lifts like the rows do but is never blurred.
    const double shown = std::clamp(levelIcon_.value(now), 0.0, 1.0);
    if (shown <= 0.001) return;
    const bool reduce = hooks_.reduceMotion && hooks_.reduceMotion();
    p.save();
    p.setOpacity(shown);
    p.translate(0, reduce ? 0 : -6.5 * (1 - shown));
    const QRectF icon = levelIconRect();
    QPainterPath capsule;
    capsule.addRoundedRect(icon, icon.height() / 2, icon.height() / 2);
    p.fillPath(capsule, palette::white(0.12 * levelHover_.value(now)));
    // The dial is inset 1.82 on each side inside the hover capsule.
    const QRectF dial = icon.adjusted(1.82, 1.82, -1.82, -1.82);
    const ui::GaugeShape g = ui::gaugeShape(dial.width(), dial.height(), gauge_.value(now));
    p.translate(dial.topLeft());
    p.setBrush(Qt::NoBrush);
    QPen pen(palette::white(0.32), g.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    p.setPen(pen);
    // The dim, unfilled arc is drawn only when something remains. Then the filled arc, the hub
    // with its own width, and the needle are drawn in full white.
    if (!g.remaining.empty()) p.drawPath(toPainterPath(g.remaining));
    pen.setColor(palette::white(1));
    p.setPen(pen);
    p.drawPath(toPainterPath(g.filled));
    pen.setWidthF(g.hubLineWidth);
    p.setPen(pen);
    p.drawPath(toPainterPath(g.hub));
    pen.setWidthF(g.lineWidth);
    p.setPen(pen);
    p.drawPath(toPainterPath(g.needle));
    p.restore();
}

void WidgetView::paintFooter(QPainter& p, double now) {
    const auto [title, tone] = model_.statusTitle();
    const QRectF status = statusRect();
    const double centreY = status.center().y();
    // The dot breathes while something is pending.
    const double pulse = tone == Tone::pending ? 0.55 + 0.45 * std::cos(2 * M_PI * now / 1.2) : 1;
    const double mixAmount = std::clamp(toneMix_.value(now), 0.0, 1.0);
    // Crossfades from the previous tone's colour while toneMix_ runs from 0 to 1.
    const QColor colour = mix(toneColour(previousTone_), toneColour(tone), mixAmount);
    // Idle gets no halo. Other tones get a 6.11-radius halo at 22% of the colour's alpha around
    // the 3.25 dot.
    const double halo = tone == Tone::idle ? 0 : 0.22;
    const QPointF dot(kInset + 3.25, centreY);
    p.save();
    p.setOpacity(p.opacity() * pulse);
    p.setPen(Qt::NoPen);
    QColor haloColour = colour;
    haloColour.setAlphaF(colour.alphaF() * static_cast<float>(halo));
    p.setBrush(haloColour);
    p.drawEllipse(dot, 6.11, 6.11);
    p.setBrush(colour);
    p.drawEllipse(dot, 3.25, 3.25);
    p.restore();

    const QFontMetricsF metrics(footer_);
    const double baseline = centreY + (metrics.ascent() - metrics.descent()) / 2;
    p.setFont(footer_);
    p.setPen(palette::white(0.55));
    // The title starts 13 points after the inset, past the dot, and is elided at the body's right
    // inset.
    const double titleX = kInset + 13;
    p.drawText(QPointF(titleX, baseline),
               metrics.elidedText(QString::fromStdString(title), Qt::ElideRight,
                                  kWidth - kInset - titleX));
    const QRectF button = sourceButtonRect();
    // Buttons no wider than 12 points are skipped. This covers the zero-width cases, both no
    // active input and a status title that takes the whole line.
    if (button.width() > 12) {
        const QColor ink = palette::white(0.55 + 0.3 * footerHover_.value(now));
        p.setPen(ink);
        const QString name =
            QString::fromStdString(ui::sourceDisplayName(model_.activeInput()->name));
        // Leaves out the chevron allowance. Middle elision keeps both ends of the source name
        // visible.
        const double textWidth = button.width() - 3.9 - 8.5;
        p.drawText(QPointF(button.x(), baseline),
                   metrics.elidedText(name, Qt::ElideMiddle, textWidth));
        // The chevron is centred 4.25 in from the button's right edge.
        palette::strokeGlyph(p, ui::chevronGlyphPath(), QPointF(button.right() - 4.25, centreY),
                             9.5, ink, 2.4);
    }
}

QString WidgetView::toolTip(QPointF at) const {
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // While the picker is open, only the slider and the picker's area give tips. Elsewhere the
    // order of tests matches mousePress.
    if (model_.showingLevels()) {
        if (sliderRect().contains(at)) return QStringLiteral("Protection level");
        if (pickerArea().contains(at)) return text(ui::levelCaptionHelp(model_.level()));
        return {};
    }
    if (settingsRect().contains(at)) return QStringLiteral("Settings");
    if (voiceCheck_.hits(voiceCheckRect().center(), at)) return voiceCheck_.toolTip();
    if (levelIconRect().contains(at)) return text(ui::levelIconHelp(model_.level()));
    if (chipRect().contains(at)) {
        const auto [title, tone] = model_.statusTitle();
        return text(
            ui::lockHelp({model_.wantsProtection(), model_.canProtect(),
                          model_.requiredUpdate().has_value(), title, model_.statusDetail()}));
    }
    if (micEndRect().contains(at)) {
        const auto& input = model_.activeInput();
        return text(ui::micEndHelp(input ? std::optional(input->name) : std::nullopt));
    }
    // The virtual-microphone end mirrors the microphone end: shifted by 377 - 29.9 - 28.6 = 318.5,
    // its right edge lands at kWidth - kInset.
    if (micEndRect().translated(kWidth - 2 * kInset - 28.6, 0).contains(at))
        return text(
            ui::virtualMicEndHelp(model_.phase() == control::WidgetModel::Phase::protecting));
    if (sourceButtonRect().contains(at)) return QStringLiteral("The source to protect");
    // When there is no detail, the tip is empty.
    if (statusRect().contains(at)) return text(model_.statusDetail().value_or(""));
    return {};
}

void WidgetView::mousePress(QPointF at, double now) {
    // While the picker is open, a press on the slider starts a drag and counts as its first move.
    // A press anywhere else only closes the picker.
    if (model_.showingLevels()) {
        if (sliderRect().contains(at)) {
            pressedInSlider_ = true;
            mouseMove(at, true, now);
        } else {
            setShowingLevels(false, now);
        }
        return;
    }
    // The first rect that contains the point wins.
    if (settingsRect().contains(at)) {
        if (model_.onOpenSettings) model_.onOpenSettings();
    } else if (voiceCheck_.hits(voiceCheckRect().center(), at)) {
        voiceCheck_.click();
    } else if (levelIconRect().contains(at)) {
        setShowingLevels(true, now);
    } else if (chipRect().contains(at)) {
        // A press only arms the chip; mouseRelease toggles the lock if the pointer is still on the
        // chip.
        pressingChip_ = true;
    } else if (QPainterPath circle =
                   [&] {
                       QPainterPath c;
                       c.addEllipse(micEndRect());
                       return c;
                   }();
               circle.contains(at)) {
        // The menu opens 6 points below the control's bottom-left corner.
        if (hooks_.showSourceMenu) hooks_.showSourceMenu(micEndRect().bottomLeft() + QPointF(0, 6));
    } else if (sourceButtonRect().contains(at)) {
        if (hooks_.showSourceMenu)
            hooks_.showSourceMenu(sourceButtonRect().bottomLeft() + QPointF(0, 6));
    } else if (statusRect().contains(at)) {
        // A required update takes precedence over denied microphone access.
        if (model_.requiredUpdate()) {
            if (model_.onShowRequiredUpdate) model_.onShowRequiredUpdate();
        } else if (model_.micAccess() == control::WidgetModel::MicAccess::denied) {
            if (hooks_.openMicrophoneSettings) hooks_.openMicrophoneSettings();
        }
    }
}

void WidgetView::mouseMove(QPointF at, bool pressed, double now) {
    if (pressed && pressedInSlider_) {
        // The drag position is measured from the slider's left edge. The model is written only
        // when drag_.moved yields a level.
        if (const auto level = drag_.moved(at.x() - sliderRect().x(), model_.level()))
            model_.setLevel(*level);
        return;
    }
    // During a press outside the slider, hover states stay frozen until release.
    if (pressed) return;
    // Reports true only when the hover state flips. amount is null for controls that have no hover
    // motion of their own.
    const auto hover = [&](bool& flag, ui::AnimatedValue* amount, bool over) {
        if (flag == over) return false;
        flag = over;
        if (amount) amount->animate(over ? 1 : 0, now, Motion::easeOut(0.15));
        return true;
    };
    const bool open = model_.showingLevels();
    // The gear turns only when the pointer enters. Rounding the target first snaps an interrupted
    // turn to a whole half turn before adding the next one, so 2 becomes 3, which is 540°.
    if (hover(hoverSettings_, &settingsHover_, !open && settingsRect().contains(at)) &&
        hoverSettings_ && !(hooks_.reduceMotion && hooks_.reduceMotion()))
        gear_.animate(std::round(gear_.target()) + 1, now,
                      Motion::springy(Spring::response(0.7, 0.75)));
    // The voice check button is told about the hover only when it changes.
    if (hover(hoverVoiceCheck_, nullptr, !open && voiceCheck_.hits(voiceCheckRect().center(), at)))
        voiceCheck_.hover(hoverVoiceCheck_, now, hooks_.reduceMotion && hooks_.reduceMotion());
    // While the picker is open, every hover computes false, so the highlights fade out.
    hover(hoverLevel_, &levelHover_, !open && levelIconRect().contains(at));
    hover(hoverMic_, &micHover_, !open && micEndRect().contains(at));
    hover(hoverSource_, &footerHover_, !open && sourceButtonRect().contains(at));
    hover(hoverChip_, nullptr, !open && chipRect().contains(at));
}

void WidgetView::mouseRelease(QPointF at, double now) {
    // Ending a slider drag consumes the release.
    if (pressedInSlider_) {
        pressedInSlider_ = false;
        drag_.ended();
        return;
    }
    if (pressingChip_) {
        pressingChip_ = false;
        // A press dragged out of the chip and released there does nothing.
        if (chipRect().contains(at)) model_.toggleLock();
    }
    mouseMove(at, false, now);
}

std::vector<ui::AccessibleControl> WidgetView::accessibleControls() const {
    // Built from a fresh snapshot of the model, so it always describes the current state.
    const auto& input = model_.activeInput();
    return ui::accessibleControls({model_.showingLevels(), model_.wantsProtection(), model_.level(),
                                   input ? std::optional(input->name) : std::nullopt,
                                   voiceCheck_.toolTip().toStdString()});
}

// Returns the same rects used for hit tests. source is empty when there is no active input.
QRectF WidgetView::controlRect(ui::PopoverControl control) const {
    using C = ui::PopoverControl;
    switch (control) {
    case C::voiceCheck:
        return voiceCheckRect();
    case C::settings:
        return settingsRect();
    case C::levelIcon:
        return levelIconRect();
    case C::lock:
        return chipRect();
    case C::levelSlider:
        return sliderRect();
    case C::source:
        return sourceButtonRect();
    }
    return {};
}

// Matches mousePress, except that the lock toggles at once with no press and release. The slider
// has no press action; its level moves through stepLevel.
void WidgetView::press(ui::PopoverControl control, double now) {
    using C = ui::PopoverControl;
    switch (control) {
    case C::voiceCheck:
        voiceCheck_.click();
        break;
    case C::settings:
        if (model_.onOpenSettings) model_.onOpenSettings();
        break;
    case C::levelIcon:
        setShowingLevels(true, now);
        break;
    case C::lock:
        model_.toggleLock();
        break;
    case C::levelSlider:
        break;
    case C::source:
        if (hooks_.showSourceMenu)
            hooks_.showSourceMenu(sourceButtonRect().bottomLeft() + QPointF(0, 6));
        break;
    }
}

void WidgetView::stepLevel(int step) {
    // The level is set only when adjustedLevel yields one.
    if (const auto next = ui::adjustedLevel(model_.level(), step)) model_.setLevel(*next);
}

void WidgetView::leave(double now) {
    // A point outside every rect clears all hovers, with no press held.
    mouseMove(QPointF(-100, -100), false, now);
}

} // namespace vvx::app
