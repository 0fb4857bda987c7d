/*
 * Paints and hit-tests the header's round button, and forwards its clicks and tool tip. The button
 * keeps no geometry of its own: the host passes the centre to rect, hits and paint on each call.
 * ButtonMotion keeps the hover timing and supplies the highlight, eyes and bob that paint reads
 * for the given time.
 */
#include "app/voicecheck/views/VoiceCheckButton.h"

#include "app/qtkit/QtPaths.h"
#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QImage>

#include <cmath>
#include <utility>

namespace vvx::voicecheck::views {

VoiceCheckButton::VoiceCheckButton(const VoiceCheckFeed& feed, std::function<void()> action)
    : feed_(feed), action_(std::move(action)) {}

bool VoiceCheckButton::windowOpen() const {
    return feed_.windowState() == WindowState::open;
}

QRectF VoiceCheckButton::rect(QPointF centre) {
    const double side = ButtonMotion::buttonSide;
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

// A circle test, not the square of rect. A point at the square's corner, offset (side/2, side/2)
// from the centre, lies about 0.71 side away and misses.
bool VoiceCheckButton::hits(QPointF centre, QPointF at) {
    return std::hypot(at.x() - centre.x(), at.y() - centre.y()) <= ButtonMotion::buttonSide / 2;
}

void VoiceCheckButton::paint(QPainter& p, QPointF centre, double now) {
    // The motion is framed at `now` before its highlight, eyes and bob are read for that same
    // time.
    motion_.frame(now);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double highlight = motion_.highlight(now, windowOpen());
    if (highlight > 0) {
        p.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(highlight)));
        p.drawEllipse(centre, ButtonMotion::buttonSide / 2, ButtonMotion::buttonSide / 2);
    }
    const double face = ButtonMotion::faceSide;
    // The face is a smaller square than the button and sits faceDrop below the button's centre.
    const ui::Rect box{centre.x() - face / 2, centre.y() - face / 2 + ButtonMotion::faceDrop, face,
                       face};
    p.setBrush(Qt::white);
    p.drawPath(app::toPainterPath(BotShape{motion_.eyes(now), motion_.bob(now), 0, 0}.path(box)));
    p.restore();
}

void VoiceCheckButton::click() const {
    if (action_) action_();
}

QString VoiceCheckButton::toolTip() const {
    const auto help = texts::buttonHelp(windowOpen());
    return QString::fromUtf8(help.data(), static_cast<qsizetype>(help.size()));
}

} // namespace vvx::voicecheck::views
