#pragma once
// The popover window: frameless, translucent and above other windows, placed under the tray
// icon. It draws the body's drop shadow, dark outer edge, glass and light inner edge along the
// (springing) outline, hosts the widget view, and passes keys and clicks to the presenter.
// Frames come from a timer that runs only while the popover is on screen; while only the
// waveform moves, a frame repaints the stream row's band and leaves the rest as it is.

#include "app/control/WidgetModel.h"
#include "app/widget/PopoverAccess.h"
#include "app/widget/PopoverPresenter.h"
#include "app/widget/views/WidgetView.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vvx::app {

class PopoverPanel final : public QWidget, private ui::PopoverPresenter::Surface {
    Q_OBJECT

  public:
    // voiceCheck: the feed behind the header's Voice Check button.
    PopoverPanel(control::WidgetModel& model, const voicecheck::VoiceCheckFeed& voiceCheck,
                 platform::Executor& main, const platform::Clock& clock);
    ~PopoverPanel() override;

    std::function<void()> onClose;
    // Opens set-up, which starts at adding the virtual microphone while that is missing.
    std::function<void()> addMicrophone;

    void prewarm();
    // Under the anchor (a screen rectangle), or, with an empty one, at the top of the screen.
    void showUnder(const QRect& anchor, bool makeKey);
    // With no icon to point at: at the screen's edge nearest the task bar (ui::edgeAnchor).
    void showAtScreenTop(bool makeKey);
    // Under `anchor` on a screen whose free area is `visible` (screen coordinates).
    void present(const ui::Rect& anchor, const ui::Rect& visible, bool makeKey);
    void hidePopover();
    // The lock can't turn on without the virtual microphone: says so, in the status's words,
    // and offers set-up.
    void offerToAddMicrophone();
    // The model changed: the content may have grown or shrunk.
    void refresh();

    ui::PopoverPresenter& presenter() { return *presenter_; }
    // The control the keyboard's focus ring is on, while it is one of those shown.
    std::optional<ui::PopoverControl> focusedControl() const;
    WidgetView& view() { return *view_; }
    // The whole window drawn at the clock's current time, at `scale` pixels a point.
    QImage snapshot(double scale = 1);
    // The window's pixels that the next frame repaints: only the stream row's band while
    // nothing else moves, else all of them.
    QRect movingArea(double now) const;
    // Draws what lies in `dirty` (window coordinates) at `now` on a painter already cut to it.
    void paintArea(QPainter& painter, const QRect& dirty, double now);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab: the focus ring walks the painted controls.
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    double fittingHeight() override;
    void setFrame(const ui::Rect& window) override;
    void orderFront(bool makeKey) override;
    void orderOut() override;
    bool isFront() const override;
    void changed() override;

    // No motion but the stream row's at `now`, the panel's own included.
    bool restingApartFromStream(double now) const;
    void paintPopover(QPainter& painter, double now);
    void tick();
    void showSourceMenu(QPointF at);
    QPointF bodyPoint(QPointF window) const;

    control::WidgetModel& model_;
    const platform::Clock& clock_;
    std::unique_ptr<ui::PopoverPresenter> presenter_;
    std::unique_ptr<WidgetView> view_;
    QTimer frames_;
    QImage shadow_;
    ui::OutlineGeometry shadowFor_;
    bool popup_ = false;
    // The desktop's reduce-motion wish as of the last show.
    bool reduceMotion_ = false;
    QImage mask_;
    ui::OutlineGeometry maskFor_;
    // Set by Tab; none until the first Tab after a show, when Space is the lock's.
    std::optional<ui::PopoverControl> focus_;
    // The controls as assistive tools were last told of them.
    std::vector<ui::AccessibleControl> toldControls_;
};

} // namespace vvx::app
