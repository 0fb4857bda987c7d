#include "app/shell/views/SettingsWindow.h"

#include "app/qtkit/FixedWindow.h"
#include "app/qtkit/WindowFit.h"
#include "app/shell/WindowFrame.h"
#include "app/shell/views/PaneViews.h"

#include <QCloseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vvx::settings {

SettingsWindow::SettingsWindow(shell::SettingsNav& nav, PaneContext context)
    : nav_(nav), context_(std::move(context)),
      sidebar_(new SettingsSidebar(nav, context_.appIcon)) {
    setObjectName(QStringLiteral("settingsWindow"));
    app::makeFixedWindow(this, QSize(kWidth, kHeight), app::Minimizable::yes);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 248));
    setPalette(palette);
    if (!context_.appIcon.isNull()) setWindowIcon(QPixmap::fromImage(context_.appIcon));
    // The window may be made smaller than its content on a small screen at a large scale. Made
    // lower, the pane scrolls up and down within itself as it always can, beside a sidebar that
    // stays whole; made narrower, the window scrolls sideways. One vertical bar, never two.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setMinimumWidth(kWidth);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    split_ = new QHBoxLayout(content);
    split_->setContentsMargins(0, 0, 0, 0);
    split_->setSpacing(0);
    split_->addWidget(sidebar_);
    setWindowTitle(qs(shell::title(nav_.pane())));
    nav_.onChange = [this](shell::SettingsPane pane) { setWindowTitle(qs(shell::title(pane))); };
    nav_.onSelect = [this] { showSelectedPane(); };
    showSelectedPane();
}

SettingsWindow::~SettingsWindow() {
    // Quitting with the window open keeps its place too.
    if (isVisible()) rememberFrame();
    nav_.onChange = nullptr;
    nav_.onSelect = nullptr;
}

void SettingsWindow::showSelectedPane() {
    // Each pane starts afresh, so its copies of the settings are read again.
    PaneView* next = makePane(nav_.pane(), context_);
    if (pane_) {
        // The layout hands back the old pane's item for us to free.
        delete split_->replaceWidget(pane_, next);
        pane_->hide();
        pane_->deleteLater();
    } else {
        split_->addWidget(next, 1);
    }
    pane_ = next;
    sidebar_->update();
}

void SettingsWindow::present(std::optional<shell::SettingsPane> pane) {
    if (pane) nav_.setPane(*pane);
    if (!isVisible()) {
        // What the panes copy may have changed while the window was closed.
        showSelectedPane();
        if (!placed_) {
            if (const auto frame =
                    shell::placeWindow(shell::storedFrame(context_.settings, kFrameKey), kWidth,
                                       kHeight, app::screenAreas()))
                move(frame->x, frame->y);
            placed_ = true;
        }
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::modelChanged() {
    if (pane_) pane_->modelChanged();
}

void SettingsWindow::rememberFrame() {
    // The position as move() takes it (the outer frame's corner), with the content's size.
    shell::storeFrame(context_.settings, kFrameKey, {x(), y(), width(), height()});
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    rememberFrame();
    QWidget::closeEvent(event);
}

} // namespace vvx::settings
