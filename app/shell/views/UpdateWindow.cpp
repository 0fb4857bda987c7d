/*
 * Shows the progress and outcome of an update check in a fixed-width dialog. present() fills it
 * with a report and centres it; finished() takes the answer but holds it back until checking has
 * shown for kLeastCheckingMs. show(report) redraws every part and clears any held answer. The
 * buttons and the Return and Enter keys go through choose(), which acts on the current stage.
 * Closing while still checking with no answer held cancels the check.
 */
#include "app/shell/views/UpdateWindow.h"

#include "app/qtkit/FixedWindow.h"
#include "app/qtkit/LockIcon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace vvx::app {

using Stage = setup::UpdateCheckReport::Stage;

// Widgets are created up front and kept. Each report only changes their text and visibility.
UpdateWindow::UpdateWindow(Actions actions)
    : actions_(std::move(actions)), title_(new QLabel), text_(new QLabel),
      progress_(new QProgressBar), notes_(new QPlainTextEdit), other_(new QPushButton),
      default_(new QPushButton) {
    setWindowTitle(QStringLiteral("Veilvox Software Update"));
    setObjectName(QStringLiteral("updateWindow"));
    setWindowFlags(Qt::Dialog);
    setFixedFrame(this);
    title_->setObjectName(QStringLiteral("title"));
    text_->setObjectName(QStringLiteral("text"));
    notes_->setObjectName(QStringLiteral("notes"));
    other_->setObjectName(QStringLiteral("other"));
    default_->setObjectName(QStringLiteral("default"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(appIconImage(64)));
    icon->setFixedSize(64, 64);
    outer->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    for (QLabel* label : {title_, text_}) {
        label->setWordWrap(true);
        // Report strings are shown as plain text, never parsed as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // Range 0 to 0 makes the bar an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    notes_->setReadOnly(true);
    notes_->setMinimumHeight(120);
    notes_->setMaximumHeight(220);
    column->addWidget(title_);
    column->addWidget(text_);
    column->addWidget(progress_);
    column->addWidget(notes_);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(other_);
    buttons->addWidget(default_);
    column->addLayout(buttons);
    outer->addLayout(column, 1);
    // The width is fixed here; the height is fitted to the content on every show().
    setFixedWidth(480);
    answerDue_.setSingleShot(true);
    connect(&answerDue_, &QTimer::timeout, this, [this] {
        if (!answer_) return;
        // show() drops the held answer: a copy outlives that.
        const setup::UpdateCheckReport report = *answer_;
        answer_.reset();
        if (isVisible()) show(report);
    });
    connect(default_, &QPushButton::clicked, this, [this] { choose(true); });
    connect(other_, &QPushButton::clicked, this, [this] { choose(false); });
}

void UpdateWindow::present(const setup::UpdateCheckReport& report) {
    show(report);
    // show(report) runs first so the size is known before centring. On a 1920 × 1040 area at the
    // origin, a 480 × 300 window moves to (719, 369).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::show();
    raise();
    activateWindow();
}

void UpdateWindow::finished(const setup::UpdateCheckReport& report) {
    if (!isVisible()) return;
    // If checking has shown for 300 ms, the answer waits kLeastCheckingMs minus 300 ms on the
    // timer. A report arriving in any other stage is shown at once.
    const qint64 left = kLeastCheckingMs - checkingSince_.elapsed();
    if (report_.stage == Stage::checking && left > 0) {
        answer_ = report;
        answerDue_.start(static_cast<int>(left));
        return;
    }
    show(report);
}

void UpdateWindow::show(const setup::UpdateCheckReport& report) {
    report_ = report;
    // Any new report replaces an answer still held back.
    answer_.reset();
    answerDue_.stop();
    // The minimum display time counts from the moment checking was last shown.
    if (report.stage == Stage::checking) checkingSince_.start();
    title_->setText(QString::fromStdString(report.title));
    text_->setText(QString::fromStdString(report.text));
    text_->setVisible(!report.text.empty());
    progress_->setVisible(report.stage == Stage::checking);
    notes_->setPlainText(QString::fromStdString(report.notes));
    notes_->setVisible(!report.notes.empty());
    default_->setText(QString::fromStdString(report.defaultButton));
    other_->setText(QString::fromStdString(report.otherButton));
    other_->setVisible(!report.otherButton.empty());
    default_->setDefault(true);
    default_->setFocus();
    fixHeightToContent(this);
}

void UpdateWindow::choose(bool defaultButton) {
    switch (report_.stage) {
    case Stage::checking:
    case Stage::upToDate:
        close();
        return;
    case Stage::available:
        if (defaultButton) actions_.openLink(report_.link);
        close();
        return;
    case Stage::failed:
        if (defaultButton) {
            close();
            return;
        }
        // show() runs before check(), so the checking time counts from the retry and report_
        // already says checking when the answer arrives.
        show(setup::UpdateCheckReport::checking());
        actions_.check();
        return;
    }
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // An answer already in and held back needs no cancel.
    if (report_.stage == Stage::checking && !answer_) actions_.cancel();
    answer_.reset();
    answerDue_.stop();
    QWidget::closeEvent(event);
}

void UpdateWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through close(), so a running check is cancelled exactly as with the
        // window's close button.
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        choose(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vvx::app
