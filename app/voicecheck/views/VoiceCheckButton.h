#pragma once
// The round bot-face button of the popover's header: it opens or closes the Voice Check window,
// shows a soft circle while the window is open, and blinks with a dip of its antenna when the
// pointer comes in. The host routes hover and clicks and asks for frames while it moves.

#include "app/voicecheck/ButtonMotion.h"
#include "app/voicecheck/VoiceCheckFeed.h"

#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>

namespace vvx::voicecheck::views {

class VoiceCheckButton {
  public:
    VoiceCheckButton(const VoiceCheckFeed& feed, std::function<void()> action);

    // The button's square, centred on `centre`.
    static QRectF rect(QPointF centre);
    void paint(QPainter& p, QPointF centre, double now);
    // The pointer is over the button's circle.
    static bool hits(QPointF centre, QPointF at);
    void hover(bool inside, double now, bool reduceMotion) {
        motion_.hover(inside, now, reduceMotion);
    }
    void click() const;
    QString toolTip() const;
    bool moving(double now) const { return !motion_.settled(now); }
    // The soft circle shows: the Voice Check window is open.
    bool windowOpen() const;

  private:
    const VoiceCheckFeed& feed_;
    std::function<void()> action_;
    ButtonMotion motion_;
};

} // namespace vvx::voicecheck::views
