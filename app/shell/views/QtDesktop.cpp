/*
 * Runs the shell's desktop side on Qt: the tray icon and its lock image, the popover, the status
 * menu, the set-up and settings windows and the task-bar entry. createStatusItem builds the tray,
 * the host tracker, the HiddenIconWatch, a poll timer and the screen and session hooks. Their
 * reports reach trayMayHaveChanged, which schedules watch checks, and a hidden verdict lands in
 * iconHidden. The ActivationRule reads titled windows, the voice check and trayMissing_, and its
 * verdict sets whether the task-bar entry is present. Calls that touch tray_ or watch_ need
 * createStatusItem first, and the popover calls need createPopover.
 */
#include "app/shell/views/QtDesktop.h"

#include "app/qtkit/DesktopLook.h"
#include "app/qtkit/LockIcon.h"
#include "app/qtkit/MainMenu.h"
#include "app/qtkit/WindowFit.h"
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

// The panel's glyph colour tells only which end of the grey scale the icon takes.
bool darkTrayGlyph() {
    // For example, a glyph lightness of 0.2 gives true, so a dark icon is drawn; 0.5 or above
    // gives a light one.
    return DesktopLook::panelGlyphColour(DesktopLook::shared().scheme()).lightnessF() < 0.5f;
}

// Interval of trayPoll_, which calls trayMayHaveChanged while the tray exists.
constexpr int kTrayPollMs = 2000;

} // namespace

// Titled windows as they come and go: each one shown gets the main menu's bar and is fitted
// into its screen; each one that closes runs the activation-policy rule with itself left out.
class QtDesktop::WindowWatch final : public QObject {
  public:
    // Filtering on qApp shows this object the events of every object in the application; the
    // destructor takes the filter off again.
    WindowWatch(std::function<void(QWidget*)> shown, std::function<void(const QWidget*)> closed)
        : shown_(std::move(shown)), closed_(std::move(closed)) {
        qApp->installEventFilter(this);
    }
    ~WindowWatch() override { qApp->removeEventFilter(this); }

  protected:
    // Always returns false, so each event still reaches its widget: the watch only looks and never
    // consumes.
    bool eventFilter(QObject* object, QEvent* event) override {
        // Events of objects that are not widgets are passed straight on.
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget) return false;
        if (event->type() == QEvent::Show && isTitledWindow(widget)) shown_(widget);
        // A close or hide from the program, not a minimize by the window manager.
        if (event->type() == QEvent::Hide && !event->spontaneous() && isTitledWindow(widget))
            closed_(widget);
        return false;
    }

  private:
    std::function<void(QWidget*)> shown_;
    std::function<void(const QWidget*)> closed_;
};

// Member order matters here: entry_ is built before rule_, whose policy callback writes to it, and
// windowWatch_ after rule_, whose update its close callback calls.
QtDesktop::QtDesktop(Hooks hooks, platform::Executor& main, const platform::Clock& clock,
                     platform::SettingsStore& settings)
    : hooks_(std::move(hooks)), main_(main), clock_(clock), settings_(settings),
      entry_(std::make_unique<TaskBarEntry>([this] { hooks_.reopen(); })),
      launcher_(std::make_unique<LauncherEntry>(QGuiApplication::desktopFileName())),
      rule_(settings,
            {[this](const void* leftOut) { return titledWindowVisible(leftOut); },
             [this] { return hooks_.voiceCheckDockActive(); }, [this] { return trayMissing_; },
             [this](shell::ActivationPolicy policy) {
                 // Only the regular policy puts the entry in the task bar; every other policy
                 // takes it out.
                 entry_->setPresent(policy == shell::ActivationPolicy::regular);
             }}),
      windowWatch_(std::make_unique<WindowWatch>(
          [this](QWidget* window) {
              // Before buildMainMenu has run, mainMenu_ is null and the window is only fitted,
              // with no bar.
              if (mainMenu_) mainMenu_->attachTo(window);
              // With its bar, as tall as it will be.
              fitOnScreen(window);
          },
          [this](const QWidget* window) { rule_.update(window); })) {
    // The icon is set before applyAtStart so that an entry the rule shows at once already carries
    // it.
    QApplication::setWindowIcon(appIcon());
    entry_->setWindowIcon(QApplication::windowIcon());
    rule_.applyAtStart();
    // On a scheme change, the tray is redrawn at the last lift_ with the new shade; before
    // createStatusItem there is no tray to redraw.
    DesktopLook::shared().onChange = [this] {
        if (tray_) tray_->setIcon(lockIcon(lift_, darkTrayGlyph()));
    };
}
QtDesktop::~QtDesktop() = default;

void QtDesktop::buildMainMenu(std::function<void()> about, std::function<void()> settings) {
    mainMenu_ = std::make_unique<MainMenu>(std::move(about), std::move(settings), hooks_.quit);
}

void QtDesktop::createStatusItem(double restingLift) {
    lift_ = restingLift;
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(lockIcon(restingLift, darkTrayGlyph()));
    tray_->setToolTip(QStringLiteral("Veilvox"));
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // The modifiers are read when the click arrives, not from an earlier key
                         // event.
                         const bool control =
                             QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
                         // Context (the right button) reports rightButton true and Trigger reports
                         // false; double and middle clicks are ignored.
                         if (reason == QSystemTrayIcon::Context)
                             hooks_.clicked(true, control);
                         else if (reason == QSystemTrayIcon::Trigger)
                             hooks_.clicked(false, control);
                     });
    tray_->show();
    // Such hosts tell an application nothing about where, or whether, its item shows; an
    // XEmbed tray gives the icon a window.
    statusNotifier_ = StatusNotifierHosts::hostRunningNow();
    hosts_ = std::make_unique<StatusNotifierHosts>();
    hosts_->onChange = [this] { trayMayHaveChanged(); };
    // The watch's two probes are the icon's visibility and whether the session's screen is locked.
    watch_ = std::make_unique<shell::HiddenIconWatch>(
        shell::HiddenIconWatch::Probes{[this] { return statusItemVisible(); },
                                       [this] { return session_ && session_->screenLocked(); }},
        main_, clock_);
    watch_->onHidden = [this] { iconHidden(); };
    // Baseline for trayMayHaveChanged, so only a later change in visibility schedules a check.
    iconWasVisible_ = statusItemVisible();
    trayPoll_.setInterval(kTrayPollMs);
    QObject::connect(&trayPoll_, &QTimer::timeout, tray_.get(), [this] { trayMayHaveChanged(); });
    trayPoll_.start();
    // Session events and screen changes each restart the watch's grace period.
    const auto restart = [this] { watch_->restartGrace(); };
    session_ = std::make_unique<platform::SessionMonitor>(main_, restart);
    // A screen that comes, goes or changes its size rearranges the panels and their trays.
    const auto follow = [this, restart](QScreen* screen) {
        // Using tray_ as the context object drops these connections when the tray is destroyed.
        QObject::connect(screen, &QScreen::geometryChanged, tray_.get(), restart);
    };
    auto* gui = qGuiApp;
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    QObject::connect(gui, &QGuiApplication::screenAdded, tray_.get(),
                     [restart, follow](QScreen* s) {
                         follow(s);
                         restart();
                     });
    QObject::connect(gui, &QGuiApplication::screenRemoved, tray_.get(), restart);
    QObject::connect(gui, &QGuiApplication::primaryScreenChanged, tray_.get(), restart);
    // Only logged: the poll and the host tracker pick up a tray that starts later.
    if (!trayHostPresent())
        platform::logLine("Veilvox: no system tray is running; the icon shows when one starts");
}

bool QtDesktop::trayHostPresent() const {
    // The kind is fixed once in createStatusItem; a StatusNotifier setup never falls back to the
    // XEmbed check.
    return statusNotifier_ ? hosts_ && hosts_->hostPresent()
                           : QSystemTrayIcon::isSystemTrayAvailable();
}

// Acts only on an edge: repeated reports of the same visibility from the poll or the host tracker
// return at once.
void QtDesktop::trayMayHaveChanged() {
    const bool visible = statusItemVisible();
    if (visible == iconWasVisible_) return;
    iconWasVisible_ = visible;
    // Shown again: the watch ends the episode at once. Gone: it starts counting.
    watch_->scheduleCheck(visible ? 0 : shell::HiddenIconWatch::kEventCheckNanos);
    if (visible && trayMissing_) {
        trayMissing_ = false;
        rule_.update();
    }
}

void QtDesktop::iconHidden() {
    // Switches to the task bar only when no host runs at all; a host that runs but hides the icon
    // leaves trayMissing_ false, and the hook is called in both cases.
    if (!trayHostPresent() && !trayMissing_) {
        platform::logLine("Veilvox: no tray shows the icon; the task bar has Veilvox instead");
        trayMissing_ = true;
        rule_.update();
    }
    hooks_.iconHidden();
}

void QtDesktop::setStatusImage(double lift) {
    const auto now = std::chrono::steady_clock::now();
    const bool resting = lift == 0 || lift == 9;
    // For example, frames at 0, 20 and 40 ms: the one at 20 ms is dropped as under 33 ms after the
    // last drawn, and the one at 40 ms is drawn. Since lastImage_ starts at the clock's epoch, the
    // first frame is always drawn.
    if (!resting && now - lastImage_ < kMinFrameGap) return;
    lastImage_ = now;
    // Kept so that a scheme change redraws the current frame.
    lift_ = lift;
    tray_->setIcon(lockIcon(lift, darkTrayGlyph()));
}

bool QtDesktop::statusItemVisible() const {
    if (!tray_ || !tray_->isVisible()) return false;
    if (statusNotifier_) return hosts_ && hosts_->hostPresent();
    // An XEmbed icon with empty geometry has no place in any tray.
    return QSystemTrayIcon::isSystemTrayAvailable() && !tray_->geometry().isEmpty();
}

void QtDesktop::createPopover(std::function<void()> onClose) {
    popover_ = hooks_.makePopover();
    popover_->onClose = std::move(onClose);
    popover_->addMicrophone = [this] { showOnboarding(); };
    // Built once and readied ahead of its first showing.
    popover_->prewarm();
}

bool QtDesktop::popoverVisible() const {
    return popover_ && popover_->isVisible();
}

void QtDesktop::showPopoverUnderIcon(bool makeKey) {
    // Trays that don't say where the icon is: the pointer that just clicked it.
    const QRect icon = tray_->geometry();
    // The 1×1 rectangle at the pointer stands in for the icon's place.
    popover_->showUnder(icon.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : icon, makeKey);
}

void QtDesktop::showPopoverAtScreenTop(bool makeKey) {
    popover_->showAtScreenTop(makeKey);
}

void QtDesktop::hidePopover() {
    if (popover_) popover_->hidePopover();
}

void QtDesktop::popUpStatusMenu(std::vector<shell::MenuItem> items) {
    // The menu deletes itself on close, and the item actions, held by connections whose context is
    // the menu, go with it.
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto& item : items) {
        // An item with an empty title becomes a separator.
        if (item.title.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        QObject::connect(action, &QAction::triggered, menu,
                         [work = std::move(item.action)] { work(); });
    }
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    menu->popup(icon.isEmpty() ? QCursor::pos() : icon.bottomLeft());
}

void QtDesktop::showOnboarding() {
    // Built on first use and reused afterwards.
    if (!setup_) setup_ = hooks_.makeSetup();
    setup_->show();
}

void QtDesktop::offerToAddMicrophone() {
    if (popover_) popover_->offerToAddMicrophone();
}

bool QtDesktop::onboardingVisible() const {
    return setup_ && setup_->isVisible();
}

void QtDesktop::showSettings(std::optional<std::string> pane) {
    // Built once, with nav_, which outlives it as a member of this object.
    if (!settingsWindow_) settingsWindow_ = hooks_.makeSettings(nav_);
    settingsWindow_->present(pane ? shell::paneNamed(*pane) : std::nullopt);
}

void QtDesktop::showHiddenIconNotice() {
    if (!notice_) {
        // Built once with three actions: move the icon, show in the task bar and open the popover,
        // or just open the popover.
        notice_ = std::make_unique<HiddenIconNotice>(
            HiddenIconNotice::Actions{
                [this](std::function<void(bool)> done) { moveIconToRightEnd(std::move(done)); },
                [this] {
                    rule_.setShowInDock(true);
                    hooks_.togglePopover(true);
                },
                [this] { hooks_.togglePopover(true); }},
            settings_);
    }
    notice_->present(!trayHostPresent(), entry_->isVisible());
}

void QtDesktop::scheduleIconCheck(double seconds) {
    // For example, 1.5 seconds becomes 1 500 000 000 nanoseconds.
    watch_->scheduleCheck(static_cast<std::int64_t>(seconds * 1e9));
}

void QtDesktop::moveIconToRightEnd(std::function<void(bool)> completion) {
    // Trays place icons themselves: a fresh icon under a new name is all an application can do.
    shell::HiddenIconWatch::renameForMove(settings_);
    // Hiding and showing again registers the icon anew under the name renameForMove stored.
    tray_->hide();
    tray_->show();
    watch_->scheduleCheck(shell::HiddenIconWatch::kEventCheckNanos);
    // One second later, the completion and the watch both learn whether the icon now shows.
    main_.postAfter(1'000'000'000, [this, completion = std::move(completion)] {
        const bool visible = statusItemVisible();
        watch_->noteMoved(visible);
        completion(visible);
    });
}

void QtDesktop::setTaskBarIcon(const std::optional<QImage>& picture) {
    // With no picture, the entry goes back to the application's own icon.
    entry_->setWindowIcon(picture ? QIcon(QPixmap::fromImage(*picture))
                                  : QApplication::windowIcon());
}

void QtDesktop::activate() {
    // Does nothing when no window of the application is active.
    if (QWidget* window = QApplication::activeWindow()) window->raise();
}

bool QtDesktop::titledWindowVisible() const {
    return titledWindowVisible(nullptr);
}

bool QtDesktop::titledWindowVisible(const void* leftOut) const {
    // The set-up window is another process's, and counts as ours.
    if (onboardingVisible()) return true;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window != leftOut && window->isVisible() && isTitledWindow(window)) return true;
    return false;
}

} // namespace vvx::app
