/*
 * A frameless, always-on-top tool window showing the model's status text and a lock button.
 * refresh pulls the title, detail and locked state from the model and resizes to fit. showAt
 * refreshes, places and shows the window. The show and hide events report visibility to the model,
 * and hiding also calls onClose.
 */
#include "app/qt/PopoverWindow.h"

#include "app/qt/LockIcon.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace vvx::app {

// The labels and button are children of this window, so Qt deletes them with it.
PopoverWindow::PopoverWindow(control::WidgetModel& model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      model_(model), title_(new QLabel(this)), detail_(new QLabel(this)),
      lock_(new QPushButton(this)) {
    setWindowTitle(QStringLiteral("Veilvox"));
    setObjectName(QStringLiteral("popover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    detail_->setWordWrap(true);
    // 34×58 matches lockImageWidth(58).
    lock_->setIconSize(QSize(34, 58));
    lock_->setFlat(true);
    // The button never takes focus, so Space reaches the window's shortcut.
    lock_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(lock_, 0, Qt::AlignHCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addWidget(detail_);
    setFixedWidth(300);
    connect(lock_, &QPushButton::clicked, this, [this] { model_.toggleLock(); });
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, [this] { model_.toggleLock(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Hiding runs hideEvent, which tells the model and calls onClose.
    connect(escape, &QShortcut::activated, this, &QWidget::hide);
    // Refreshing here gives the window its content size before the first showAt.
    refresh();
}

void PopoverWindow::refresh() {
    const auto [title, tone] = model_.statusTitle();
    title_->setText(QString::fromStdString(title));
    const auto detail = model_.statusDetail();
    // With no detail the label is emptied and hidden, so it takes no space.
    detail_->setText(QString::fromStdString(detail.value_or("")));
    detail_->setVisible(detail.has_value());
    const QColor colour = model_.locked() ? QColor(52, 199, 89) : palette().windowText().color();
    // Lift 0 draws the closed shackle, in green, when locked; lift 9 draws it open in the text
    // colour.
    lock_->setIcon(QIcon(QPixmap::fromImage(lockImage(model_.locked() ? 0 : 9, 58, colour))));
    // The new size matters because showAt centres on width().
    adjustSize();
}

void PopoverWindow::showAt(QPoint anchor, bool makeKey) {
    refresh();
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The window is centred on the anchor's x, with its top at the anchor's y.
    QRect frame(QPoint(anchor.x() - width() / 2, anchor.y()), size());
    if (screen) {
        const QRect area = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width()));
        // When the bottom overflows, the window flips above the anchor. The top clamp that follows
        // wins when it is taller than the space.
        if (frame.bottom() > area.bottom()) frame.moveBottom(anchor.y());
        frame.moveTop(std::max(frame.top(), area.top()));
    }
    move(frame.topLeft());
    // Without makeKey the window appears without taking activation.
    setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    show();
    if (makeKey) {
        raise();
        activateWindow();
    }
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.setPanelVisible(true);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.setPanelVisible(false);
    // onClose runs after the model has been told the panel is hidden.
    if (onClose) onClose();
}

} // namespace vvx::app
