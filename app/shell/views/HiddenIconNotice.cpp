/*
 * Implements the hidden-icon notice. The constructor lays out the icon, three text labels, a
 * checkbox and three buttons, and wires each button to an Actions callback. present() records
 * whether a task-bar entry is already shown, picks the first form, then positions and raises the
 * window. setForm() is the one place that fills the texts and decides which buttons show and which
 * is default, so a form change after a move attempt also goes through it. place() centres the
 * window on the primary screen's available area.
 */
#include "app/shell/views/HiddenIconNotice.h"

#include "app/qtkit/FixedWindow.h"
#include "app/qtkit/LockIcon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vvx::app {

HiddenIconNotice::HiddenIconNotice(Actions actions, platform::SettingsStore& settings)
    : actions_(std::move(actions)), settings_(settings), title_(new QLabel), body_(new QLabel),
      footnote_(new QLabel), never_(new QCheckBox(QStringLiteral("Don’t show this again"))),
      open_(new QPushButton(QStringLiteral("Open Once"))),
      dock_(new QPushButton(QStringLiteral("Show in Task Bar"))),
      move_(new QPushButton(QStringLiteral("Move Icon"))) {
    // Not "Veilvox": the task-bar entry that may stand beside it in the task bar is.
    setWindowTitle(QStringLiteral("Veilvox’s Icon"));
    setObjectName(QStringLiteral("hiddenIconNotice"));
    never_->setObjectName(QStringLiteral("never"));
    open_->setObjectName(QStringLiteral("openOnce"));
    dock_->setObjectName(QStringLiteral("showInDock"));
    move_->setObjectName(QStringLiteral("moveIcon"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 30, 22, 20);
    outer->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(appIconImage(56)));
    icon->setFixedSize(56, 56);
    icon->setAlignment(Qt::AlignCenter);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    body_->setWordWrap(true);
    footnote_->setWordWrap(true);
    footnote_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(body_);
    texts->addWidget(footnote_);
    // Wrapped labels may be given more height than they fill: the rest goes below them.
    texts->addStretch(1);
    top->addLayout(texts, 1);
    outer->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(never_);
    buttons->addStretch(1);
    buttons->addWidget(open_);
    buttons->addWidget(dock_);
    buttons->addWidget(move_);
    outer->addLayout(buttons);
    setFixedFrame(this);
    setFixedWidth(520);

    // The checkbox starts from the stored value, or false when none is stored. Every toggle writes
    // straight back to the settings store, with no separate apply step.
    never_->setChecked(settings_.boolValue("hiddenIconNotice.never").value_or(false));
    connect(never_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.set("hiddenIconNotice.never", on); });
    // The window closes before the action runs, so whatever the action brings up is not covered by
    // the notice.
    connect(open_, &QPushButton::clicked, this, [this] {
        close();
        actions_.open();
    });
    connect(dock_, &QPushButton::clicked, this, [this] {
        close();
        actions_.showInDock();
    });
    connect(move_, &QPushButton::clicked, this, [this] {
        // The button stays disabled until moveIcon reports back, so a second move cannot start in
        // the meantime. The QPointer lets the callback tell whether the notice was destroyed while
        // it waited.
        move_->setEnabled(false);
        QPointer<HiddenIconNotice> self(this);
        actions_.moveIcon([self](bool visible) {
            if (!self) return;
            self->move_->setEnabled(true);
            if (visible)
                self->close();
            else
                self->setForm(Form::stillHidden);
            // Placement waits one turn of the event loop, after the new form's text is set, so the
            // centring uses the height that text gives.
            QTimer::singleShot(0, self, [self] {
                if (self) self->place();
            });
        });
    });
}

void HiddenIconNotice::setForm(Form form) {
    form_ = form;
    switch (form) {
    case Form::hidden:
        title_->setText(QStringLiteral("Veilvox’s icon is hidden"));
        body_->setText(QStringLiteral("Your panel is too full to show the lock, so the desktop "
                                      "has hidden it. Veilvox can move its icon to the right "
                                      "end, where there’s room."));
        break;
    case Form::stillHidden:
        title_->setText(QStringLiteral("There’s still no room for the icon"));
        body_->setText(QStringLiteral("Even at the right end, your panel is too full to show it. "
                                      "Show Veilvox in the task bar instead, or make room "
                                      "below."));
        break;
    case Form::noTray:
        title_->setText(QStringLiteral("Your panel has no tray for Veilvox’s icon"));
        body_->setText(QStringLiteral("Nothing on this desktop shows tray icons, so the lock "
                                      "can’t appear. Veilvox is in the task bar instead: click "
                                      "it there to open Veilvox."));
        break;
    }
    footnote_->setText(form == Form::noTray
                           ? QStringLiteral("Adding a tray (“system tray” or “status notifier”) "
                                            "to your panel brings the lock back.")
                           : QStringLiteral("To make room yourself, remove other icons from the "
                                            "panel’s tray or give the tray more space in the "
                                            "panel’s settings."));
    move_->setVisible(form_ == Form::hidden);
    // With no tray the task-bar entry is already there.
    dock_->setVisible(form_ != Form::noTray && !entryShown_);
    // isVisibleTo is used rather than isVisible because present() calls setForm before show().
    // Example: in the noTray form the dock button is hidden, so Open Once becomes the default. In
    // stillHidden with no entry shown, the dock button is the default.
    QPushButton* first = form_ == Form::hidden ? move_ : dock_->isVisibleTo(this) ? dock_ : open_;
    for (QPushButton* button : {open_, dock_, move_})
        button->setDefault(button == first);
}

void HiddenIconNotice::present(bool trayMissing, bool entryShown) {
    entryShown_ = entryShown;
    setForm(trayMissing ? Form::noTray : Form::hidden);
    place();
    show();
    raise();
    activateWindow();
}

void HiddenIconNotice::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The height is fixed to the current form's content first, because frameGeometry feeds the
    // centring below.
    fixHeightToContent(this);
    const QRect area = screen->availableGeometry();
    const QSize size = frameGeometry().size();
    // QRect::center rounds down, so 0.5 is added back. Example: a 1920-wide area at x 0 has centre
    // 959. For a 520-wide frame, 959.5 − 260 is 699.5, which rounds to 700 and leaves 700 pixels
    // on each side.
    move(static_cast<int>(std::lround(area.center().x() + 0.5 - size.width() / 2.0)),
         static_cast<int>(std::lround(area.center().y() + 0.5 - size.height() / 2.0)));
}

} // namespace vvx::app
