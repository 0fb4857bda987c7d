#include "app/shell/views/TaskBarEntry.h"

#include <QCloseEvent>
#include <QTimer>

namespace vvx::app {

TaskBarEntry::TaskBarEntry(std::function<void()> onActivated)
    : onActivated_(std::move(onActivated)) {
    setObjectName(QStringLiteral("taskBarEntry"));
    setWindowTitle(QStringLiteral("Veilvox"));
    resize(1, 1);
}

void TaskBarEntry::setPresent(bool present) {
    if (present && !isVisible())
        showMinimized();
    else if (!present)
        hide();
}

void TaskBarEntry::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isVisible() || isMinimized()) return;
    // Raised from the task bar: back down, then the application answers as to a Dock click.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) showMinimized();
        onActivated_();
    });
}

void TaskBarEntry::closeEvent(QCloseEvent* event) {
    // The entry goes with the policy, not with a close from the task bar.
    event->ignore();
    showMinimized();
}

} // namespace vvx::app
