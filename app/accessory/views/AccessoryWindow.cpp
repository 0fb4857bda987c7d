/*
 * Builds and drives the floating stick window. A Frame is created on the first show and hosts one
 * AccessoryCardView. show() either brings a visible window forward or re-centres it, replays the
 * stick's entrance and fades it in, and every show restarts the single-shot auto-close timer. The
 * timer, the close and settings buttons all end in fadeOut(), which animates the opacity down to
 * zero. The fade's finished handler hides the window only when that animation was heading to zero.
 * The Frame reaches into this object's stick_ and fade_, so the close button and the card act on
 * the same state.
 */
#include "app/accessory/views/AccessoryWindow.h"

#include "app/qtkit/FixedWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace vvx::accessory {

// The top-level window: refuses the close button while firmware is written and can be moved
// by dragging its background.
class AccessoryWindow::Frame final : public QWidget {
  public:
    explicit Frame(AccessoryWindow& owner) : owner_(owner) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        // The close button is refused whenever AccessoryCard::mayClose says no for the current
        // state; ignoring the event keeps the window open.
        if (!AccessoryCard::mayClose(owner_.stick_.state())) {
            event->ignore();
            return;
        }
        // A running fade is stopped so it no longer changes the opacity of a closing window, and
        // any pairing in progress ends with the window.
        owner_.fade_.stop();
        owner_.stick_.cancelPairing();
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A left-button press hands the drag to the window system; before a native window handle
        // exists the press does nothing.
        if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    }

  private:
    AccessoryWindow& owner_;
};

AccessoryWindow::AccessoryWindow(StickPort& stick, Hooks hooks)
    : stick_(stick), hooks_(std::move(hooks)) {
    // Without a pointer hook the real cursor is used, so autoCloseFired can always call
    // hooks_.pointer().
    if (!hooks_.pointer) hooks_.pointer = [] { return QCursor::pos(); };
    autoClose_.setSingleShot(true);
    autoClose_.setInterval(kAutoCloseMs);
    QObject::connect(&autoClose_, &QTimer::timeout, [this] { autoCloseFired(); });
    // Each animation step sets the window's opacity: 0 to 1 on show, or from the current opacity
    // down to 0 in fadeOut.
    QObject::connect(&fade_, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
        if (window_) window_->setWindowOpacity(value.toDouble());
    });
    QObject::connect(&fade_, &QVariantAnimation::finished, [this] {
        // A finished fade-out orders the window out.
        if (window_ && fade_.endValue().toDouble() == 0) window_->hide();
    });
}

AccessoryWindow::~AccessoryWindow() {
    // The fade is stopped first so no further step or finished handler runs against the window.
    fade_.stop();
}

QWidget* AccessoryWindow::window() const {
    return window_.get();
}

void AccessoryWindow::makeWindow() {
    // Created on the first show only; the Frame holds a reference back to this object, which owns
    // it through window_.
    window_ = std::make_unique<Frame>(*this);
    window_->setWindowTitle(QStringLiteral("Veilvox Stick"));
    window_->setObjectName(QStringLiteral("stickWindow"));
    // Titled and closable, not resizable or minimizable, above ordinary windows.
    app::makeFixedWindow(window_.get(), QSize(kWidth, kHeight));
    window_->setWindowFlag(Qt::WindowStaysOnTopHint);
    // The light look, whatever the desktop's theme.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The card's buttons call back into perform(), so every card action goes through this window.
    card_ = new AccessoryCardView(hooks_.clock, [this](AccessoryCard::Action a) { perform(a); });
    layout->addWidget(card_);
    // The card is filled from the stick's state before the window is ever shown.
    refresh();
}

void AccessoryWindow::refresh() {
    if (card_) card_->refresh(stick_.state());
}

void AccessoryWindow::show() {
    if (!window_) makeWindow();
    // A visible window that is not fading out is only raised. A hidden one, or one fading out,
    // counts as newly shown: showing 100 ms into the 200 ms fade-out stops it and fades in again
    // from 0.
    if (window_->isVisible() &&
        !(fade_.state() == QAbstractAnimation::Running && fade_.endValue().toDouble() == 0)) {
        window_->raise();
        window_->activateWindow();
    } else {
        fade_.stop();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
        window_->setWindowOpacity(0);
        // setEntrance ignores an unchanged count, so bumping it makes the stick replay its
        // entrance on each show from hidden.
        card_->model()->setEntrance(++entrance_);
        refresh();
        window_->show();
        window_->raise();
        window_->activateWindow();
        fade_.setStartValue(0.0);
        fade_.setEndValue(1.0);
        fade_.setDuration(300);
        fade_.start();
    }
    // Every show, including one that only raises the window, restarts the 7 s countdown.
    autoClose_.start();
}

void AccessoryWindow::autoCloseFired() {
    if (!window_) return;
    // The timer is single-shot and is not restarted here: if the state still needs the user or the
    // pointer is over the window, the window stays until the next show or an explicit close.
    if (!AccessoryCard::autoCloseMayHide(stick_.state())) return;
    if (window_->frameGeometry().contains(hooks_.pointer())) return;
    fadeOut();
}

void AccessoryWindow::fadeOut() {
    if (!window_ || !window_->isVisible()) return;
    if (AccessoryCard::fadeOutCancelsPairing(stick_.state())) stick_.cancelPairing();
    autoClose_.stop();
    fade_.stop();
    // The fade starts from the current opacity, so a half-finished fade-in reverses smoothly, e.g.
    // from 0.4 to 0 over 200 ms.
    fade_.setStartValue(window_->windowOpacity());
    fade_.setEndValue(0.0);
    fade_.setDuration(200);
    fade_.start();
}

void AccessoryWindow::perform(AccessoryCard::Action action) {
    switch (action) {
    case AccessoryCard::Action::close:
        fadeOut();
        return;
    case AccessoryCard::Action::settings:
        // The window begins fading before the settings are opened.
        fadeOut();
        if (hooks_.openSettings) hooks_.openSettings();
        return;
    case AccessoryCard::Action::installFirmware:
        stick_.installFirmware();
        return;
    case AccessoryCard::Action::declineUpdate:
        stick_.declineUpdate();
        // A stick that also needs pairing keeps the window: the card turns to the pairing.
        if (!stick_.state().needsPairing) fadeOut();
        refresh();
        return;
    case AccessoryCard::Action::pairOverUSB:
        stick_.pairOverUSB();
        return;
    case AccessoryCard::Action::cancelPairingAndClose:
        stick_.cancelPairing();
        fadeOut();
        return;
    case AccessoryCard::Action::copyCommand:
        // Copies only when the state carries port advice; otherwise the button does nothing.
        if (const auto advice = stick_.state().portAdvice())
            QGuiApplication::clipboard()->setText(QString::fromStdString(advice->command));
        return;
    }
}

} // namespace vvx::accessory
