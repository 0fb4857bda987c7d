#include "app/widget/views/PopoverPanel.h"

#include "app/qtkit/Blur.h"
#include "app/qtkit/DesktopLook.h"
#include "app/qtkit/Notices.h"
#include "app/qtkit/QtPaths.h"
#include "app/widget/SourceMenu.h"
#include "app/widget/views/PopoverAccessible.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>

namespace vvx::app {

namespace {

constexpr double kShadowInset = 10.4, kShadowRadius = 19.5, kShadowDrop = 18.2;
// No desktop blurs what lies behind a window for us: the glass is an opaque dark base.
const QColor kGlassBase(28, 28, 30);
// Bright enough on the dark glass to find at a glance, whichever control it rings.
const QColor kFocusRing(120, 180, 255);

ui::Rect toRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

std::optional<ui::PopoverPresenter::Key> keyOf(int key) {
    using Key = ui::PopoverPresenter::Key;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Key::enter;
    case Qt::Key_Space:
        return Key::space;
    case Qt::Key_Escape:
        return Key::escape;
    case Qt::Key_Left:
        return Key::left;
    case Qt::Key_Right:
        return Key::right;
    default:
        return Key::other;
    }
}

} // namespace

PopoverPanel::PopoverPanel(control::WidgetModel& model,
                           const voicecheck::VoiceCheckFeed& voiceCheck, platform::Executor& main,
                           const platform::Clock& clock)
    : model_(model), clock_(clock) {
    // On X11 a popup window takes the pointer and keyboard while open, which is how it learns
    // of clicks in other applications; elsewhere it closes when it loses the focus.
    popup_ = QGuiApplication::platformName() == QStringLiteral("xcb");
    setWindowFlags(popup_ ? (Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
                          : (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::NoDropShadowWindowHint));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("Veilvox"));
    setObjectName(QStringLiteral("popover"));
    installPopoverAccessible();
    presenter_ = std::make_unique<ui::PopoverPresenter>(ui::PopoverPresenter::Environment{
        *this,
        {[this] { return model_.panelVisible(); },
         [this](bool visible) { model_.setPanelVisible(visible); },
         [this] { return model_.showingLevels(); },
         [this](bool showing) { model_.setShowingLevels(showing); },
         [this] { return model_.level(); },
         [this](control::ProtectionLevel level) { model_.setLevel(level); },
         [this] { model_.toggleLock(); }},
        main,
        clock,
        [this] { return reduceMotion_; }});
    presenter_->onClose = [this] {
        if (onClose) onClose();
    };
    view_ = std::make_unique<WidgetView>(
        model_, *presenter_, voiceCheck,
        WidgetView::Hooks{[this](QPointF at) { showSourceMenu(at); },
                          [] {
                              // The desktop's privacy settings, where it has them.
                              if (QProcess::startDetached(QStringLiteral("gnome-control-center"),
                                                          {QStringLiteral("privacy")}))
                                  return;
                              showProblem(
                                  QStringLiteral("Veilvox couldn’t open privacy settings"),
                                  QStringLiteral("Open your desktop’s privacy settings yourself "
                                                 "and allow apps to use the microphone, then "
                                                 "click the lock again."));
                          },
                          [this] { return reduceMotion_; }});
    frames_.setInterval(16);
    frames_.setTimerType(Qt::PreciseTimer);
    connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
}

PopoverPanel::~PopoverPanel() = default;

void PopoverPanel::prewarm() {
    presenter_->prewarm();
}

void PopoverPanel::showUnder(const QRect& anchor, bool makeKey) {
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    present(toRect(anchor), toRect(screen->availableGeometry()), makeKey);
}

void PopoverPanel::present(const ui::Rect& anchor, const ui::Rect& visible, bool makeKey) {
    reduceMotion_ = DesktopLook::shared().reduceMotion();
    focus_.reset();
    presenter_->show(anchor, visible, makeKey);
}

void PopoverPanel::showAtScreenTop(bool makeKey) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen) return;
    const ui::Rect available = toRect(screen->availableGeometry());
    present(ui::edgeAnchor(toRect(screen->geometry()), available), available, makeKey);
}

void PopoverPanel::hidePopover() {
    presenter_->hide();
}

void PopoverPanel::refresh() {
    presenter_->contentResized();
    announcePopoverChange(*this, toldControls_);
    update();
}

double PopoverPanel::fittingHeight() {
    return view_->fittingHeight();
}

void PopoverPanel::setFrame(const ui::Rect& w) {
    setGeometry(QRect(static_cast<int>(w.x), static_cast<int>(w.y), static_cast<int>(w.width),
                      static_cast<int>(w.height)));
}

void PopoverPanel::orderFront(bool makeKey) {
    if (geometry().right() < 0 && geometry().bottom() < 0) {
        // The prewarm: a shown popup would take the pointer and keyboard, so the window is
        // only made and drawn once, fonts and all, without showing.
        create();
        snapshot();
        return;
    }
    setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    show();
    raise();
    if (makeKey) activateWindow();
    frames_.start();
}

void PopoverPanel::orderOut() {
    frames_.stop();
    hide();
}

bool PopoverPanel::isFront() const {
    return isVisible();
}

void PopoverPanel::changed() {
    update();
    if (isVisible() && !frames_.isActive()) frames_.start();
}

void PopoverPanel::tick() {
    update(movingArea(presenter_->now()));
    // The stream row's timeline runs while the popover is open; motions finish after a hide.
    if (!model_.panelVisible() && !presenter_->animating(presenter_->now())) frames_.stop();
}

QPointF PopoverPanel::bodyPoint(QPointF window) const {
    return window - QPointF(ui::kSideMargin, 0);
}

QImage PopoverPanel::snapshot(double scale) {
    QImage image = clearLayer(size(), scale);
    QPainter painter(&image);
    paintArea(painter, rect(), presenter_->now());
    return image;
}

bool PopoverPanel::restingApartFromStream(double now) const {
    return !presenter_->animating(now) && presenter_->alpha(now) >= 1 &&
           view_->restingApartFromStream(now);
}

QRect PopoverPanel::movingArea(double now) const {
    // The focus ring may lie around the lock, in the band, which a band-only frame would lose.
    if (!restingApartFromStream(now) || !view_->showsAsShown() || focusedControl()) return rect();
    return view_->streamBand().translated(ui::kSideMargin, 0).toAlignedRect();
}

void PopoverPanel::paintArea(QPainter& painter, const QRect& dirty, double now) {
    const QRect band = movingArea(now);
    if (band != rect() && band.contains(dirty)) {
        // Inside the band the stage is opaque and drawn as it is: glass, tint and the row.
        painter.fillRect(band, kGlassBase);
        painter.translate(ui::kSideMargin, 0);
        view_->paintStream(painter, now);
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(dirty, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintPopover(painter, now);
    // A part of the window redrawn as a whole leaves the rest as an older frame drew it.
    if (dirty.contains(rect()))
        view_->noteWholeFrame(restingApartFromStream(now));
    else
        update();
}

void PopoverPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintArea(painter, event->rect(), presenter_->now());
}

void PopoverPanel::paintPopover(QPainter& p, double now) {
    const double alpha = presenter_->alpha(now);
    if (alpha <= 0) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha);
    const ui::OutlineGeometry g = presenter_->outline(now);
    const QPainterPath outline =
        toPainterPath(ui::popoverOutlinePath(g)).translated(ui::kSideMargin, 0);

    // The drop shadow, blurred once per shape.
    // Every layer at the pixels of the device drawn on: sharp at any screen scale.
    const double ratio = ratioOf(p);
    const QSize pixels = size() * ratio;
    if (shadow_.size() != pixels || !(g == shadowFor_)) {
        shadow_ = clearLayer(size(), ratio);
        QPainter s(&shadow_);
        s.setRenderHint(QPainter::Antialiasing);
        s.fillPath(toPainterPath(ui::popoverOutlinePath(ui::shadowOutline(g, kShadowInset)))
                       .translated(ui::kSideMargin, kShadowDrop),
                   QColor::fromRgbF(0, 0, 0, 0.45f));
        s.end();
        shadow_ = blurred(shadow_, kShadowRadius * ratio);
        shadowFor_ = g;
    }
    p.drawImage(0, 0, shadow_);

    // The outer edge: the stage covers its inner half, leaving a 1 px dark line.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.55f), 2));
    p.drawPath(outline);

    // The stage: glass, content and the light inner edge, cut to the outline.
    QImage stage = clearLayer(size(), ratio);
    {
        QPainter s(&stage);
        s.setRenderHint(QPainter::Antialiasing);
        s.fillRect(stage.rect(), kGlassBase);
        s.translate(ui::kSideMargin, 0);
        view_->paint(s, now);
        s.translate(-ui::kSideMargin, 0);
        s.setBrush(Qt::NoBrush);
        s.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 2));
        s.drawPath(outline);
        if (mask_.size() != pixels || !(g == maskFor_)) {
            mask_ = clearLayer(size(), ratio);
            QPainter m(&mask_);
            m.setRenderHint(QPainter::Antialiasing);
            m.fillPath(outline, Qt::white);
            maskFor_ = g;
        }
        s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        s.drawImage(0, 0, mask_);
    }
    p.drawImage(0, 0, stage);

    if (const auto focused = focusedControl()) {
        const QRectF ring =
            view_->controlRect(*focused).translated(ui::kSideMargin, 0).adjusted(-3, -3, 3, 3);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kFocusRing, 2));
        p.drawRoundedRect(ring, 7, 7);
    }
}

std::optional<ui::PopoverControl> PopoverPanel::focusedControl() const {
    if (!focus_) return std::nullopt;
    for (const auto& control : view_->accessibleControls())
        if (control.control == *focus_) return focus_;
    return std::nullopt;
}

bool PopoverPanel::focusNextPrevChild(bool next) {
    if (!model_.panelVisible()) return false;
    focus_ = ui::nextFocus(view_->accessibleControls(), focusedControl(), !next);
    update();
    return true;
}

void PopoverPanel::keyPressEvent(QKeyEvent* event) {
    using Key = ui::PopoverPresenter::Key;
    const auto key = keyOf(event->key());
    const auto focused = focusedControl();
    const bool acts = key == Key::enter || key == Key::space;
    if (acts && focused && *focused != ui::PopoverControl::levelSlider && model_.panelVisible()) {
        // Enter or Space on the ringed control does what a click on it does; the picker it may
        // open takes the ring on.
        view_->press(*focused, presenter_->now());
        if (*focused == ui::PopoverControl::levelIcon) focus_ = ui::PopoverControl::levelSlider;
        event->accept();
        update();
        return;
    }
    if (key && presenter_->key(*key)) {
        // The picker closed from the keyboard: the ring goes back to the control that opened it.
        if (focused == ui::PopoverControl::levelSlider && !model_.showingLevels())
            focus_ = ui::PopoverControl::levelIcon;
        event->accept();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverPanel::mousePressEvent(QMouseEvent* event) {
    const double now = presenter_->now();
    const QPointF at = event->position();
    if (!rect().contains(at.toPoint())) {
        const QPointF global = event->globalPosition();
        // The popup holds the pointer, so the tray never sees this click: act as its toggle
        // would, and keep the click from reaching the icon again.
        if (presenter_->mouseDownElsewhere({global.x(), global.y()}) ==
            ui::PopoverPresenter::Outside::onAnchor) {
            setAttribute(Qt::WA_NoMouseReplay);
            presenter_->hide();
        }
        return;
    }
    if (presenter_->mouseDownInWindow({at.x(), at.y()})) return;
    view_->mousePress(bodyPoint(at), now);
    update();
}

void PopoverPanel::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = bodyPoint(event->position());
    view_->mouseMove(at, event->buttons() & Qt::LeftButton, presenter_->now());
    setCursor(view_->pointsAt(at) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PopoverPanel::mouseReleaseEvent(QMouseEvent* event) {
    view_->mouseRelease(bodyPoint(event->position()), presenter_->now());
    update();
}

void PopoverPanel::leaveEvent(QEvent*) {
    view_->leave(presenter_->now());
}

bool PopoverPanel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = view_->toolTip(bodyPoint(help->pos()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    if (event->type() == QEvent::WindowDeactivate && !popup_) presenter_->hide();
    if (event->type() == QEvent::Show) setAttribute(Qt::WA_NoMouseReplay, false);
    return QWidget::event(event);
}

void PopoverPanel::offerToAddMicrophone() {
    // The alert takes the keyboard and the pointer, which the open popover holds.
    presenter_->hide();
    // The status line's title; its detail says to click the lock, which the user just did.
    QMessageBox* box = makeAlert(
        QString::fromStdString(model_.statusTitle().first),
        QStringLiteral("Apps hear your protected voice through the “Veilvox” microphone, a "
                       "virtual microphone on your sound server, and the server doesn’t have it "
                       "now, so the lock can’t turn on. Set-up adds it again."));
    QPushButton* add = box->addButton(QStringLiteral("Add Microphone"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(add);
    box->setObjectName(QStringLiteral("virtualMicMissing"));
    connect(add, &QPushButton::clicked, this, [this] {
        if (addMicrophone) addMicrophone();
    });
    box->open();
    box->raise();
    box->activateWindow();
}

void PopoverPanel::showSourceMenu(QPointF at) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& entry : ui::sourceMenu(ui::SourceMenuState::of(model_))) {
        const QString title = QString::fromStdString(entry.title);
        switch (entry.kind) {
        case ui::SourceMenuEntry::Kind::header: {
            QAction* header = menu->addAction(title);
            QFont bold = header->font();
            bold.setBold(true);
            header->setFont(bold);
            header->setEnabled(false);
            break;
        }
        case ui::SourceMenuEntry::Kind::choice: {
            QAction* action = menu->addAction(title);
            action->setCheckable(true);
            action->setChecked(entry.checked);
            connect(action, &QAction::triggered, this,
                    [this, choice = entry.choice] { model_.chooseSource(choice); });
            break;
        }
        case ui::SourceMenuEntry::Kind::separator:
            menu->addSeparator();
            break;
        case ui::SourceMenuEntry::Kind::note:
            menu->addAction(title)->setEnabled(false);
            break;
        }
    }
    menu->popup(mapToGlobal((at + QPointF(ui::kSideMargin, 0)).toPoint()));
}

} // namespace vvx::app
