/*
 * The Qt side of the shell's desktop. It owns the tray icon, menu bar, popover and the setup,
 * settings and notice windows, the windows made on demand through Hooks. A HiddenIconWatch, driven
 * by the executor and clock, probes whether the icon is really shown. Tray clicks and menu choices
 * go back through Hooks. createStatusItem must run before setStatusImage, showPopoverUnderIcon,
 * scheduleIconCheck and moveIconToRightEnd, and createPopover must run before the popover is
 * shown.
 */
#include "app/qt/QtDesktop.h"

#include "app/qt/LockIcon.h"
#include "app/qt/MainMenu.h"
#include "platform/Log.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace vvx::app {

namespace {

// Each tray image is a message to the tray host: frames closer than this are dropped, except
// the resting ones at the end of an animation.
constexpr auto kMinFrameGap = std::chrono::milliseconds(33);

// The palette is read on each call, so every new image takes the current text colour.
QColor trayColour() {
    return QApplication::palette().windowText().color();
}

} // namespace

QtDesktop::QtDesktop(Hooks hooks, platform::Executor& main, const platform::Clock& clock,
                     platform::SettingsStore& settings)
    : hooks_(std::move(hooks)), main_(main), clock_(clock), settings_(settings) {}
QtDesktop::~QtDesktop() = default;

void QtDesktop::buildMainMenu(std::function<void()> about, std::function<void()> settings) {
    // menuBar_ owns the bar; quitting goes through hooks_.quit.
    menuBar_.reset(app::buildMainMenu(std::move(about), std::move(settings), hooks_.quit));
}

void QtDesktop::createStatusItem(double restingLift) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(lockIcon(restingLift, trayColour()));
    tray_->setToolTip(QStringLiteral("Veilvox"));
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // The modifiers are read at activation time, since the reason does not
                         // carry them.
                         const bool control =
                             QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
                         // A context click passes true and a plain click false; other reasons,
                         // such as a double click, are ignored.
                         if (reason == QSystemTrayIcon::Context)
                             hooks_.clicked(true, control);
                         else if (reason == QSystemTrayIcon::Trigger)
                             hooks_.clicked(false, control);
                     });
    tray_->show();
    // No screen-lock probe yet: a locked screen hides no tray icon on the desktops we know.
    watch_ = std::make_unique<shell::HiddenIconWatch>(
        shell::HiddenIconWatch::Probes{[this] { return statusItemVisible(); },
                                       [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                       [] { return false; }},
        main_, clock_);
    // The watch reports a hidden icon straight to hooks_.iconHidden.
    watch_->onHidden = hooks_.iconHidden;
    const auto restart = [this] { watch_->restartGrace(); };
    auto* gui = qGuiApp;
    // Each screen change restarts the watch's grace period, with the tray as the connection's
    // context.
    QObject::connect(gui, &QGuiApplication::screenAdded, tray_.get(), restart);
    QObject::connect(gui, &QGuiApplication::screenRemoved, tray_.get(), restart);
    QObject::connect(gui, &QGuiApplication::primaryScreenChanged, tray_.get(), restart);
    // This only logs; the icon is still made and shown.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        platform::logLine("Veilvox: no system tray is running; the icon shows when one starts");
}

void QtDesktop::setStatusImage(double lift) {
    const auto now = std::chrono::steady_clock::now();
    // Exactly 0 and 9 are the resting lifts, so the final frame of an animation is never dropped.
    const bool resting = lift == 0 || lift == 9;
    // For example, frames 16 ms apart keep only about every other one.
    if (!resting && now - lastImage_ < kMinFrameGap) return;
    lastImage_ = now;
    tray_->setIcon(lockIcon(lift, trayColour()));
}

bool QtDesktop::statusItemVisible() const {
    // An icon with empty geometry counts as not shown.
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
           !tray_->geometry().isEmpty();
}

void QtDesktop::createPopover(std::function<void()> onClose) {
    popover_ = hooks_.makePopover();
    popover_->onClose = std::move(onClose);
    // Polishing applies the style before the first show, so sizes are ready for placing.
    popover_->ensurePolished();
}

bool QtDesktop::popoverVisible() const {
    return popover_ && popover_->isVisible();
}

void QtDesktop::showPopoverUnderIcon(bool makeKey) {
    // The anchor sits 4 pixels below the icon's centre.
    const QRect icon = tray_->geometry();
    // A tray at the bottom of the screen opens the panel upwards (showAt keeps it on screen).
    popover_->showAt(QPoint(icon.center().x(), icon.bottom() + 4), makeKey);
}

void QtDesktop::showPopoverAtScreenTop(bool makeKey) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, placing assumes an 800×600 area.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    popover_->showAt(QPoint(area.center().x(), area.top() + 8), makeKey);
}

void QtDesktop::hidePopover() {
    // hide is called only on an existing, visible popover.
    if (popover_ && popover_->isVisible()) popover_->hide();
}

void QtDesktop::popUpStatusMenu(std::vector<shell::MenuItem> items) {
    // A fresh menu for each pop-up, deleted when it closes.
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto& item : items) {
        // An empty title stands for a separator.
        if (item.title.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        // Shortcuts always get Ctrl; for example, "Q" becomes Ctrl+Q.
        if (!item.shortcut.empty())
            action->setShortcut(
                QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item.shortcut)));
        // Each action's work moves into its lambda, and the connection ends with the menu.
        QObject::connect(action, &QAction::triggered, menu,
                         [work = std::move(item.action)] { work(); });
    }
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    // Without icon geometry the menu opens at the cursor.
    menu->popup(icon.isEmpty() ? QCursor::pos() : icon.bottomLeft());
}

void QtDesktop::showOnboarding() {
    // The setup window is made once and reused on later calls.
    if (!setup_) setup_ = hooks_.makeSetup();
    setup_->present();
}

bool QtDesktop::onboardingVisible() const {
    return setup_ && setup_->isVisible();
}

void QtDesktop::showSettings(std::optional<std::string> pane) {
    if (!settingsWindow_) settingsWindow_ = hooks_.makeSettings(nav_);
    // A given pane name is looked up with paneNamed; no name passes nullopt.
    settingsWindow_->present(pane ? shell::paneNamed(*pane) : std::nullopt);
}

void QtDesktop::showHiddenIconNotice() {
    if (!notice_) {
        // The three actions move the icon, turn on showInDock and open the popover, or just open
        // the popover.
        notice_ = std::make_unique<HiddenIconNotice>(
            HiddenIconNotice::Actions{
                [this](std::function<void(bool)> done) { moveIconToRightEnd(std::move(done)); },
                [this] {
                    settings_.set("showInDock", true);
                    hooks_.togglePopover(true);
                },
                [this] { hooks_.togglePopover(true); }},
            settings_);
    }
    notice_->present();
}

void QtDesktop::scheduleIconCheck(double seconds) {
    // Seconds become nanoseconds; for example, 1.5 becomes 1.5e9.
    watch_->scheduleCheck(static_cast<std::int64_t>(seconds * 1e9));
}

void QtDesktop::moveIconToRightEnd(std::function<void(bool)> completion) {
    // Trays place icons themselves: a fresh icon under a new name is all an application can do.
    shell::HiddenIconWatch::renameForMove(settings_);
    // Hiding and reshowing the icon registers it with the tray afresh, after the rename.
    tray_->hide();
    tray_->show();
    watch_->scheduleCheck(shell::HiddenIconWatch::kEventCheckNanos);
    // One second later, visibility is measured, passed to the watch, then reported to the
    // completion.
    main_.postAfter(1'000'000'000, [this, completion = std::move(completion)] {
        const bool visible = statusItemVisible();
        watch_->noteMoved(visible);
        completion(visible);
    });
}

void QtDesktop::activate() {
    // This raises the active window only; it does nothing when no window is active.
    if (QWidget* window = QApplication::activeWindow()) window->raise();
}

bool QtDesktop::titledWindowVisible() const {
    // Only visible, framed, plain top-level windows count; the frameless popover and tool windows
    // do not.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isWindow() &&
            !(window->windowFlags() & Qt::FramelessWindowHint) &&
            window->windowType() == Qt::Window)
            return true;
    return false;
}

} // namespace vvx::app
