/*
 * Hosts the Voice Check window: a frameless, always-on-top tool window. Its transparent margin
 * holds a painted shadow, and its inner card holds the pane with the live view over it, with the
 * resize edges above both. The frame is saved to settings after each drag or resize ends and
 * becomes home_ for later shows. show and hide run a WindowAnimation on a 16 ms timer that
 * interpolates frame and opacity along the animation's curve; settle first finishes any motion
 * under way, its completion included. Expose events on the native window switch the feed's
 * visibility and the live view's timer.
 */
#include "app/voicecheck/views/VoiceCheckWindow.h"

#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/views/ResizeEdges.h"
#include "app/voicecheck/views/VoiceCheckLiveView.h"
#include "app/voicecheck/views/VoiceCheckPane.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace vvx::voicecheck::views {

namespace {

QRect toQRect(const ui::Rect& r) {
    return QRectF(r.x, r.y, r.width, r.height).toRect();
}

} // namespace

VoiceCheckWindow::VoiceCheckWindow(VoiceCheckFeed& feed, platform::SettingsStore& settings,
                                   Hooks hooks)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), feed_(feed),
      settings_(settings), hooks_(std::move(hooks)) {
    // A saved frame wins; otherwise the default frame is worked out from the screens' available
    // areas.
    home_ = savedWindowFrame(settings_).value_or(defaultWindowFrame(screens()));
    setAttribute(Qt::WA_TranslucentBackground);
    // The window appears without taking activation from the window that has it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromUtf8(texts::windowTitle.data()));
    setMinimumSize(static_cast<int>(minWindowWidth), static_cast<int>(minWindowHeight));
    setMaximumSize(static_cast<int>(maxWindowWidth), static_cast<int>(maxWindowHeight));

    pane_ = new VoiceCheckPane(feed_,
                               {[this] {
                                    if (hooks_.onClose) hooks_.onClose();
                                },
                                [this] {
                                    if (hooks_.onMinimize) hooks_.onMinimize();
                                },
                                [this](WindowDrag phase) { drag(phase); },
                                [this](const LiveParts& parts) {
                                    // live_ does not exist yet while the pane's constructor lays
                                    // out, so the areas from that first layout are passed in
                                    // explicitly once live_ is created.
                                    if (live_) live_->setParts(parts);
                                }},
                               this);
    live_ = new VoiceCheckLiveView(feed_, hooks_.feedNow, this);
    live_->setParts(pane_->layout().parts);
    edges_ = new ResizeEdges(this);
    edges_->onEnd = [this] { saveFrame(); };
    setFrame(home_);

    frames_.setInterval(16);
    frames_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { advance(); });
}

std::vector<ui::Rect> VoiceCheckWindow::screens() const {
    std::vector<ui::Rect> out;
    // The primary screen's area comes first and is skipped in the loop, so it is listed once; the
    // list is empty when there are no screens.
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        const QRect v = primary->availableGeometry();
        out.push_back({double(v.x()), double(v.y()), double(v.width()), double(v.height())});
    }
    for (const QScreen* s : QGuiApplication::screens()) {
        if (s == primary) continue;
        const QRect v = s->availableGeometry();
        out.push_back({double(v.x()), double(v.y()), double(v.width()), double(v.height())});
    }
    return out;
}

ui::Rect VoiceCheckWindow::frame() const {
    const QRect g = geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void VoiceCheckWindow::setFrame(const ui::Rect& r) {
    setGeometry(toQRect(r));
}

void VoiceCheckWindow::resizeEvent(QResizeEvent*) {
    // The card is inset by cardMargin on every side, leaving the margin for the shadow. A 400 ×
    // 300 window with a margin of 12 gives a 376 × 276 card at (12, 12).
    const QRect card(static_cast<int>(cardMargin), static_cast<int>(cardMargin),
                     width() - 2 * static_cast<int>(cardMargin),
                     height() - 2 * static_cast<int>(cardMargin));
    pane_->setGeometry(card);
    live_->setGeometry(card);
    edges_->setGeometry(rect());
    // The edges cover the whole window, margin included, and are raised above the pane and the
    // live view.
    edges_->raise();
}

void VoiceCheckWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin);
    // A soft shadow in the margin, then the dark glass card.
    for (int i = 1; i <= 6; ++i) {
        QPainterPath ring;
        ring.addRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), cardRadius + i, cardRadius + i);
        p.fillPath(ring, QColor::fromRgbF(0, 0, 0, 0.035f));
    }
    QPainterPath glass;
    glass.addRoundedRect(card, cardRadius, cardRadius);
    p.fillPath(glass, QColor::fromRgbF(0.11f, 0.11f, 0.125f, 0.9f));
    p.fillPath(glass, QColor::fromRgbF(1, 1, 1, 0.04f * 0.38f));
}

void VoiceCheckWindow::keyPressEvent(QKeyEvent* event) {
    // Escape goes to onClose instead of hiding the window here; other keys go on to QWidget.
    if (event->key() == Qt::Key_Escape) {
        if (hooks_.onClose) hooks_.onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool VoiceCheckWindow::eventFilter(QObject* watched, QEvent* event) {
    // Exposure stands in for occlusion: a covered or hidden window is not exposed.
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        // The feed follows exposure alone, while the live view runs only when the window is both
        // exposed and shown.
        const bool visible = windowHandle()->isExposed();
        feed_.setVisible(visible);
        live_->setRunning(visible && isVisible());
    }
    return QWidget::eventFilter(watched, event);
}

void VoiceCheckWindow::drag(WindowDrag phase) {
    if (phase == WindowDrag::ended) {
        dragStart_.reset();
        saveFrame();
        return;
    }
    const QPointF mouse = QCursor::pos();
    // The first changed phase records the cursor and window positions. Each later phase moves by
    // the cursor's total offset from that start, so rounding errors do not build up.
    if (!dragStart_) dragStart_ = {mouse, pos()};
    move(dragStart_->second + (mouse - dragStart_->first).toPoint());
}

void VoiceCheckWindow::saveFrame() {
    home_ = frame();
    saveWindowFrame(settings_, home_);
}

void VoiceCheckWindow::settle() {
    // A motion under way ends at once, its completion included, before the next one starts.
    if (!running_) return;
    // Backdating the start makes advance compute t = 1. That places the final frame and opacity
    // and runs the completion at once.
    running_->start = -1e300;
    advance();
}

void VoiceCheckWindow::show(WindowMotion motion) {
    settle();
    // The animation targets home_ after frameOnScreen has checked it against the current screens;
    // a close motion is shown as appear.
    home_ = frameOnScreen(home_, screens());
    const auto animation =
        showAnimation(home_, motion == WindowMotion::close ? WindowMotion::appear : motion);
    setFrame(animation.from);
    // Opacity starts at 0 before showing, so the window does not appear at full strength before
    // advance sets it.
    setWindowOpacity(0);
    QWidget::show();
    if (windowHandle()) {
        // windowHandle can be null, hence the check. Removing the filter before installing it
        // keeps repeated shows from stacking it.
        windowHandle()->removeEventFilter(this);
        windowHandle()->installEventFilter(this);
    }
    live_->setRunning(true);
    run(animation, nullptr);
}

void VoiceCheckWindow::hide(WindowMotion motion, std::function<void()> completion) {
    settle();
    const ui::Rect start = frame();
    run(hideAnimation(start, motion == WindowMotion::appear ? WindowMotion::close : motion),
        [this, start, completion = std::move(completion)] {
            QWidget::hide();
            live_->setRunning(false);
            setFrame(start); // back in place while out of sight
            if (completion) completion();
        });
}

void VoiceCheckWindow::run(WindowAnimation animation, std::function<void()> done) {
    // A new run replaces any current one without calling its completion; show and hide call settle
    // first to avoid that.
    running_ = Running{animation, hooks_.now(), std::move(done)};
    frames_.start();
    advance();
}

void VoiceCheckWindow::advance() {
    if (!running_) return;
    const auto& a = running_->animation;
    // Progress stops at 1, and a zero or negative duration jumps straight to the end. With a 0.25
    // s duration and 0.1 s elapsed, t = 0.4, and each value moves k of the way from its start to
    // its end.
    const double t =
        a.duration > 0 ? std::min((hooks_.now() - running_->start) / a.duration, 1.0) : 1.0;
    const double k = a.curve(t);
    const auto mix = [k](double x, double y) { return x + (y - x) * k; };
    setFrame({mix(a.from.x, a.to.x), mix(a.from.y, a.to.y), mix(a.from.width, a.to.width),
              mix(a.from.height, a.to.height)});
    setWindowOpacity(mix(a.fromAlpha, a.toAlpha));
    if (t < 1) return;
    frames_.stop();
    // The completion is taken out and running_ cleared before the call, so a completion that
    // starts a new run is not wiped by the reset.
    auto done = std::move(running_->done);
    running_.reset();
    if (done) done();
}

void VoiceCheckWindow::snapshot(const QString& path) {
    const QImage image = grab().toImage();
    // Nothing is written when the grab gives a null image.
    if (!image.isNull()) image.save(path, "PNG");
}

} // namespace vvx::voicecheck::views
