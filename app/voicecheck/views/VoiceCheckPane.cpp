/*
 * Paints the pane's static layer and turns its mouse input into window actions. Three animated
 * values drive the visuals: lit_ follows hover, mark_ follows the pointer over a light, and title_
 * cross-fades the headline when the feed's verdict changes. animate repaints, and it keeps a 16 ms
 * timer running only while any of the three is still moving. relayout derives the font and layout
 * from the size and calls onParts only when the live areas differ. A press on a light acts on
 * release over that same light; a press elsewhere becomes a window drag.
 */
#include "app/voicecheck/views/VoiceCheckPane.h"

#include "app/qtkit/WidgetPalette.h"
#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/views/ChartKey.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>
#include <utility>

namespace vvx::voicecheck::views {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

QColor mix(const QColor& a, const QColor& b, double t) {
    const auto m = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(m(a.redF(), b.redF()), m(a.greenF(), b.greenF()),
                            m(a.blueF(), b.blueF()), m(a.alphaF(), b.alphaF()));
}

const QColor kCloseLight = QColor::fromRgbF(1.0f, 0.373f, 0.341f);
const QColor kMinimizeLight = QColor::fromRgbF(0.996f, 0.737f, 0.18f);

// One clock, started on the first call and shared by every pane; times are seconds since that
// call.
double steadySeconds() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(clock.nsecsElapsed()) * 1e-9;
}

} // namespace

VoiceCheckPane::VoiceCheckPane(VoiceCheckFeed& feed, Actions actions, QWidget* parent)
    : QWidget(parent), feed_(feed), actions_(std::move(actions)), leanRow_(new QWidget(this)),
      history_(new QWidget(this)), shownVerdict_(feed.verdict()), leavingVerdict_(feed.verdict()) {
    for (QWidget* stand : {leanRow_, history_})
        stand->setAttribute(Qt::WA_TransparentForMouseEvents);
    leanRow_->setAccessibleName(qs(texts::voiceLabel));
    leanRow_->setAccessibleDescription(qs(texts::leanValue(feed_.current())));
    history_->setAccessibleName(qs(texts::chartLabel));
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(qs(texts::windowTitle));
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { animate(); });
    using Property = VoiceCheckFeed::Property;
    using Change = VoiceCheckFeed::Change;
    // Only the did phase of a change counts. A verdict equal to the one already shown is ignored,
    // so it does not restart the cross-fade.
    observations_.push_back(feed_.observe(Property::verdict, [this](Change change) {
        if (change != Change::did || feed_.verdict() == shownVerdict_) return;
        leavingVerdict_ = shownVerdict_;
        shownVerdict_ = feed_.verdict();
        // Jumping to 0 puts the leaving headline fully in view; the two headlines then swap over
        // 0.4 s on the given curve.
        title_.jump(0);
        title_.animate(1, now(), ui::Motion::timed({0.42, 0, 0.58, 1}, 0.4));
        animate();
    }));
    observations_.push_back(feed_.observe(Property::samples, [this](Change change) {
        if (change == Change::did) update();
    }));
    observations_.push_back(feed_.observe(Property::current, [this](Change change) {
        if (change == Change::did)
            leanRow_->setAccessibleDescription(qs(texts::leanValue(feed_.current())));
    }));
    // An initial layout gives layout_ its areas before any resize event arrives.
    relayout();
}

VoiceCheckPane::~VoiceCheckPane() {
    // Each id taken in the constructor is returned, so the feed stops calling into a destroyed
    // pane.
    for (const auto id : observations_)
        feed_.unobserve(id);
}

double VoiceCheckPane::now() const {
    return steadySeconds();
}

void VoiceCheckPane::relayout() {
    // Every size follows one scale taken from the pane's size. The key's scale is capped at 1.15,
    // so it stops growing on large panes.
    const double s = paneScale(width(), height());
    titleFont_ = app::palette::font(10 * s, QFont::Medium);
    titleFont_.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    const ChartKey key(feed_.shares(), std::min(s, 1.15));
    const PaneLayout next =
        paneLayout(width(), height(), QFontMetricsF(titleFont_).height(), key.height());
    // Comparing with the previous layout limits onParts calls to real changes of the live areas.
    const bool partsChanged = next.parts != layout_.parts;
    layout_ = next;
    const auto& bot = layout_.parts.at(LivePart::bot);
    const auto& human = layout_.parts.at(LivePart::human);
    const auto& track = layout_.parts.at(LivePart::track);
    leanRow_->setGeometry(QRectF(bot.x, track.y, human.right() - bot.x, track.height).toRect());
    history_->setGeometry(
        QRectF(layout_.chart.x, layout_.chart.y, layout_.chart.width, layout_.chart.height)
            .toRect());
    if (partsChanged && actions_.onParts) actions_.onParts(layout_.parts);
    update();
}

void VoiceCheckPane::resizeEvent(QResizeEvent*) {
    relayout();
}

void VoiceCheckPane::animate() {
    update();
    const double t = now();
    // While any value is still moving the timer keeps running; the first call that finds all three
    // settled stops it.
    const bool moving = !lit_.settled(t) || !mark_.settled(t) || !title_.settled(t);
    if (moving && !frames_.isActive()) frames_.start();
    if (!moving) frames_.stop();
}

void VoiceCheckPane::enterEvent(QEnterEvent*) {
    hovering_ = true;
    lit_.animate(1, now(), ui::Motion::easeOut(0.12));
    animate();
}

void VoiceCheckPane::leaveEvent(QEvent*) {
    hovering_ = false;
    lit_.animate(0, now(), ui::Motion::easeOut(0.12));
    setMarked(false);
    animate();
}

std::optional<VoiceCheckPane::Light> VoiceCheckPane::lightAt(QPointF at) const {
    // A square of side lightHit is centred on each light; close wins where both squares contain
    // the point.
    const auto within = [&](ui::Point c) {
        return std::abs(at.x() - c.x) <= lightHit / 2 && std::abs(at.y() - c.y) <= lightHit / 2;
    };
    if (within(layout_.closeLight)) return Light::close;
    if (within(layout_.minimizeLight)) return Light::minimize;
    return std::nullopt;
}

void VoiceCheckPane::setMarked(bool marked) {
    if (marked == marked_) return;
    marked_ = marked;
    mark_.animate(marked ? 1 : 0, now(), ui::Motion::easeOut(0.12));
    setCursor(marked ? Qt::PointingHandCursor : Qt::ArrowCursor);
    animate();
}

void VoiceCheckPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A press on a light is remembered for the release. Only a press elsewhere records the global
    // point that drags measure from, so pressing a light never moves the window.
    pressedLight_ = lightAt(event->position());
    if (!pressedLight_) pressAt_ = event->globalPosition();
}

void VoiceCheckPane::mouseMoveEvent(QMouseEvent* event) {
    // The mark follows every move, with or without a button held, since mouse tracking is on.
    setMarked(lightAt(event->position()).has_value());
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF moved = event->globalPosition() - *pressAt_;
    // Movement under 2 pixels, such as (1, 1) at about 1.4, is not a drag yet. Once dragging
    // starts, every move reports changed, even back inside that radius.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < 2) return;
    dragging_ = true;
    if (actions_.drag) actions_.drag(WindowDrag::changed);
}

void VoiceCheckPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // ended is sent only if a drag actually began.
    if (dragging_ && actions_.drag) actions_.drag(WindowDrag::ended);
    dragging_ = false;
    pressAt_.reset();
    // The pressed light is always cleared. Its action runs only if the release lands on the same
    // light, so sliding off a light cancels the click.
    const auto pressed = std::exchange(pressedLight_, std::nullopt);
    if (pressed && lightAt(event->position()) == pressed) {
        const auto& action = *pressed == Light::close ? actions_.close : actions_.minimize;
        if (action) action();
    }
}

bool VoiceCheckPane::event(QEvent* event) {
    // Tool tips are shown for the lights only. Over any other point the tip is hidden and the
    // event still counts as handled.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const auto light = lightAt(help->pos()))
            QToolTip::showText(
                help->globalPos(),
                qs(*light == Light::close ? texts::closeLight : texts::minimizeLight), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void VoiceCheckPane::paintEvent(QPaintEvent*) {
    const double t = now();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The history's frame; the live view draws the curves inside it.
    const QRectF chart(layout_.chart.x, layout_.chart.y, layout_.chart.width, layout_.chart.height);
    QPainterPath frame;
    frame.addRoundedRect(chart, 12, 12);
    p.fillPath(frame, QColor::fromRgbF(0, 0, 0, 0.2f));
    QPainterPath inner;
    // Insetting by half a pixel, with a radius half a pixel smaller, puts the 1-pixel stroke just
    // inside the filled frame's edge.
    inner.addRoundedRect(chart.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    p.strokePath(inner, QPen(white(0.07), 1));

    ChartKey(feed_.shares(), layout_.keyScale)
        .paint(p, QRectF(layout_.key.x, layout_.key.y, layout_.key.width, layout_.key.height));
    paintTitle(p, t);
    paintLights(p, t);

    // The window's thin border, lighter at the top.
    QLinearGradient border(0, 0, 0, height());
    border.setColorAt(0, white(0.22));
    border.setColorAt(0.5, white(0.05));
    border.setColorAt(1, white(0.1));
    QPainterPath outline;
    // The same half-pixel inset keeps the 1-pixel border inside the widget's bounds.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17.5, 17.5);
    p.strokePath(outline, QPen(QBrush(border), 1));
}

void VoiceCheckPane::paintTitle(QPainter& p, double t) {
    // progress runs from 0 to 1 after a verdict change. At 0.5, each headline is at half alpha:
    // the old one 2.5 × scale above its place and the new one 2.5 × scale below it.
    const double progress = title_.value(t);
    const double rise = 5 * layout_.scale;
    p.setFont(titleFont_);
    const auto draw = [&](VoiceCheckFeed::Verdict verdict, double alpha, double dy) {
        // A near-invisible headline is skipped. At rest progress is 1, so only the shown verdict
        // is drawn.
        if (alpha <= 0.001) return;
        const auto headline = texts::verdictTitle(verdict);
        // A human headline is green; otherwise an ai headline is red, and any other is white. The
        // headline's own opacity scales the fade alpha.
        const Rgb rgb = headline.human ? humanGreen : headline.ai ? aiRed : Rgb{1, 1, 1};
        p.setPen(qcolor(rgb, headline.opacity * alpha));
        const QRectF line(layout_.title.x, layout_.title.y + dy, layout_.title.width,
                          layout_.title.height);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, qs(headline.text));
    };
    // The old text leaves upwards as the new one comes up from below.
    draw(leavingVerdict_, 1 - progress, -rise * progress);
    draw(shownVerdict_, progress, rise * (1 - progress));
}

void VoiceCheckPane::paintLights(QPainter& p, double t) const {
    const double marked = mark_.value(t);
    // lit never falls below the mark, so a marked light is fully coloured even before lit_ catches
    // up, and both lights share that value.
    const double lit = std::max(lit_.value(t), marked);
    for (const auto& [centre, colour, close] :
         {std::tuple{layout_.closeLight, kCloseLight, true},
          std::tuple{layout_.minimizeLight, kMinimizeLight, false}}) {
        const QPointF c(centre.x, centre.y);
        const double r = lightSize / 2;
        p.setPen(Qt::NoPen);
        // lit blends the fill from faint white towards the light's colour; at 0.5 each channel and
        // the alpha sit halfway between the two.
        p.setBrush(mix(white(0.2), colour, lit));
        p.drawEllipse(c, r, r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.16 * lit)), 0.5));
        p.drawEllipse(c, r - 0.25, r - 0.25);
        // The glyphs, a cross for close and a dash for minimize, show only while a light is marked
        // and fade with it. Their size follows lightSize.
        if (marked > 0.001) {
            const double g = 0.22 * lightSize;
            p.setPen(QPen(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.55 * marked)), 1.3,
                          Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
            if (close) {
                p.drawLine(c + QPointF(-g, -g), c + QPointF(g, g));
                p.drawLine(c + QPointF(g, -g), c + QPointF(-g, g));
            } else {
                p.drawLine(c + QPointF(-1.2 * g, 0), c + QPointF(1.2 * g, 0));
            }
        }
    }
}

} // namespace vvx::voicecheck::views
